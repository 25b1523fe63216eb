// Choice of the interface language and the process-wide active message
// table. Start-up calls DetectLanguage once with the configured setting (and
// again when the user changes the language); everything else reads Current().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "i18n/messages.h"

namespace quillmar::i18n {

// Chooses the language from the explicit setting, else from QUILLMAR_LANG,
// LC_ALL, LC_MESSAGES and LANG, in that order: the first value that names
// English, Simplified or Traditional Chinese decides; English when none does
// (so "auto", "C" or "fr_FR.UTF-8" defer to the next candidate). Makes that
// language's table the active one and returns its code ("en", "zh", "zh-TW").
std::string DetectLanguage(std::string_view explicit_setting);

// The active table: English until a language is chosen. Safe to call from any
// thread while another switches the language; the returned table is immutable
// and lives until the process ends, so a reader keeps the texts of the moment.
const Messages& Current();

// The code of the active table ("en" until a language is chosen).
std::string_view CurrentLanguage();

namespace detail {
// The language code a setting or locale value names, or empty: trimmed,
// lower-cased, "_" read as "-"; "zh-tw", "zh-hant", "chinese traditional" or
// "繁體" name Traditional Chinese, then "zh", "chinese" or "中文" Simplified
// Chinese, then "en" or "english" English.
std::string NormalizeLanguage(std::string_view value);
// The values of QUILLMAR_LANG, LC_ALL, LC_MESSAGES and LANG, in this order;
// unset ones are empty.
std::vector<std::string> EnvironmentCandidates();
// Makes the table of code ("en", "zh" or "zh-TW") the active one; any other
// code is ignored.
void SetLanguage(std::string_view code);
}  // namespace detail

}  // namespace quillmar::i18n
