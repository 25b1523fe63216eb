#include "session/storage_form.h"

#include <utility>

namespace quillmar::session {
namespace {

std::span<const Message> WithoutLeadingSystem(std::span<const Message> list) {
  if (!list.empty() && list.front().Role == transcript::kRoleSystem) return list.subspan(1);
  return list;
}

}  // namespace

base::Result<std::string> StorageForm(const Message& message) {
  if (message.CreatedAt == 0) return transcript::MarshalMessage(message);
  Message stored = message;
  stored.CreatedAt = 0;
  return transcript::MarshalMessage(stored);
}

bool MessagesEqualForStorage(const Message& a, const Message& b) {
  base::Result<std::string> left = StorageForm(a);
  if (!left) return false;
  base::Result<std::string> right = StorageForm(b);
  return right && *left == *right;
}

bool MessagesEqualForStorageList(std::span<const Message> a, std::span<const Message> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!MessagesEqualForStorage(a[i], b[i])) return false;
  }
  return true;
}

bool MessagesCompatibleForStorageBaseline(std::span<const Message> a, std::span<const Message> b) {
  return MessagesEqualForStorageList(a, b) ||
         MessagesEqualForStorageList(WithoutLeadingSystem(a), WithoutLeadingSystem(b));
}

bool MessagesHavePrefix(std::span<const Message> list, std::span<const Message> prefix) {
  if (list.size() < prefix.size()) return false;
  return MessagesEqualForStorageList(list.first(prefix.size()), prefix);
}

bool MessagesHavePrefixWithCompatibleSystem(std::span<const Message> list,
                                            std::span<const Message> prefix) {
  return MessagesHavePrefix(WithoutLeadingSystem(list), WithoutLeadingSystem(prefix));
}

}  // namespace quillmar::session
