// The assistant's text as a user should see it: goal mode asks the model to
// end with control lines ("[goal:complete]", "[goal:continue]",
// "[goal:blocked:<reason>]") and auto-research runs write evidence blocks;
// neither is meant for the reader.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::agent::display {

// StripAutoResearchEvidenceBlocks, then StripGoalMarkers.
std::string DisplayAssistantText(std::string_view text);
// Drops goal marker lines (a line that is exactly a marker once trimmed); a
// blocked marker with a reason becomes a warning line "⚠️ Blocked: <reason>".
// The result is trimmed.
std::string StripGoalMarkers(std::string_view text);
// Drops every "<autoresearch-evidence>" … "</autoresearch-evidence>" block;
// an unclosed block drops everything after its opening tag. The result is
// trimmed, also when there was no block.
std::string StripAutoResearchEvidenceBlocks(std::string_view text);

}  // namespace quillmar::agent::display
