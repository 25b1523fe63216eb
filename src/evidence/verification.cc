#include "evidence/verification.h"

#include <algorithm>
#include <initializer_list>

#include "base/ascii.h"
#include "base/text.h"
#include "evidence/records.h"
#include "evidence/verification_internal.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;

bool EqualFoldAny(std::string_view a, std::initializer_list<std::string_view> words) {
  std::string lowered = ToLower(a);
  for (std::string_view w : words) {
    if (lowered == ToLower(w)) return true;
  }
  return false;
}

bool In(std::string_view a, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), a) != words.end();
}

// The argument lower-cased and cut before its first "=".
std::string OptionName(std::string_view arg) {
  std::string name = ToLower(arg);
  size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  return name;
}

std::string TrimLeadingDashes(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '-') ++i;
  return std::string(s.substr(i));
}

// Last path element (either separator), lower-cased; no extension removed.
std::string ProgramName(std::string_view arg) {
  size_t cut = arg.find_last_of("/\\");
  if (cut != std::string_view::npos) arg = arg.substr(cut + 1);
  return ToLower(arg);
}

Argv Tail(const Argv& argv, size_t from) {
  if (from >= argv.size()) return {};
  return Argv(argv.begin() + static_cast<std::ptrdiff_t>(from), argv.end());
}

const std::initializer_list<std::string_view> kWriteOutputOptions = {
    "snapshot-update",
    "updatesnapshot",
    "junitxml",
    "junit-xml",
    "junitfile",
    "jsonfile",
    "coverprofile",
    "cpuprofile",
    "memprofile",
    "blockprofile",
    "mutexprofile",
    "testlogfile",
    "gocoverdir",
    "outputfile",
    "report-log",
    "xunit-output",
    "scratch-path",
    "build-path",
    "cache-path",
    "event-stream-output-path",
    "experimental-event-stream-output",
    "attachments-path",
    "experimental-attachments-path"};

bool IsPositional(std::string_view arg) { return !arg.starts_with("-"); }

bool NoPositional(const Argv& args) {
  return std::none_of(args.begin(), args.end(),
                      [](const std::string& a) { return IsPositional(a); });
}

std::optional<std::string> NormalizedSegment(std::string_view segment) {
  return shellsafe::NormalizeBashSafeRedirectsForMatch(segment);
}

bool ReadOnlyKnown(std::string_view segment) {
  shellsafe::CommandEffect effect = shellsafe::ClassifyBash(segment);
  return effect.Certainty == shellsafe::kCertaintyKnown && effect.Mutations == 0;
}

// The text between the segments of a line: Before[k] precedes segment k.
struct Joins {
  std::vector<std::string_view> Before;
  std::string_view Trailing;
  bool Ok = false;
};

Joins JoinsOf(std::string_view line, const std::vector<std::string>& segments) {
  Joins joins;
  size_t pos = 0;
  for (const std::string& segment : segments) {
    size_t at = line.find(segment, pos);
    if (at == std::string_view::npos) return joins;
    joins.Before.push_back(TrimSpace(line.substr(pos, at - pos)));
    pos = at + segment.size();
  }
  joins.Trailing = TrimSpace(line.substr(pos));
  joins.Ok = true;
  return joins;
}

// Whether the exit status of the segment at index k is the exit status of the
// whole line whenever the line succeeds: the verifier must run (it is not
// the right side of "||"), and every later join must be "&&" so that its
// failure ends the line. A verifier followed by "; true", "|| true", a pipe
// or "&" has its failure hidden and proves nothing.
bool ExitStatusReachesLine(const Joins& joins, size_t k) {
  if (!joins.Ok) return false;
  const std::vector<std::string_view>& gaps = joins.Before;
  if (gaps[k].find("||") != std::string_view::npos || gaps[k].find('!') != std::string_view::npos) {
    return false;
  }
  for (size_t i = k + 1; i < gaps.size(); ++i) {
    if (gaps[i] != "&&") return false;
  }
  return joins.Trailing.empty() || joins.Trailing.front() == '#';
}

