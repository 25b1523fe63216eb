// What the options and environment of a recognised check do to what its run
// proves, one table per tool: options and variables that keep the checks
// from running or hide their failures disqualify the run; options that pick
// some of the checks make it a run of those only. Where a setting could do
// either and the text does not say, the run is disqualified: a failure it
// might hide is never taken as one it would show.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/text.h"
#include "evidence/verification_internal.h"

namespace quillmar::evidence {

namespace {

enum class Bearing : uint8_t {
  kDisqualifies,  // the checks do not run, or their failure may not show
  kSelects,       // only some of the checks run
};

// One option of a tool, by its name without leading dashes: one letter in
// its case, a longer name lower-cased (compared without regard to case).
// MinAbbrev > 0: the tool also takes abbreviations of the long form down to
// that many characters (dashes not counted).
struct OptionRule {
  std::string_view Name;
  Bearing Effect;
  size_t MinAbbrev = 0;
};

struct ToolTable {
  std::span<const OptionRule> Options;
  // Letters of clustered short options ("-ni") that disqualify a run.
  std::string_view DisqualifyingLetters;
  // Variables that disqualify a run whatever their value; a name ending in
  // "*" covers every variable with that prefix.
  std::span<const std::string_view> Environment;
  // A variable whose value the tool reads as more of its options.
  std::string_view OptionsVariable;
  // Variables assigned on the tool's own command line (make X=y) may
  // override what its checks run.
  bool CommandLineAssignments = false;
  // One-letter options carry their value attached (-kexpr, -Dname).
  bool AttachedValues = false;
};

constexpr Bearing kD = Bearing::kDisqualifies;
constexpr Bearing kS = Bearing::kSelects;

// Every tool: help and version output run no check; the search path and
// preloaded libraries decide which program and code run at all.
constexpr OptionRule kCommonOptions[] = {{"help", kD}, {"h", kD}, {"version", kD}, {"?", kD}};
constexpr std::string_view kCommonEnvironment[] = {
    "PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "DYLD_*", "BASH_ENV", "ENV"};

constexpr OptionRule kGoOptions[] = {
    {"exec", kD},     {"toolexec", kD},  {"list", kD},      {"n", kD},          {"overlay", kD},
    {"c", kD},        {"o", kD},         {"run", kS},       {"skip", kS},       {"short", kS},
    {"test.run", kS}, {"test.skip", kS}, {"test.list", kD}, {"test.short", kS},
};
// Another toolchain than the one on the path runs the tests.
constexpr std::string_view kGoEnvironment[] = {"GOROOT", "GOTOOLCHAIN"};

constexpr OptionRule kMakeOptions[] = {
    {"just-print", kD, 4},
    {"dry-run", kD, 3},
    {"recon", kD, 3},
    {"ignore-errors", kD, 8},
    {"question", kD, 2},
    {"touch", kD, 2},
    {"file", kD, 3},
    {"makefile", kD, 3},
    {"environment-overrides", kD, 3},
    {"f", kD},
    {"directory", kS, 3},
    {"C", kS},
    {"what-if", kD, 3},
    {"assume-new", kD, 8},
};
constexpr std::string_view kMakeEnvironment[] = {"MAKEFILES", "MFLAGS", "GNUMAKEFLAGS"};

constexpr OptionRule kJustOptions[] = {
    {"dry-run", kD},   {"n", kD},       {"set", kD},  {"justfile", kD},
    {"f", kD},         {"list", kD},    {"l", kD},    {"show", kD},
    {"s", kD},         {"summary", kD}, {"dump", kD}, {"evaluate", kD},
    {"variables", kD}, {"choose", kD},  {"edit", kD}, {"working-directory", kS},
    {"d", kS},
};

// argparse takes any unambiguous prefix of a long option.
constexpr OptionRule kPytestOptions[] = {
    {"collect-only", kD, 2},
    {"co", kD},
    {"setup-only", kD, 7},
    {"setup-plan", kD, 7},
    {"fixtures", kD, 8},
    {"fixtures-per-test", kD, 9},
    {"funcargs", kD, 3},
    {"markers", kD, 4},
    {"override-ini", kD, 3},
    {"o", kD},
    {"config-file", kD, 3},
    {"c", kD},
    {"continue-on-collection-errors", kD, 3},
    {"pdb", kD, 3},
    {"trace", kD, 3},
    {"k", kS},
    {"m", kS},
    {"deselect", kS, 3},
    {"last-failed", kS, 6},
    {"lf", kS},
    {"stepwise", kS, 5},
    {"sw", kS},
    {"stepwise-skip", kS, 10},
    {"sw-skip", kS},
    {"ignore", kS, 6},
    {"ignore-glob", kS, 8},
};
constexpr std::string_view kPythonEnvironment[] = {"PYTEST_PLUGINS", "PYTHONPATH", "PYTHONHOME",
                                                   "PYTHONSTARTUP"};

constexpr OptionRule kUnittestOptions[] = {{"k", kS}};

constexpr OptionRule kCargoOptions[] = {
    {"no-run", kD},    {"config", kD},
    {"Z", kD},         {"list", kD},
    {"allow", kD},     {"A", kD},
    {"cap-lints", kD}, {"test", kS},
    {"lib", kS},       {"bins", kS},
    {"bin", kS},       {"examples", kS},
    {"example", kS},   {"tests", kS},
    {"benches", kS},   {"bench", kS},
    {"doc", kS},       {"package", kS},
    {"p", kS},         {"exclude", kS},
    {"ignored", kS},   {"include-ignored", kS},
    {"skip", kS},      {"exact", kS},
};
constexpr std::string_view kCargoEnvironment[] = {
    "CARGO_TARGET_*",          "CARGO_BUILD_RUSTC*", "RUSTC",      "RUSTC_WRAPPER",
    "RUSTC_WORKSPACE_WRAPPER", "CARGO_ALIAS_*",      "CARGO_HOME", "RUSTDOCFLAGS"};

// Package managers running a test script, and the JavaScript test runners
// whose options a script run passes on.
constexpr OptionRule kScriptOptions[] = {
    {"if-present", kD},
    {"ignore-scripts", kD},
    {"script-shell", kD},
    {"dry-run", kD},
    {"passwithnotests", kD},
    {"listtests", kD},
    {"watch", kD},
    {"watchall", kD},
    {"list", kD},
    {"t", kS},
    {"testnamepattern", kS},
    {"testpathpattern", kS},
    {"testpathpatterns", kS},
    {"testpathignorepatterns", kS},
    {"onlychanged", kS},
    {"changed", kS},
    {"changedsince", kS},
    {"findrelatedtests", kS},
    {"related", kS},
    {"selectprojects", kS},
    {"shard", kS},
    {"grep", kS},
    {"g", kS},
    {"fgrep", kS},
    {"project", kS},
    {"filter", kS},
    {"workspace", kS},
};
constexpr std::string_view kNodeEnvironment[] = {"NODE_OPTIONS", "NPM_CONFIG_*", "NODE_PATH",
                                                 "YARN_*", "BUN_CONFIG_*"};

constexpr OptionRule kMavenOptions[] = {
    {"fail-never", kD}, {"fn", kD},          {"v", kD},  {"projects", kS},
    {"pl", kS},         {"resume-from", kS}, {"rf", kS}, {"non-recursive", kS},
    {"n", kS},
};
constexpr std::string_view kMavenEnvironment[] = {"MAVEN_OPTS", "MAVEN_ARGS", "MAVEN_CONFIG",
                                                  "JAVA_TOOL_OPTIONS"};

constexpr OptionRule kGradleOptions[] = {
    {"exclude-task", kD}, {"x", kD},           {"dry-run", kD}, {"m", kD}, {"v", kD},
    {"tests", kS},        {"project-dir", kS}, {"p", kS},
};
constexpr std::string_view kGradleEnvironment[] = {"GRADLE_OPTS", "JAVA_OPTS", "JAVA_TOOL_OPTIONS",
                                                   "ORG_GRADLE_PROJECT_*"};

constexpr OptionRule kGolangciOptions[] = {
    {"issues-exit-code", kD},
    {"disable-all", kD},
    {"no-config", kD},
    {"config", kD},
    {"c", kD},
    {"new", kS},
    {"n", kS},
    {"new-from-rev", kS},
    {"new-from-patch", kS},
    {"new-from-merge-base", kS},
    {"whole-files", kS},
    {"enable-only", kS},
    {"tests", kS},
    {"skip-dirs", kS},
    {"skip-files", kS},
    {"exclude-dirs", kS},
    {"exclude-files", kS},
};

constexpr OptionRule kStaticcheckOptions[] = {
    {"checks", kD}, {"fail", kD}, {"explain", kD}, {"list-checks", kD}, {"tests", kS},
};

constexpr OptionRule kMypyOptions[] = {
    {"exclude", kS}, {"module", kS}, {"m", kS}, {"package", kS}, {"p", kS},
};

constexpr OptionRule kNodeTestOptions[] = {
    {"test-name-pattern", kS},
    {"test-skip-pattern", kS},
    {"test-only", kS},
};

constexpr OptionRule kSwiftOptions[] = {
    {"skip-build", kD},
    {"filter", kS},
    {"skip", kS},
};

constexpr OptionRule kDotnetOptions[] = {
    {"list-tests", kD},
    {"t", kD},
    {"no-build", kD},
    {"filter", kS},
};

constexpr OptionRule kTscOptions[] = {{"project", kS}, {"p", kS}};

const ToolTable* TableOf(std::string_view program) {
  static const ToolTable kGo{kGoOptions, "", kGoEnvironment, "GOFLAGS"};
  static const ToolTable kMake{kMakeOptions, "nqtiWe", kMakeEnvironment, "MAKEFLAGS", true, true};
  static const ToolTable kJust{kJustOptions, "", {}, "", true, true};
  static const ToolTable kPytest{kPytestOptions,   "",    kPythonEnvironment,
                                 "PYTEST_ADDOPTS", false, true};
  static const ToolTable kCargo{kCargoOptions, "", kCargoEnvironment, "", false, true};
  static const ToolTable kScripts{kScriptOptions, "", kNodeEnvironment, "", false, true};
  static const ToolTable kMaven{kMavenOptions, "", kMavenEnvironment, "", false, true};
  static const ToolTable kGradle{kGradleOptions, "", kGradleEnvironment, "", false, true};
  static const ToolTable kGolangci{kGolangciOptions, "", {}, "", false, true};
  static const ToolTable kStaticcheck{kStaticcheckOptions, "", {}, ""};
  static const ToolTable kMypy{kMypyOptions, "", kPythonEnvironment, "", false, true};
  static const ToolTable kNode{kNodeTestOptions, "", kNodeEnvironment, ""};
  static const ToolTable kSwift{kSwiftOptions, "", {}, ""};
  static const ToolTable kDotnet{kDotnetOptions, "", {}, ""};
  static const ToolTable kTsc{kTscOptions, "", kNodeEnvironment, ""};
  if (program == "go" || program == "gotestsum") return &kGo;
  if (program == "make") return &kMake;
  if (program == "just") return &kJust;
  if (program == "pytest" || program == "py.test") return &kPytest;
  if (program == "cargo") return &kCargo;
  if (program == "npm" || program == "pnpm" || program == "yarn" || program == "bun" ||
      program == "npx") {
    return &kScripts;
  }
  if (program == "mvn" || program == "mvnw") return &kMaven;
  if (program == "gradle" || program == "gradlew") return &kGradle;
  if (program == "golangci-lint") return &kGolangci;
  if (program == "staticcheck") return &kStaticcheck;
  if (program == "mypy") return &kMypy;
  if (program == "node") return &kNode;
  if (program == "swift") return &kSwift;
  if (program == "dotnet") return &kDotnet;
  if (program == "tsc") return &kTsc;
  return nullptr;
}

// The option's name: lower-cased, without its leading dashes and its value.
std::string_view BareName(std::string_view arg) {
  size_t dashes = 0;
  while (dashes < arg.size() && arg[dashes] == '-') ++dashes;
  std::string_view name = arg.substr(dashes);
  return name.substr(0, name.find('='));
}

bool RuleMatches(const OptionRule& rule, std::string_view arg, bool attached_values) {
  if (!arg.starts_with("-") || arg == "-" || arg == "--") return false;
  std::string_view name = BareName(arg);
  if (rule.Name.size() == 1) {
    if (name == rule.Name) return true;
    // -kexpr: a one-letter option with its value attached.
    return attached_values && !arg.starts_with("--") && arg.size() > 2 && arg[1] == rule.Name[0];
  }
  std::string lowered = base::ToLower(name);
  if (lowered == rule.Name) return true;
  return rule.MinAbbrev > 0 && arg.starts_with("--") && lowered.size() >= rule.MinAbbrev &&
         rule.Name.starts_with(lowered);
}

// Last path element (either separator), lower-cased.
std::string ProgramOf(std::string_view arg) {
  size_t cut = arg.find_last_of("/\\");
  if (cut != std::string_view::npos) arg = arg.substr(cut + 1);
  return base::ToLower(arg);
}

// Maven's -D properties that skip checks or ignore their failures (a value
// of "false" turns them off), and those that pick tests.
std::optional<Bearing> MavenProperty(std::string_view arg) {
  if (!arg.starts_with("-D")) return std::nullopt;
  std::string_view property = arg.substr(2);
  size_t eq = property.find('=');
  std::string_view name = property.substr(0, eq);
  std::string value =
      eq == std::string_view::npos ? "true" : base::ToLower(property.substr(eq + 1));
  if (name == "skipTests" || name == "maven.test.skip" || name == "maven.test.failure.ignore" ||
      name == "maven.test.error.ignore" || name == "testFailureIgnore" || name == "skip" ||
      name == "surefire.skip" || name == "surefire.testFailureIgnore") {
    if (value != "false") return Bearing::kDisqualifies;
    return std::nullopt;
  }
  if (name == "test" || name == "it.test" || name == "skipITs" || name == "groups" ||
      name == "excludedGroups") {
    return Bearing::kSelects;
  }
  return std::nullopt;
}

bool EnvironmentListed(std::string_view name, std::span<const std::string_view> list) {
  for (std::string_view entry : list) {
    if (entry.ends_with("*")) {
      std::string_view prefix = entry.substr(0, entry.size() - 1);
      if (name.size() >= prefix.size() && base::EqualFold(name.substr(0, prefix.size()), prefix)) {
        return true;
      }
    } else if (name == entry) {
      return true;
    }
  }
  return false;
}

void Judge(const ToolTable* table, std::string_view program, const Argv& args, RunJudgement& out) {
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    for (const OptionRule& rule : kCommonOptions) {
      if (RuleMatches(rule, arg, false)) out.Disqualified = true;
    }
    if (table == nullptr) continue;
    for (const OptionRule& rule : table->Options) {
      if (!RuleMatches(rule, arg, table->AttachedValues)) continue;
      (rule.Effect == Bearing::kDisqualifies ? out.Disqualified : out.Selected) = true;
    }
    if (!table->DisqualifyingLetters.empty() && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // Clusters of one-letter options; a letter that takes a value ends it.
      for (size_t i = 1; i < arg.size(); ++i) {
        char letter = arg[i];
        if (table->DisqualifyingLetters.find(letter) != std::string_view::npos) {
          out.Disqualified = true;
        }
        if (std::string_view("CfIjloW").find(letter) != std::string_view::npos) break;
      }
    }
    if (table->CommandLineAssignments && !arg.starts_with("-") &&
        arg.find('=') != std::string_view::npos) {
      out.Disqualified = true;
    }
    if (program == "mvn" || program == "mvnw") {
      if (std::optional<Bearing> bearing = MavenProperty(arg)) {
        (*bearing == Bearing::kDisqualifies ? out.Disqualified : out.Selected) = true;
      }
    }
  }
}

}  // namespace

RunJudgement JudgeRun(const Argv& argv, const std::vector<std::string>& environment) {
  RunJudgement out;
  if (argv.empty()) return out;
  std::string program = ProgramOf(argv[0]);
  // python -m pytest is pytest, python -m unittest takes -k.
  if ((program == "python" || program == "python3") && argv.size() >= 3 && argv[1] == "-m") {
    program = base::ToLower(argv[2]);
    if (program == "unittest") {
      RunJudgement unittest;
      for (size_t k = 3; k < argv.size(); ++k) {
        if (RuleMatches(kUnittestOptions[0], argv[k], true)) unittest.Selected = true;
        for (const OptionRule& rule : kCommonOptions) {
          if (RuleMatches(rule, argv[k], false)) unittest.Disqualified = true;
        }
      }
      out = unittest;
      program = "python";
    }
  }
  const ToolTable* table = TableOf(program);
  size_t first = ProgramOf(argv[0]) == program ? 1 : 3;
  Argv args(argv.begin() + static_cast<std::ptrdiff_t>(std::min(first, argv.size())), argv.end());
  Judge(table, program, args, out);
  // golangci-lint checks only in its "run" command.
  if (program == "golangci-lint" && (args.empty() || args[0] != "run")) out.Disqualified = true;
  // vitest list prints the tests without running them.
  if (program == "npx" && args.size() >= 2 && args[1] == "list" &&
      base::ToLower(args[0]).starts_with("vitest")) {
    out.Disqualified = true;
  }
  for (const std::string& variable : environment) {
    size_t eq = variable.find('=');
    std::string_view name = std::string_view(variable).substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(variable).substr(eq + 1);
    if (EnvironmentListed(name, kCommonEnvironment)) out.Disqualified = true;
    if (table == nullptr) continue;
    if (EnvironmentListed(name, table->Environment)) out.Disqualified = true;
    if (!table->OptionsVariable.empty() && name == table->OptionsVariable) {
      Argv words;
      for (std::string_view word : base::Fields(value)) words.emplace_back(word);
      // MAKEFLAGS may start with its letters without a dash.
      if (program == "make" && !words.empty() && !words[0].starts_with("-") &&
          words[0].find('=') == std::string::npos) {
        words[0] = "-" + words[0];
      }
      // Options given this way the text of the line does not show: a run
      // they change is judged as if they stood on it.
      Judge(table, program, words, out);
      if (program == "make") {
        for (const std::string& word : words) {
          if (!word.starts_with("-") && word.find('=') != std::string::npos)
            out.Disqualified = true;
        }
      }
    }
  }
  return out;
}

}  // namespace quillmar::evidence
