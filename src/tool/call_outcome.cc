#include "tool/call_outcome.h"

#include "base/text.h"
#include "tool/blocked.h"

namespace quillmar::tool {
namespace {

std::string FirstLine(std::string_view text) {
  size_t end = text.find('\n');
  return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

}  // namespace

CallOutcome ReadOutcome(const base::Result<std::string>& result) {
  if (result) return CallOutcome{.Status = CallStatus::kSucceeded, .Text = *result};
  if (std::optional<std::string> refusal = BlockedMessage(result.error())) {
    return CallOutcome{
        .Status = CallStatus::kBlocked, .Text = *refusal, .Summary = FirstLine(*refusal)};
  }
  std::string text = "error: " + result.error().Message();
  std::string summary = FirstLine(text);
  if (std::string output = OutputOf(result.error()); !output.empty()) {
    text += '\n';
    text += output;
  }
  return CallOutcome{.Status = CallStatus::kFailed, .Text = std::move(text), .Summary = summary};
}

bool TextReportsFailure(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  for (std::string_view prefix : {"blocked:", "error:", "Error:", "[error"}) {
    if (trimmed.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace quillmar::tool