// A verifier after a change of directory checks the folder it was meant to
// only when a failed cd ends the line before it: every join from the cd to
// the verifier must be "&&".
bool RunsWhereMeant(const Joins& joins, const std::vector<bool>& changes_directory, size_t k) {
  for (size_t j = 0; j < k; ++j) {
    if (!changes_directory[j]) continue;
    for (size_t i = j + 1; i <= k; ++i) {
      if (joins.Before[i] != "&&") return false;
    }
  }
  return true;
}

bool ChangesDirectory(const std::optional<SegmentRun>& run) {
  if (!run || run->Args.empty()) return true;
  std::string program = ProgramName(run->Args[0]);
  return program == "cd" || program == "pushd" || program == "popd";
}

}  // namespace

// ---- argument lists ---------------------------------------------------------

std::optional<Argv> BashStaticArgv(std::string_view segment) {
  shellsafe::CommandArgvResult argv = shellsafe::CommandArgv(segment);
  if (argv.Ok) return argv.Argv;
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(segment);
  if (!fields.Reason.empty() || fields.Fields.empty()) return std::nullopt;
  return fields.Fields;
}

std::optional<SegmentRun> SegmentRunOf(std::string_view segment) {
  base::Result<shellparse::StaticCommand> parsed =
      shellparse::ParseStaticCommand(TrimSpace(segment), /*allow_assignments=*/true,
                                     /*allow_stderr_to_stdout=*/true);
  if (!parsed || parsed->Fields.empty()) {
    std::optional<Argv> argv = BashStaticArgv(segment);
    if (!argv) return std::nullopt;
    return SegmentRun{std::move(*argv), {}};
  }
  SegmentRun run{std::move(parsed->Fields), std::move(parsed->Assignments)};
  if (ProgramName(run.Args[0]) != "env") return run;
  size_t k = 1;
  for (; k < run.Args.size(); ++k) {
    const std::string& word = run.Args[k];
    // Options of env (-i, -u, -S, ...) change what the command gets in
    // ways this reading does not follow.
    if (word.starts_with("-")) return std::nullopt;
    if (word.find('=') == std::string::npos) break;
    run.Environment.push_back(word);
  }
  if (k >= run.Args.size()) return std::nullopt;
  run.Args.erase(run.Args.begin(), run.Args.begin() + static_cast<std::ptrdiff_t>(k));
  return run;
}

bool SegmentRunIsVerification(const SegmentRun& run) {
  return BashSegmentIsVerification(run.Args) && !JudgeRun(run.Args, run.Environment).Disqualified;
}

bool GoTestFlagWritesFile(std::string_view arg) {
  std::string name = OptionName(arg);
  if (!name.starts_with("-")) return false;
  name = TrimLeadingDashes(name);
  if (name.empty()) return false;
  if (name.starts_with("test.")) name = name.substr(5);
  return In(name, {"c", "o", "trace", "artifacts", "cpuprofile", "gocoverdir", "memprofile",
                   "testlogfile", "blockprofile", "coverprofile", "mutexprofile"});
}

bool HasWriteOutputFlag(const Argv& args) {
  for (const std::string& arg : args) {
    if (!arg.starts_with("-")) continue;
    std::string name = TrimLeadingDashes(arg);
    if (name.empty()) continue;
    name = OptionName(name);
    if (name.size() >= 5 && name.starts_with("test.")) name = name.substr(5);
    if (In(name, kWriteOutputOptions)) return true;
    size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0 &&
        In(std::string_view(name).substr(0, dot), kWriteOutputOptions)) {
      return true;
    }
  }
  return false;
}

bool MypyFlagWritesReport(std::string_view arg) {
  std::string name = OptionName(arg);
  return name.starts_with("--") && name.ends_with("-report");
}

bool TscFlagDisqualifiesVerification(std::string_view arg) {
  return In(OptionName(arg),
            {"-?", "-b", "-h", "-v", "-w", "--all", "--help", "--init", "--build", "--clean",
             "--watch", "--nocheck", "--version", "--showconfig", "--generatetrace",
             "--listfilesonly", "--tsbuildinfofile", "--generatecpuprofile"});
}

bool TscSegmentIsVerification(const Argv& args) {
  bool no_emit = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TscFlagDisqualifiesVerification(args[i])) return false;
    std::string lowered = ToLower(args[i]);
    if (lowered == "--noemit") {
      if (i + 1 < args.size() && base::EqualFold(args[i + 1], "false")) return false;
      no_emit = true;
    } else if (lowered == "--noemit=true") {
      no_emit = true;
    } else if (lowered == "--noemit=false") {
      return false;
    }
  }
  return no_emit;
}

