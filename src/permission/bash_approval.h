// Bash approval analysis: sorts a command line into an approval class by how
// much of what it runs its text pins down, splits compound lines into their
// top-level segments, and answers whether a bash tool call only reads. The
// permission policy uses the class to decide which allow rules may apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::permission {

// 0: a static command whose words say what runs; prefix and glob allow
//    rules may apply.
// 1: the effect depends on something rule words cannot pin down (expansion,
//    assignment, redirection, unquoted glob, env wrapper setting variables);
//    only an exact allow rule admits it.
// 2: dynamic or indirect execution (unparsable, computed command name,
//    nested execution, code given as text to an interpreter or wrapper),
//    or a line past the limits of the analysis.
int ClassifyBashApproval(std::string_view command);

// True for approval class 2.
bool BashSubjectRequiresExplicitApproval(std::string_view subject);

// The top-level segments of a line of more than one piece; empty otherwise.
std::vector<std::string> DecomposeBashCommand(std::string_view command);

// Whether a bash tool call (its JSON arguments) only reads: a non-empty
// command, not in the background, that ClassifyBash finds a permission reader.
bool BashCommandIsReadOnly(std::string_view arguments_json);

// ClassifyBash finds the command a permission reader.
bool IsReadOnlyBashSubject(std::string_view command);

// The command of a bash call whose arguments leave it possibly read-only:
// nullopt when they do not decode, the command is blank or the call runs
// in the background.
std::optional<std::string> ReadOnlyBashCandidate(std::string_view arguments_json);

// The approval class and the top-level segments (as DecomposeBashCommand
// gives them) from one reading of the line.
struct BashApprovalAnalysis {
  int ApprovalClass = 0;
  std::vector<std::string> Segments;
};
BashApprovalAnalysis AnalyzeBashApproval(std::string_view command);

namespace detail {
struct RunCommands;
}  // namespace detail
// The same, given what CommandsRunBy found in the line: a line whose
// analysis reached one of its limits, that runs code none of its words
// shows, or where a command's name is computed, is class 2.
BashApprovalAnalysis AnalyzeBashApproval(std::string_view command, const detail::RunCommands& run);

// Exposed for the policy's rule coverage and the gate: the words of a
// command that start with an interpreter or wrapper running code given as
// text.
bool IsIndirectExecution(const std::vector<std::string>& words);

}  // namespace quillmar::permission
