#include "sessioninbox/ids.h"

#include <array>
#include <cstdint>

#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"

namespace quillmar::sessioninbox {

namespace {

constexpr size_t kMaxBlobStemBytes = 200;
constexpr size_t kMaxIdempotencyKeyBytes = 1024;

// No white space at either end: trimming changes nothing.
bool Trimmed(std::string_view text) { return base::TrimSpace(text).size() == text.size(); }

}  // namespace

const std::string& ProcessRunId() {
  // A function-local static is made once even when threads race for it.
  static const std::string kRunId = NewRandomId();
  return kRunId;
}

std::string NewRandomId() {
  // The random source never fails quietly: without entropy the process
  // ends (base::RandomFill), so ids never fall back to guessable values.
  std::array<unsigned char, 16> bytes{};
  base::RandomFill(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string hex =
      base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool ValidBlobStem(std::string_view stem) {
  if (stem.empty() || !Trimmed(stem) || stem.size() > kMaxBlobStemBytes) return false;
  if (stem == "." || stem == "..") return false;
  if (stem.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return base::IsLocalPath(stem) && base::BaseName(stem) == stem;
}

bool ValidIdempotencyKey(std::string_view key) {
  return !key.empty() && Trimmed(key) && key.size() <= kMaxIdempotencyKeyBytes &&
         key.find('\0') == std::string_view::npos;
}

bool ValidSha256(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    std::string_view trimmed = base::TrimSpace(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::string AgentBranchId(std::string_view session_path) {
  std::string name = base::BaseName(session_path);
  constexpr std::string_view kSuffix = ".jsonl";
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

}  // namespace quillmar::sessioninbox