std::optional<std::string> NpxRunnerName(std::string_view arg) {
  if (arg.empty() || arg.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  std::string lowered = ToLower(arg);
  if (lowered.starts_with("@")) return std::nullopt;
  size_t at = lowered.rfind('@');
  if (at == std::string::npos) return lowered;
  std::string_view version = std::string_view(lowered).substr(at + 1);
  if (version.empty()) return std::nullopt;
  for (char c : version) {
    bool ok = base::IsAsciiLower(c) || base::IsAsciiDigit(c) ||
              std::string_view(".-_+*^~").find(c) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  return lowered.substr(0, at);
}

bool NpxSegmentIsVerification(const Argv& args) {
  if (args.empty() || args[0].starts_with("-")) return false;
  std::optional<std::string> runner = NpxRunnerName(args[0]);
  if (!runner) return false;
  Argv rest = Tail(args, 1);
  if (*runner == "tsc") return TscSegmentIsVerification(rest);
  if (*runner == "prettier") {
    bool check = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
      return EqualFoldAny(a, {"--check", "-c", "--list-different"});
    });
    if (!check) return false;
  } else if (!In(*runner, {"ava", "jest", "mocha", "eslint", "vitest"})) {
    return false;
  }
  for (const std::string& arg : rest) {
    std::string name = OptionName(arg);
    if (In(name, {"-o", "-u", "--update", "--output-file", "--cache-location", "--updatesnapshot",
                  "--update-snapshots", "--coverage"}) ||
        name.starts_with("--coverage.")) {
      return false;
    }
  }
  return true;
}

bool NodeTestFlagWritesFile(std::string_view arg) {
  return In(
      OptionName(arg),
      {"--prof", "--cpu-prof", "--heap-prof", "--perf-prof", "--tls-keylog", "--perf-basic-prof",
       "--report-on-signal", "--localstorage-file", "--redirect-warnings", "--heapsnapshot-signal",
       "--test-rerun-failures", "--report-on-fatalerror", "--trace-events-enabled",
       "--test-update-snapshots", "--report-uncaught-exception", "--test-reporter-destination",
       "--heapsnapshot-near-heap-limit", "--perf-basic-prof-only-functions"});
}

bool NodeSegmentIsVerification(const Argv& args) {
  if (args.empty()) return false;
  Argv rest = Tail(args, 1);
  if (args[0] == "--test") {
    return std::none_of(rest.begin(), rest.end(),
                        [](const std::string& a) { return NodeTestFlagWritesFile(a); });
  }
  if (args[0] == "--check" || args[0] == "-c") {
    return std::none_of(rest.begin(), rest.end(),
                        [](const std::string& a) { return a.starts_with("-") && a != "-"; });
  }
  return false;
}

