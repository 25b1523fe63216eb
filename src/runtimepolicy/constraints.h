// The limits a user states for one turn in their prompt, in English or
// Simplified Chinese: analyse only and change nothing, run no tests, run only
// a named check, push or publish nothing, verify everything before delivery.
// The session controller and the agent's turn start build a Constraints
// record from the prompt (after stripping what the user merely quotes); the
// runtime policy engine carries it and its constraint guard enforces it on
// every tool call. Everything here is a pure function of its input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "taskcontract/contract.h"

namespace quillmar::runtimepolicy {

struct Constraints {
  // No call may change workspace, repository, host or external state.
  bool ForbidMutation = false;
  // No verification command (tests, builds, linters) may run.
  bool ForbidTests = false;
  // Verification commands the user allowed explicitly; empty: no allowlist.
  std::vector<std::string> AllowedChecks;
  // No push, publish or deploy style action.
  bool ForbidExternal = false;
  // Complete verification before delivery.
  bool RequireFullVerification = false;
  // Plan mode is active; set by callers, never by parsing.
  bool PlanModeReadOnly = false;
  // The quality floor; set by callers, never by parsing.
  taskcontract::PolicyFloor PolicyFloor = taskcontract::kPolicyFloorStandard;
  // Codes of what parsing found ("user_forbid_mutation", ...), in the order
  // the fields are tested.
  std::vector<std::string> Notes;

  bool AllowsMutation() const { return !ForbidMutation && !PlanModeReadOnly; }
  bool AllowsTests() const { return !ForbidTests; }
  bool AllowsExternal() const { return !ForbidExternal; }
  // Whether the command may run as a verification command: never with tests
  // forbidden; always without an allowlist; otherwise when it equals an
  // allowed check or, as one plain command, begins with an allowed check's
  // words (letter case ignored).
  bool AllowsCommand(std::string_view command) const;

  bool operator==(const Constraints&) const = default;
};

// The text without code fences, inline code and quoted passages (ASCII
// double quotes, curly quotes, corner brackets), trimmed. A quote that is
// never closed removes only its own mark: a stray quote must not hide the
// rest of the prompt. An unclosed fence hides everything after it.
std::string StripQuotedConstraints(std::string_view text);

// The constraints the text states. English phrases match whole words only;
// the bare "no tests" counts only where it opens a clause or a list item
// ("there are no tests yet" describes, it does not forbid).
Constraints ParseConstraints(std::string_view text);

}  // namespace quillmar::runtimepolicy
