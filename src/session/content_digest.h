// The content digest that identifies a transcript everywhere in the session
// files: SHA-256 over the storage form of each message followed by a line
// feed, written as 64 lower-case hex digits. Also the serialized size used
// for the compaction threshold, the incremental hasher that loading feeds
// message by message, and the prefix tests that decide whether a snapshot
// only appends to what a file already holds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::session {

using transcript::Message;

// The content digest of messages in text form; fails when a message cannot
// be encoded (never a digest of part of the list).
[[nodiscard]] base::Result<std::string> ContentDigestForMessages(std::span<const Message> messages);

struct DigestAndSize {
  // The storage forms' lengths plus one line feed per message.
  int64_t Size = 0;
  base::Sha256Digest Digest{};
};
[[nodiscard]] base::Result<DigestAndSize> DigestAndSizeSessionMessages(
    std::span<const Message> messages);

// The running content digest of the first Count messages of a list: the
// digest of a longer list that starts with those messages follows from it
// by hashing only the rest.
struct DigestPrefix {
  int64_t Count = 0;
  int64_t Size = 0;
  // Null when nothing was hashed yet (Count 0).
  std::shared_ptr<const base::Sha256Hasher> Hasher;
};
// As DigestAndSizeSessionMessages, going on from prefix, which must describe
// the first prefix.Count messages (an empty prefix hashes all of them). With
// extended set, it receives the prefix that covers all of messages.
[[nodiscard]] base::Result<DigestAndSize> DigestAndSizeFromPrefix(const DigestPrefix& prefix,
                                                                  std::span<const Message> messages,
                                                                  DigestPrefix* extended = nullptr);

// The smallest k >= 1 whose first k messages have the given digest, or -1
// when none does or a message cannot be encoded.
int64_t MessagesPrefixDigestDepth(std::span<const Message> list, const base::Sha256Digest& digest);

// Whether snapshot extends content with the given digest that disk still
// holds: the digest is that of a prefix of snapshot no longer than disk. A
// leading system prompt refreshed since (disk keeps the old one) does not
// break the match.
bool AppendCoversPersistedBaseline(std::span<const Message> snapshot, std::span<const Message> disk,
                                   const base::Sha256Digest& digest);

// Builds the content digest one message at a time. The first message that
// cannot be encoded spoils the sum until Rehash starts over.
class TranscriptHasher {
 public:
  void Add(const Message& message);
  // Adds a message whose storage form is already at hand, given as pieces
  // to be joined (the line feed is added here).
  void AddStorageForm(std::string_view first, std::string_view second = {});
  // Starts over with nothing added.
  void Reset();
  // Starts over with exactly messages (a replace record swapped the list).
  void Rehash(std::span<const Message> messages);
  // The digest of everything added since the last start, or false when a
  // message could not be encoded.
  [[nodiscard]] bool Sum(base::Sha256Digest& digest) const;
  // The running digest of everything added since the last start, for a list
  // that goes on from there, or false when a message could not be encoded.
  [[nodiscard]] bool Prefix(DigestPrefix& prefix) const;
  const base::Error& error() const { return error_; }

 private:
  base::Sha256Hasher hasher_;
  base::Error error_;
  int64_t count_ = 0;
  int64_t size_ = 0;
};

}  // namespace quillmar::session