// The per-tool recognition, before the tables of disqualifying options.
bool RecognisedVerifier(const Argv& argv) {
  if (argv.empty()) return false;
  Argv args = Tail(argv, 1);
  for (const std::string& arg : args) {
    if (EqualFoldAny(arg, {"--fix", "--write", "-w", "--update", "-u"})) return false;
  }
  if (HasWriteOutputFlag(args)) return false;
  std::string program = ProgramName(argv[0]);
  auto arg = [&](size_t i) -> std::string_view {
    return i < args.size() ? std::string_view(args[i]) : std::string_view();
  };
  if (program == "go") {
    if (arg(0) == "vet") return true;
    if (arg(0) != "test" || args.size() < 1) return false;
    return std::none_of(args.begin() + 1, args.end(),
                        [](const std::string& a) { return GoTestFlagWritesFile(a); });
  }
  if (program == "git") {
    if (args.size() < 2 || arg(0) != "diff") return false;
    return std::any_of(args.begin() + 1, args.end(),
                       [](const std::string& a) { return base::EqualFold(a, "--check"); });
  }
  if (In(program, {"npm", "pnpm", "yarn", "bun", "cargo"})) {
    if (!args.empty() && EqualFoldAny(arg(0), {"test", "check", "lint", "clippy"})) return true;
    return args.size() >= 2 && arg(0) == "run" &&
           EqualFoldAny(arg(1), {"test", "check", "lint", "typecheck"});
  }
  if (program == "npx") return NpxSegmentIsVerification(args);
  if (program == "tsc") return TscSegmentIsVerification(args);
  if (program == "node") return NodeSegmentIsVerification(args);
  if (program == "mypy") {
    return std::none_of(args.begin(), args.end(),
                        [](const std::string& a) { return MypyFlagWritesReport(a); });
  }
  if (In(program, {"make", "just"})) {
    return !args.empty() && EqualFoldAny(arg(0), {"test", "check", "lint", "verify", "ci"});
  }
  if (In(program, {"mvn", "mvnw", "gradle", "gradlew"})) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return EqualFoldAny(a, {"test", "check", "verify"});
    });
  }
  if (program == "swift") {
    if (args.empty() || arg(0) != "test") return false;
    return std::none_of(args.begin() + 1, args.end(), [](const std::string& a) {
      std::string name = TrimLeadingDashes(ToLower(a));
      size_t eq = name.find('=');
      if (eq != std::string::npos) name.resize(eq);
      return In(name, {"h", "l", "help", "version", "list-tests"});
    });
  }
  if (program == "dotnet") return arg(0) == "test" && !args.empty();
  if (In(program, {"python", "python3"})) {
    return args.size() >= 2 && arg(0) == "-m" && EqualFoldAny(arg(1), {"pytest", "unittest"});
  }
  return In(program, {"pytest", "py.test", "gotestsum", "staticcheck", "golangci-lint"});
}

bool BashSegmentIsVerification(const Argv& argv) {
  return RecognisedVerifier(argv) && !JudgeRun(argv, {}).Disqualified;
}

// ---- whole lines ------------------------------------------------------------

bool BashCommandIsVerification(std::string_view command) {
  std::string_view line = TrimSpace(command);
  if (line.empty()) return false;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(line);
  if (!split || split->Segments.empty()) return false;
  bool verified = false;
  Joins joins = JoinsOf(line, split->Segments);
  std::vector<bool> changes_directory;
  for (size_t k = 0; k < split->Segments.size(); ++k) {
    const std::string& segment = split->Segments[k];
    std::optional<std::string> normalized = NormalizedSegment(segment);
    if (!normalized) return false;
    std::optional<SegmentRun> run = SegmentRunOf(*normalized);
    if (!run) return false;
    changes_directory.push_back(ChangesDirectory(run));
    if (SegmentRunIsVerification(*run)) {
      if (ExitStatusReachesLine(joins, k) && RunsWhereMeant(joins, changes_directory, k)) {
        verified = true;
      }
      continue;
    }
    if (!ReadOnlyKnown(*normalized)) return false;
  }
  return verified;
}

bool BashContainsVerificationSegment(std::string_view command) {
  std::string_view line = TrimSpace(command);
  if (line.empty()) return false;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(line);
  if (!split) return false;
  for (const std::string& segment : split->Segments) {
    std::optional<Argv> argv = BashStaticArgv(segment);
    if (argv && BashSegmentIsVerification(*argv)) return true;
  }
  return false;
}

bool BashMayMutate(std::string_view command) {
  std::string_view line = TrimSpace(command);
  if (line.empty()) return true;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(line);
  if (!split || split->Segments.empty()) return true;
  for (const std::string& segment : split->Segments) {
    std::optional<std::string> normalized = NormalizedSegment(segment);
    std::string text = normalized && !normalized->empty() ? *normalized : segment;
    std::optional<Argv> argv = BashStaticArgv(text);
    if (argv && BashSegmentIsVerification(*argv)) continue;
    if (!ReadOnlyKnown(segment)) return true;
  }
  return false;
}

std::optional<std::string> BashCommandFromArgs(std::string_view args) {
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return std::nullopt;
  std::string command = StringField(*map, "command");
  if (command.empty()) return std::nullopt;
  return command;
}

bool BashToolCallMixesMutationAndVerification(std::string_view args) {
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return false;
  std::string command = StringField(*map, "command");
  return BashContainsVerificationSegment(command) && BashMayMutate(command);
}

