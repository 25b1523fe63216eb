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

bool bashCommandIsVerification(std::string_view command);
bool bashSegmentIsVerification(const Argv& argv);
bool tscSegmentIsVerification(const Argv& args);
bool tscFlagDisqualifiesVerification(std::string_view arg);
bool npxSegmentIsVerification(const Argv& args);
std::optional<std::string> npxRunnerName(std::string_view arg);
bool nodeSegmentIsVerification(const Argv& args);
bool nodeTestFlagWritesFile(std::string_view arg);
bool hasWriteOutputFlag(const Argv& args);
bool mypyFlagWritesReport(std::string_view arg);
bool goTestFlagWritesFile(std::string_view arg);
std::optional<Argv> bashStaticArgv(std::string_view segment);

bool bashContainsVerificationSegment(std::string_view command);
bool bashMayMutate(std::string_view command);
std::optional<std::string> bashCommandFromArgs(std::string_view args);

bool BashToolCallMixesMutationAndVerification(std::string_view args);
bool BashToolCallMixesMutationAndMaskableVerification(std::string_view args);
bool BashToolCallMasksVerificationExit(std::string_view args);
bool BashToolCallUsesOpaqueInlineInterpreter(std::string_view args);
bool BashToolCallUsesNonTerminalInlineInterpreter(std::string_view args);
bool bashCommandUsesOpaqueInlineInterpreter(std::string_view command);
bool bashSegmentUsesOpaqueInlineInterpreter(std::string_view segment);

std::vector<std::string> completeStepVerificationCommands(std::string_view args);

struct verificationCommandRecommendation {
  std::string label;
  std::vector<std::string> examples;
};
std::vector<verificationCommandRecommendation> verificationCommandRecommendations();
std::string VerificationCommandSummary();

bool IsFullVerificationCommand(std::string_view command);
bool fullVerificationArgv(const Argv& argv);
bool fullGoVerification(const Argv& args);
bool fullScriptVerification(const Argv& args);
bool fullNpxVerification(const Argv& args);
bool buildToolVerificationIsFull(const Argv& args);
bool onlyBroadVerificationTargets(const Argv& args, const std::vector<std::string_view>& broad);

}  // namespace quillmar::evidence
