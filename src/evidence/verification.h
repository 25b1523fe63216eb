// Recognises, from the text of a bash command line alone, whether it runs a
// real check (tests, type checks, linters, build-tool verification goals),
// whether that check covers the whole project, whether the line hides the
// verifier's exit status, mixes it with a step that may change state, or runs
// inline interpreter code. Used by the tool pipeline before a bash call is
// admitted, by turn governance and by the effect profiles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::evidence {

using Argv = std::vector<std::string>;

// The whole line is a verification: every segment is either a recognised
// check whose exit status reaches the line's or a known read-only command,
// and at least one check's status does reach it.
bool BashCommandIsVerification(std::string_view command);
// One segment of the line is a recognised check, whatever the others do.
bool BashContainsVerificationSegment(std::string_view command);
// Some segment is neither a check nor a known read-only command (an empty
// or unparsable line counts as one that may change state).
bool BashMayMutate(std::string_view command);
// The "command" member of a bash tool call's arguments; nullopt when the
// arguments are no object or the command is empty.
std::optional<std::string> BashCommandFromArgs(std::string_view args);

// The bash call both runs a check and may change state.
bool BashToolCallMixesMutationAndVerification(std::string_view args);
// As above, and an earlier failure can be masked by a later segment.
bool BashToolCallMixesMutationAndMaskableVerification(std::string_view args);
// A check is followed by an echo or printf of "$?", which turns its failure
// into output of a successful call.
bool BashToolCallMasksVerificationExit(std::string_view args);
// Some segment runs inline interpreter code (node -e, python -c, ...).
bool BashToolCallUsesOpaqueInlineInterpreter(std::string_view args);
// Inline interpreter code runs before the last segment of a line whose
// earlier failures can be masked.
bool BashToolCallUsesNonTerminalInlineInterpreter(std::string_view args);
// Some segment of the line runs inline interpreter code.
bool BashCommandUsesOpaqueInlineInterpreter(std::string_view command);
// The segment runs inline interpreter code.
bool BashSegmentUsesOpaqueInlineInterpreter(std::string_view segment);

// The trimmed commands of the "verification" evidence entries of a
// complete_step call's arguments; empty when any entry is no object.
std::vector<std::string> CompleteStepVerificationCommands(std::string_view args);

// A kind of project check with example command lines, for prompts that ask
// the model to verify its work.
struct VerificationCommandRecommendation {
  std::string Label;
  std::vector<std::string> Examples;
};
// The recommended checks, in the order prompts show them.
std::vector<VerificationCommandRecommendation> VerificationCommandRecommendations();
// The recommendations as one line of text.
std::string VerificationCommandSummary();

// The line is a verification that cannot mask a failure and at least one of
// its checks covers the whole project rather than a few targets.
bool IsFullVerificationCommand(std::string_view command);

// Whether an executed line backs a claim that the named check ran: every
// recognised check the name holds ran in the line as a verification (its
// status reaching the line's, nothing disqualifying it), with the named
// words and without picking fewer checks than named. A name that holds no
// recognised check is left to plain command matching (true here).
bool RunBacksNamedCheck(std::string_view named, std::string_view executed);

}  // namespace quillmar::evidence