bool BashToolCallMixesMutationAndMaskableVerification(std::string_view args) {
  if (!BashToolCallMixesMutationAndVerification(args)) return false;
  std::string command = BashCommandFromArgs(args).value_or("");
  shellparse::MaskAnswer mask = shellparse::CanMaskEarlierFailure(command);
  return mask.Sure && mask.CanMask;
}

bool BashToolCallMasksVerificationExit(std::string_view args) {
  std::optional<std::string> command = BashCommandFromArgs(args);
  if (!command || !BashContainsVerificationSegment(*command)) return false;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(*command);
  if (!split) return false;
  bool seen = false;
  for (const std::string& segment : split->Segments) {
    std::string normalized = NormalizedSegment(segment).value_or("");
    shellparse::StaticFieldsResult fields = shellparse::StaticFields(normalized);
    if (fields.Reason.empty() && BashSegmentIsVerification(fields.Fields)) {
      seen = true;
      continue;
    }
    if (!seen || segment.find("$?") == std::string::npos) continue;
    std::string lowered = ToLower(TrimSpace(segment));
    if (lowered.starts_with("echo ") || lowered.starts_with("printf ")) return true;
  }
  return false;
}

bool BashSegmentUsesOpaqueInlineInterpreter(std::string_view segment) {
  std::string normalized = NormalizedSegment(segment).value_or("");
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(normalized);
  if (!fields.Reason.empty() || fields.Fields.empty()) return false;
  const Argv& argv = fields.Fields;
  std::string program = ProgramName(argv[0]);
  auto later_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(argv.begin() + 1, argv.end(),
                       [&](const std::string& a) { return EqualFoldAny(a, words); });
  };
  if (In(program, {"node", "bun"})) return later_any({"-e", "--eval", "-p", "--print"});
  if (program == "deno") return argv.size() > 1 && base::EqualFold(argv[1], "eval");
  if (program == "php") return later_any({"-r"});
  if (In(program, {"python", "python3", "perl", "ruby"})) return later_any({"-c", "-e"});
  return false;
}

bool BashCommandUsesOpaqueInlineInterpreter(std::string_view command) {
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  if (!split) return false;
  return std::any_of(split->Segments.begin(), split->Segments.end(), [](const std::string& s) {
    return BashSegmentUsesOpaqueInlineInterpreter(s);
  });
}

bool BashToolCallUsesOpaqueInlineInterpreter(std::string_view args) {
  std::optional<std::string> command = BashCommandFromArgs(args);
  return command && BashCommandUsesOpaqueInlineInterpreter(*command);
}

bool BashToolCallUsesNonTerminalInlineInterpreter(std::string_view args) {
  std::optional<std::string> command = BashCommandFromArgs(args);
  if (!command) return false;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(*command);
  if (!split || split->Segments.size() < 2) return false;
  shellparse::MaskAnswer mask = shellparse::CanMaskEarlierFailure(*command);
  if (!mask.Sure || !mask.CanMask) return false;
  for (size_t i = 0; i + 1 < split->Segments.size(); ++i) {
    if (BashSegmentUsesOpaqueInlineInterpreter(split->Segments[i])) return true;
  }
  return false;
}

