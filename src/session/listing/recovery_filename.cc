#include "session/listing/recovery_filename.h"

#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"
#include "session/eventlog/branch_meta.h"

namespace quillmar::session::listing {
namespace {

constexpr size_t kRecoveryHexDigits = 16;
constexpr size_t kParentStemHashBytes = 6;
constexpr std::string_view kStemTrimChars = "-_. ";
constexpr std::string_view kDefaultStem = "session";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view TrimStemChars(std::string_view text) {
  const size_t first = text.find_first_not_of(kStemTrimChars);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kStemTrimChars);
  return text.substr(first, last - first + 1);
}

// text trimmed of the stem characters, "session" when nothing is left.
std::string TrimStem(std::string_view text) {
  const std::string_view trimmed = TrimStemChars(text);
  return std::string(trimmed.empty() ? kDefaultStem : trimmed);
}

}  // namespace

std::optional<std::string> PeelRecoveryFilenameSuffix(std::string_view id) {
  id = base::TrimSpace(id);
  const size_t marker = id.rfind(kRecoveryFilenameMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view digits = id.substr(marker + kRecoveryFilenameMarker.size());
  if (digits.size() != kRecoveryHexDigits) return std::nullopt;
  for (char c : digits) {
    if (!IsHexDigit(c)) return std::nullopt;
  }
  const std::string_view prefix = base::TrimSpace(id.substr(0, marker));
  if (prefix.empty() || prefix == "." || prefix.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(prefix);
}

std::optional<std::string> RecoveryFilenameParentId(std::string_view path) {
  return PeelRecoveryFilenameSuffix(eventlog::BranchId(path));
}

std::optional<std::string> RecoveryFilenameRootId(std::string_view path) {
  std::optional<std::string> root = PeelRecoveryFilenameSuffix(eventlog::BranchId(path));
  if (!root) return std::nullopt;
  while (std::optional<std::string> next = PeelRecoveryFilenameSuffix(*root))
    root = std::move(next);
  if (base::TrimSpace(*root).empty()) return std::nullopt;
  return root;
}

bool LooksLikeRecoveryFilename(std::string_view path) {
  return RecoveryFilenameParentId(path).has_value();
}

std::string RecoveryRootId(std::string_view path) {
  if (std::optional<std::string> root = RecoveryFilenameRootId(path)) return *std::move(root);
  const std::string id = eventlog::BranchId(path);
  const std::string_view trimmed = base::TrimSpace(id);
  return trimmed.empty() ? std::string(kDefaultStem) : std::string(trimmed);
}

std::string RecoveryParentStem(std::string_view root_id) {
  std::string_view root = base::TrimSpace(root_id);
  if (root.empty()) root = kDefaultStem;
  const size_t marker = root.find(kRecoveryFilenameMarker);
  if (marker == std::string_view::npos && root.size() <= kRecoveryParentStemMaxBytes) {
    return std::string(root);
  }
  const base::Sha256Digest digest = base::Sha256(root);
  const std::string hash = base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), kParentStemHashBytes));
  // An over-long plain id is cut, then trimmed; the part before a marker is
  // trimmed before the cut as well.
  std::string head(root);
  if (marker != std::string_view::npos) head = TrimStem(root.substr(0, marker));
  return TrimStem(TruncateUtf8Bytes(head, kRecoveryParentStemMaxBytes)) + "-" + hash;
}

std::string TruncateUtf8Bytes(std::string_view text, long limit) {
  if (limit < 1) return {};
  if (text.size() <= static_cast<size_t>(limit)) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    const size_t size = base::DecodeRune(text.substr(end)).Size;
    if (end + size > static_cast<size_t>(limit)) break;
    end += size;
  }
  return std::string(text.substr(0, end));
}

}  // namespace quillmar::session::listing
