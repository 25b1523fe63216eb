// The pieces of the verification recogniser (verification.h): how one
// static argument vector is judged, per tool. Shared by its source file and
// its tests only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/verification.h"

namespace quillmar::evidence {

// The argument vector of one segment when every word of it is static.
std::optional<Argv> BashStaticArgv(std::string_view segment);

// One segment's argument vector and the variables its command is given
// (leading assignments and those of an env wrapper).
struct SegmentRun {
  Argv Args;
  std::vector<std::string> Environment;  // NAME=value
};
// nullopt when a word is not static or an env wrapper takes options.
std::optional<SegmentRun> SegmentRunOf(std::string_view segment);
// A recognised check that neither its options nor its environment
// disqualify.
bool SegmentRunIsVerification(const SegmentRun& run);

// What a recognised check's options and environment do to its run.
struct RunJudgement {
  bool Disqualified = false;  // the checks may not run, or their failure may not show
  bool Selected = false;      // only some of the checks run
};
RunJudgement JudgeRun(const Argv& argv, const std::vector<std::string>& environment);
// The segment's argument vector runs a recognised check.
bool BashSegmentIsVerification(const Argv& argv);
bool TscSegmentIsVerification(const Argv& args);
bool TscFlagDisqualifiesVerification(std::string_view arg);
bool NpxSegmentIsVerification(const Argv& args);
// The lower-cased package an npx argument names, without its version;
// nullopt for paths, scoped packages and versions of unusual characters.
std::optional<std::string> NpxRunnerName(std::string_view arg);
bool NodeSegmentIsVerification(const Argv& args);
// Flags that make a checker write files, which disqualify it as a check.
bool NodeTestFlagWritesFile(std::string_view arg);
bool HasWriteOutputFlag(const Argv& args);
bool MypyFlagWritesReport(std::string_view arg);
bool GoTestFlagWritesFile(std::string_view arg);

// Whether a recognised check covers the whole project, per tool.
bool FullVerificationArgv(const Argv& argv);
bool FullGoVerification(const Argv& args);
bool FullScriptVerification(const Argv& args);
bool FullNpxVerification(const Argv& args);
bool BuildToolVerificationIsFull(const Argv& args);
// Every positional argument is one of the broad targets ("./...", ".").
bool OnlyBroadVerificationTargets(const Argv& args, const std::vector<std::string_view>& broad);

}  // namespace quillmar::evidence
