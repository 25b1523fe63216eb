#include "i18n/messages.h"

#include <array>

namespace quillmar::i18n {
namespace {

enum Column { kEnglishColumn, kSimplifiedColumn, kTraditionalColumn };

const char* Pick(Column column, const char* english, const char* simplified,
                 const char* traditional) {
  switch (column) {
    case kEnglishColumn:
      return english;
    case kSimplifiedColumn:
      return simplified;
    case kTraditionalColumn:
      return traditional;
  }
  return english;
}

Messages BuildTable(Column column) {
  Messages table;
#define QUILLMAR_MESSAGE(name, english, simplified, traditional) \
  table.name = Pick(column, english, simplified, traditional);
#define QUILLMAR_MESSAGE_MAP(name)
#include "i18n/message_table.inc"
#undef QUILLMAR_MESSAGE
#undef QUILLMAR_MESSAGE_MAP

#define QUILLMAR_GAP_KIND(kind, english, simplified, traditional) \
  table.ReceiptGapKinds.emplace(kind, Pick(column, english, simplified, traditional));
#include "i18n/receipt_gap_kinds.inc"
#undef QUILLMAR_GAP_KIND
  return table;
}

}  // namespace

std::string Messages::ProviderStatusMessage(int status) const {
  switch (status) {
    case 400:
      return ProviderErrBadRequest;
    case 401:
    case 403:
      return ProviderErrAuth;
    case 402:
      return ProviderErrInsufficientBalance;
    case 422:
      return ProviderErrUnprocessable;
    case 429:
      return ProviderErrRateLimited;
    case 500:
      return ProviderErrServer;
    case 503:
      return ProviderErrServerBusy;
    default:
      return {};
  }
}

const Messages* TableFor(std::string_view code) {
  static const Messages kEnglishTable = BuildTable(kEnglishColumn);
  static const Messages kSimplifiedTable = BuildTable(kSimplifiedColumn);
  static const Messages kTraditionalTable = BuildTable(kTraditionalColumn);
  if (code == kEnglish) return &kEnglishTable;
  if (code == kSimplifiedChinese) return &kSimplifiedTable;
  if (code == kTraditionalChinese) return &kTraditionalTable;
  return nullptr;
}

std::span<const MessageField> MessageFields() {
  static const auto kFields = std::to_array<MessageField>({
#define QUILLMAR_MESSAGE(name, english, simplified, traditional) {#name, &Messages::name},
#define QUILLMAR_MESSAGE_MAP(name)
#include "i18n/message_table.inc"
#undef QUILLMAR_MESSAGE
#undef QUILLMAR_MESSAGE_MAP
  });
  return kFields;
}

}  // namespace quillmar::i18n
