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

bool BashCommandIsVerification(std::string_view command);
bool BashSegmentIsVerification(const Argv& argv);
bool TscSegmentIsVerification(const Argv& args);
bool TscFlagDisqualifiesVerification(std::string_view arg);
bool NpxSegmentIsVerification(const Argv& args);
std::optional<std::string> NpxRunnerName(std::string_view arg);
bool NodeSegmentIsVerification(const Argv& args);
bool NodeTestFlagWritesFile(std::string_view arg);
bool HasWriteOutputFlag(const Argv& args);
bool MypyFlagWritesReport(std::string_view arg);
bool GoTestFlagWritesFile(std::string_view arg);
std::optional<Argv> BashStaticArgv(std::string_view segment);

bool BashContainsVerificationSegment(std::string_view command);
bool BashMayMutate(std::string_view command);
std::optional<std::string> BashCommandFromArgs(std::string_view args);

bool BashToolCallMixesMutationAndVerification(std::string_view args);
bool BashToolCallMixesMutationAndMaskableVerification(std::string_view args);
bool BashToolCallMasksVerificationExit(std::string_view args);
bool BashToolCallUsesOpaqueInlineInterpreter(std::string_view args);
bool BashToolCallUsesNonTerminalInlineInterpreter(std::string_view args);
bool BashCommandUsesOpaqueInlineInterpreter(std::string_view command);
bool BashSegmentUsesOpaqueInlineInterpreter(std::string_view segment);

std::vector<std::string> CompleteStepVerificationCommands(std::string_view args);

struct VerificationCommandRecommendation {
  std::string Label;
  std::vector<std::string> Examples;
};
std::vector<VerificationCommandRecommendation> VerificationCommandRecommendations();
std::string VerificationCommandSummary();

bool IsFullVerificationCommand(std::string_view command);
bool FullVerificationArgv(const Argv& argv);
bool FullGoVerification(const Argv& args);
bool FullScriptVerification(const Argv& args);
bool FullNpxVerification(const Argv& args);
bool BuildToolVerificationIsFull(const Argv& args);
bool OnlyBroadVerificationTargets(const Argv& args, const std::vector<std::string_view>& broad);

}  // namespace quillmar::evidence
