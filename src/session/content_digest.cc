#include "session/content_digest.h"

#include <utility>
#include <vector>

#include "session/storage_form.h"

namespace quillmar::session {

base::Result<DigestAndSize> DigestAndSizeSessionMessages(std::span<const Message> messages) {
  base::Sha256Hasher hasher;
  DigestAndSize out;
  for (const Message& message : messages) {
    base::Result<std::string> form = StorageForm(message);
    if (!form) return base::Fail(std::move(form).error());
    form->push_back('\n');
    hasher.Update(*form);
    out.Size += static_cast<int64_t>(form->size());
  }
  out.Digest = hasher.Finish();
  return out;
}

base::Result<DigestAndSize> DigestAndSizeFromPrefix(const DigestPrefix& prefix,
                                                    std::span<const Message> messages,
                                                    DigestPrefix* extended) {
  const bool usable = prefix.Hasher != nullptr && prefix.Count >= 0 &&
                      prefix.Count <= static_cast<int64_t>(messages.size());
  if (!usable) {
    if (extended == nullptr) return DigestAndSizeSessionMessages(messages);
  }
  base::Sha256Hasher hasher = usable ? *prefix.Hasher : base::Sha256Hasher();
  DigestAndSize out{.Size = usable ? prefix.Size : 0};
  for (const Message& message : messages.subspan(usable ? prefix.Count : 0)) {
    base::Result<std::string> form = StorageForm(message);
    if (!form) return base::Fail(std::move(form).error());
    form->push_back('\n');
    hasher.Update(*form);
    out.Size += static_cast<int64_t>(form->size());
  }
  out.Digest = hasher.Peek();
  if (extended != nullptr) {
    *extended =
        DigestPrefix{.Count = static_cast<int64_t>(messages.size()),
                     .Size = out.Size,
                     .Hasher = std::make_shared<const base::Sha256Hasher>(std::move(hasher))};
  }
  return out;
}

base::Result<std::string> ContentDigestForMessages(std::span<const Message> messages) {
  base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(messages);
  if (!sum) return base::Fail(std::move(sum).error());
  return base::HexEncode(sum->Digest);
}

int64_t MessagesPrefixDigestDepth(std::span<const Message> list, const base::Sha256Digest& digest) {
  base::Sha256Hasher hasher;
  for (size_t i = 0; i < list.size(); ++i) {
    base::Result<std::string> form = StorageForm(list[i]);
    if (!form) return -1;
    form->push_back('\n');
    hasher.Update(*form);
    if (hasher.Peek() == digest) return static_cast<int64_t>(i) + 1;
  }
  return -1;
}

bool AppendCoversPersistedBaseline(std::span<const Message> snapshot, std::span<const Message> disk,
                                   const base::Sha256Digest& digest) {
  int64_t depth = MessagesPrefixDigestDepth(snapshot, digest);
  if (depth < 0 && !snapshot.empty() && !disk.empty() &&
      snapshot.front().Role == transcript::kRoleSystem &&
      disk.front().Role == transcript::kRoleSystem &&
      !MessagesEqualForStorage(snapshot.front(), disk.front())) {
    std::vector<Message> with_disk_system(snapshot.begin(), snapshot.end());
    with_disk_system.front() = disk.front();
    depth = MessagesPrefixDigestDepth(with_disk_system, digest);
  }
  return depth >= 0 && static_cast<int64_t>(disk.size()) >= depth;
}

void TranscriptHasher::Add(const Message& message) {
  if (error_) return;
  base::Result<std::string> form = StorageForm(message);
  if (!form) {
    error_ = std::move(form).error();
    return;
  }
  form->push_back('\n');
  hasher_.Update(*form);
  ++count_;
  size_ += static_cast<int64_t>(form->size());
}

void TranscriptHasher::AddStorageForm(std::string_view first, std::string_view second) {
  if (error_) return;
  hasher_.Update(first);
  if (!second.empty()) hasher_.Update(second);
  hasher_.Update("\n");
  ++count_;
  size_ += static_cast<int64_t>(first.size() + second.size() + 1);
}

void TranscriptHasher::Reset() {
  (void)hasher_.Finish();  // starts the stream over
  error_ = base::Error();
  count_ = 0;
  size_ = 0;
}

void TranscriptHasher::Rehash(std::span<const Message> messages) {
  Reset();
  for (const Message& message : messages) Add(message);
}

bool TranscriptHasher::Prefix(DigestPrefix& prefix) const {
  if (error_) return false;
  prefix = DigestPrefix{.Count = count_,
                        .Size = size_,
                        .Hasher = std::make_shared<const base::Sha256Hasher>(hasher_)};
  return true;
}

bool TranscriptHasher::Sum(base::Sha256Digest& digest) const {
  if (error_) return false;
  digest = hasher_.Peek();
  return true;
}

}  // namespace quillmar::session