std::vector<std::string> CompleteStepVerificationCommands(std::string_view args) {
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return {};
  auto it = map->find("evidence");
  if (it == map->end() || !it->second.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : it->second) {
    if (!item.is_object()) return {};
    auto kind = item.find("kind");
    auto command = item.find("command");
    if (kind == item.end() || !kind->is_string() || kind->get<std::string>() != "verification") {
      continue;
    }
    if (command == item.end() || !command->is_string()) continue;
    std::string text(TrimSpace(command->get<std::string>()));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<VerificationCommandRecommendation> VerificationCommandRecommendations() {
  return {
      {"go test|vet", {"go test ./...", "go vet ./..."}},
      {"git diff --check", {"git diff --check"}},
      {"pytest/py.test", {"pytest tests/", "py.test tests/"}},
      {"gotestsum", {"gotestsum"}},
      {"staticcheck", {"staticcheck ./..."}},
      {"golangci-lint", {"golangci-lint run"}},
      {"tsc", {"tsc --noEmit"}},
      {"mypy (no report flag)", {"mypy src/"}},
      {"npm|pnpm|yarn|bun test|check|lint", {"npm test", "pnpm check", "yarn lint", "bun test"}},
      {"npm run test|check|lint|typecheck", {"npm run typecheck"}},
      {"cargo test|check|clippy", {"cargo test", "cargo check", "cargo clippy"}},
      {"node --check|--test", {"node --check index.js", "node --test"}},
      {"make|just test|check|lint|verify|ci", {"make test", "just verify"}},
      {"python -m pytest|unittest", {"python -m pytest", "python -m unittest"}},
      {"dotnet test", {"dotnet test"}},
      {"swift test", {"swift test"}},
      {"mvn|gradle test|check|verify", {"mvn test", "gradle check"}},
  };
}

std::string VerificationCommandSummary() {
  std::string list;
  for (const auto& rec : VerificationCommandRecommendations()) {
    for (const std::string& example : rec.Examples) {
      if (!list.empty()) list += ", ";
      list += example;
    }
  }
  return "recommended recognized verification commands: " + list + ". " +
         "Read-only inspection commands (grep/find/cat/wc/head/tail) are NOT verification; " +
         "inline interpreters (node -e, python -c) are blocked in delivery mode. " +
         "A read-only extraction pipeline ending in a recognized verifier " +
         "(e.g. tail -n +1 file | node --check -) is accepted.";
}

// ---- full verification ------------------------------------------------------

bool OnlyBroadVerificationTargets(const Argv& args, const std::vector<std::string_view>& broad) {
  for (const std::string& arg : args) {
    if (!IsPositional(arg)) continue;
    bool ok = std::any_of(broad.begin(), broad.end(),
                          [&](std::string_view b) { return base::EqualFold(arg, b); });
    if (!ok) return false;
  }
  return true;
}

bool FullGoVerification(const Argv& args) {
  if (args.size() < 2 || (args[0] != "test" && args[0] != "vet")) return false;
  bool whole = std::any_of(args.begin() + 1, args.end(),
                           [](const std::string& a) { return base::EqualFold(a, "./..."); });
  if (!whole) return false;
  if (args[0] == "vet") return true;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string lowered = ToLower(args[i]);
    std::string name = lowered;
    if (name.starts_with("-test.")) name = name.substr(6);
    name = OptionName(TrimLeadingDashes(name));
    if (In(name, {"run", "list", "skip", "bench"})) return false;
    if (name == "count" && lowered.ends_with("=0")) return false;
  }
  return true;
}

bool FullScriptVerification(const Argv& args) {
  if (args.empty()) return false;
  size_t skip = 1;
  if (args[0] == "run") {
    if (args.size() < 2) return false;
    skip = 2;
  }
  return NoPositional(Tail(args, skip));
}

bool FullNpxVerification(const Argv& args) {
  if (args.empty()) return false;
  std::optional<std::string> runner = NpxRunnerName(args[0]);
  if (!runner) return false;
  Argv rest = Tail(args, 1);
  if (*runner == "tsc") return TscSegmentIsVerification(rest) && NoPositional(rest);
  if (In(*runner, {"ava", "jest", "mocha", "eslint", "vitest", "prettier"})) {
    return OnlyBroadVerificationTargets(rest, {".", "./"});
  }
  return false;
}

bool BuildToolVerificationIsFull(const Argv& args) {
  bool any = false;
  for (const std::string& arg : args) {
    if (!IsPositional(arg)) continue;
    if (!In(ToLower(arg), {"test", "check", "verify"})) return false;
    any = true;
  }
  return any;
}

bool FullVerificationArgv(const Argv& argv) {
  if (!BashSegmentIsVerification(argv) || JudgeRun(argv, {}).Selected) return false;
  std::string program = ProgramName(argv[0]);
  Argv args = Tail(argv, 1);
  if (program == "go") return FullGoVerification(args);
  if (In(program, {"npm", "pnpm", "yarn", "bun"})) return FullScriptVerification(args);
  if (program == "npx") return FullNpxVerification(args);
  if (In(program, {"tsc", "golangci-lint"})) return NoPositional(args);
  if (program == "node") return !args.empty() && args[0] == "--test" && NoPositional(Tail(args, 1));
  if (program == "cargo") return !args.empty() && NoPositional(Tail(args, 1));
  if (In(program, {"swift", "dotnet"})) {
    return !args.empty() && args[0] == "test" && NoPositional(Tail(args, 1));
  }
  if (In(program, {"mvn", "mvnw", "gradle", "gradlew"})) return BuildToolVerificationIsFull(args);
  if (program == "mypy") return OnlyBroadVerificationTargets(args, {".", "./", "src", "src/"});
  if (In(program, {"pytest", "py.test"})) {
    return OnlyBroadVerificationTargets(args, {".", "./", "test", "test/", "tests", "tests/"});
  }
  if (In(program, {"python", "python3"})) {
    return args.size() >= 2 && args[0] == "-m" && NoPositional(Tail(args, 2));
  }
  if (In(program, {"make", "just"})) return args.size() == 1;
  if (In(program, {"gotestsum", "staticcheck"})) {
    return args.empty() || std::any_of(args.begin(), args.end(), [](const std::string& a) {
             return base::EqualFold(a, "./...");
           });
  }
  return false;
}

bool IsFullVerificationCommand(std::string_view command) {
  if (!BashCommandIsVerification(command)) return false;
  shellparse::MaskAnswer mask = shellparse::CanMaskEarlierFailure(command);
  if (!mask.Sure || mask.CanMask) return false;
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  if (!split) return false;
  for (const std::string& segment : split->Segments) {
    std::optional<std::string> normalized = NormalizedSegment(segment);
    if (!normalized) continue;
    std::optional<SegmentRun> run = SegmentRunOf(*normalized);
    if (run && SegmentRunIsVerification(*run) && !JudgeRun(run->Args, run->Environment).Selected &&
        FullVerificationArgv(run->Args)) {
      return true;
    }
  }
  return false;
}

bool RunBacksNamedCheck(std::string_view named, std::string_view executed) {
  std::optional<shellparse::TopLevelSplit> wanted = shellparse::SplitTopLevel(TrimSpace(named));
  if (!wanted) return true;
  std::vector<SegmentRun> checks;
  for (const std::string& segment : wanted->Segments) {
    std::optional<SegmentRun> run = SegmentRunOf(NormalizedSegment(segment).value_or(segment));
    if (!run) continue;
    // A named run that its own options or environment disqualify checks
    // nothing, recognised or not.
    if (JudgeRun(run->Args, run->Environment).Disqualified) return false;
    if (RecognisedVerifier(run->Args)) {
      if (!SegmentRunIsVerification(*run)) return false;
      checks.push_back(std::move(*run));
    }
  }
  if (checks.empty()) return true;
  if (!BashCommandIsVerification(executed)) return false;
  std::optional<shellparse::TopLevelSplit> ran = shellparse::SplitTopLevel(TrimSpace(executed));
  if (!ran) return false;
  std::vector<SegmentRun> runs;
  for (const std::string& segment : ran->Segments) {
    std::optional<SegmentRun> run = SegmentRunOf(NormalizedSegment(segment).value_or(segment));
    if (run && SegmentRunIsVerification(*run)) runs.push_back(std::move(*run));
  }
  auto backs = [](const SegmentRun& check, const SegmentRun& run) {
    if (ProgramName(check.Args[0]) != ProgramName(run.Args[0])) return false;
    for (size_t k = 1; k < check.Args.size(); ++k) {
      if (std::find(run.Args.begin() + 1, run.Args.end(), check.Args[k]) == run.Args.end()) {
        return false;
      }
    }
    // Options that pick some of the checks make a run of those only.
    const std::string& program = run.Args[0];
    for (size_t k = 1; k < run.Args.size(); ++k) {
      if (!JudgeRun({program, run.Args[k]}, {}).Selected) continue;
      if (std::find(check.Args.begin() + 1, check.Args.end(), run.Args[k]) == check.Args.end()) {
        return false;
      }
    }
    return !JudgeRun(run.Args, run.Environment).Selected || JudgeRun(check.Args, {}).Selected;
  };
  for (const SegmentRun& check : checks) {
    if (std::none_of(runs.begin(), runs.end(),
                     [&](const SegmentRun& run) { return backs(check, run); })) {
      return false;
    }
  }
  return true;
}

}  // namespace quillmar::evidence
