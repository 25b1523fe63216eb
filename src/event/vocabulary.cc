#include "event/vocabulary.h"

namespace quillmar::event {

bool Terminal(std::string_view status) {
  return status == kTurnCompleted || status == kTurnFailed || status == kTurnInterrupted ||
         status == kTurnProtocolFailed;
}

bool IsSubagentProgressName(std::string_view name) {
  return name == kSubagentText || name == kSubagentNotice || name == kSubagentStatus ||
         name == kSubagentReasoning;
}

bool IsReservedSubagentProgressName(std::string_view name) {
  return name.starts_with(kSubagentProgressPrefix);
}

}  // namespace quillmar::event
