// A guard on sub-agent answers handed back to the parent agent: an answer
// that talks about approval, confirmation or a user's choice gets a notice
// that it is not a decision of the host or of the user.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::tool {

// The one-line notice appended to such answers.
extern const std::string_view kSubagentBoundaryNotice;

// The text with the notice appended after one blank line (trailing line
// ends dropped first) when, lower-cased, it mentions approval or a user's
// choice, confirmation or input; otherwise, and when it is blank or already
// carries the notice, the text unchanged.
std::string GuardSubagentHostDecisionText(std::string_view text);

}  // namespace quillmar::tool
