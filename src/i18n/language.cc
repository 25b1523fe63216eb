#include "i18n/language.h"

#include <atomic>
#include <cstdlib>

#include "base/text.h"

namespace quillmar::i18n {
namespace {

// One language and its table, swapped as a unit so that code and texts
// always agree.
struct ActiveLanguage {
  std::string_view Code;
  const Messages* Table;
};

const ActiveLanguage& LanguageEntry(std::string_view code) {
  static const ActiveLanguage kEnglishEntry{kEnglish, TableFor(kEnglish)};
  static const ActiveLanguage kSimplifiedEntry{kSimplifiedChinese, TableFor(kSimplifiedChinese)};
  static const ActiveLanguage kTraditionalEntry{kTraditionalChinese, TableFor(kTraditionalChinese)};
  if (code == kSimplifiedChinese) return kSimplifiedEntry;
  if (code == kTraditionalChinese) return kTraditionalEntry;
  return kEnglishEntry;
}

// The active language; null means English (the state at process start), so
// that code running during static initialisation already reads English.
std::atomic<const ActiveLanguage*> active_language{nullptr};

const ActiveLanguage& Active() {
  const ActiveLanguage* entry = active_language.load(std::memory_order_acquire);
  return entry != nullptr ? *entry : LanguageEntry(kEnglish);
}

}  // namespace

namespace detail {

std::string NormalizeLanguage(std::string_view value) {
  std::string text = base::ToLower(base::TrimSpace(value));
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  if (text.empty()) return {};
  if (text.starts_with("zh-tw") || text.starts_with("zh-hant") ||
      text.contains("chinese traditional") || text.contains("繁體")) {
    return std::string(kTraditionalChinese);
  }
  if (text.starts_with("zh") || text.contains("chinese") || text.contains("中文")) {
    return std::string(kSimplifiedChinese);
  }
  if (text.starts_with("en") || text.contains("english")) return std::string(kEnglish);
  return {};
}

std::vector<std::string> EnvironmentCandidates() {
  std::vector<std::string> values;
  for (const char* name : {"QUILLMAR_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    values.emplace_back(value != nullptr ? value : "");
  }
  return values;
}

void SetLanguage(std::string_view code) {
  if (TableFor(code) == nullptr) return;
  active_language.store(&LanguageEntry(code), std::memory_order_release);
}

}  // namespace detail

std::string DetectLanguage(std::string_view explicit_setting) {
  std::string code = detail::NormalizeLanguage(explicit_setting);
  if (code.empty()) {
    for (const std::string& candidate : detail::EnvironmentCandidates()) {
      code = detail::NormalizeLanguage(candidate);
      if (!code.empty()) break;
    }
  }
  if (code.empty()) code = kEnglish;
  detail::SetLanguage(code);
  return code;
}

const Messages& Current() { return *Active().Table; }

std::string_view CurrentLanguage() { return Active().Code; }

}  // namespace quillmar::i18n
