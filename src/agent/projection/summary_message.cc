#include "agent/projection/summary_message.h"

namespace quillmar::agent::projection {

transcript::Message CompactionSummaryMessage(std::string_view summary) {
  transcript::Message message;
  message.Role = transcript::kRoleUser;
  message.Origin = transcript::kOriginHost;
  message.Content = std::string(kCompactionSummaryOpen) +
                    "\nSummary of earlier conversation (older messages were compacted to save "
                    "context):\n" +
                    std::string(summary) + "\n" + std::string(kCompactionSummaryClose);
  return message;
}

bool IsCompactionSummary(const transcript::Message& message) {
  if (message.Role != transcript::kRoleUser) return false;
  std::string_view content = message.Content;
  size_t start = content.find_first_not_of("\n ");
  if (start == std::string_view::npos) return false;
  return content.substr(start).starts_with(kCompactionSummaryOpen);
}

}  // namespace quillmar::agent::projection
