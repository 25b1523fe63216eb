// The record of every user-facing text of the interface and its three fixed
// tables (English, Simplified Chinese, Traditional Chinese). Code reads the
// active table through Current() (language.h); the texts themselves live in
// message_table.inc.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::i18n {

// Language codes of the three tables.
inline constexpr std::string_view kEnglish = "en";
inline constexpr std::string_view kSimplifiedChinese = "zh";
inline constexpr std::string_view kTraditionalChinese = "zh-TW";

// One text field per entry of message_table.inc, in its order, and the map
// ReceiptGapKinds (gap kind of a completion receipt -> short label). Format
// texts carry %s %d %q %v placeholders; fill them with Sprintf (sprintf.h).
struct Messages {
#define QUILLMAR_MESSAGE(name, english, simplified, traditional) std::string name;
#define QUILLMAR_MESSAGE_MAP(name) std::map<std::string, std::string, std::less<>> name;
#include "i18n/message_table.inc"
#undef QUILLMAR_MESSAGE
#undef QUILLMAR_MESSAGE_MAP

  // The text for a model request that failed with this HTTP status: 400, 401,
  // 402, 403, 422, 429, 500 and 503 have one; any other status gives the
  // empty text, telling the caller that no status text applies.
  std::string ProviderStatusMessage(int status) const;
};

// The fixed table of a language code ("en", "zh", "zh-TW"), or nullptr for
// any other code. Tables are built on first use and live until the process
// ends.
const Messages* TableFor(std::string_view code);

// A text field of Messages by name, for code that walks the whole table
// (checks and tools); the order is the table's.
struct MessageField {
  std::string_view Name;
  std::string Messages::*Text;
};
std::span<const MessageField> MessageFields();

}  // namespace quillmar::i18n
