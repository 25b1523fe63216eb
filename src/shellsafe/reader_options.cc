// The options and operands that turn a command of the read-only table into
// one that runs another program or writes a file. A reader is only a reader
// when none of them is present, whatever else its arguments say.

#include <optional>
#include <string>
#include <string_view>

#include "shellsafe/rules.h"

namespace quillmar::shellsafe::detail {

namespace {

enum class Risk : uint8_t {
  kExecutes,        // runs a program or shell code named by the argument
  kWritesFile,      // writes a file in or outside the workspace
  kSetsHostState,   // changes the host (its name)
  kEvaluatesShell,  // bash evaluates an array subscript: $(...) inside it runs
};

// One option of a reader. Short options ("-o") match wherever the letter
// stands in a cluster of short options; long ones ("--output") match the
// option itself, "--output=x" and every abbreviation the program accepts
// down to min_abbrev characters; single-dash long names ("-exec", find's
// actions) match exactly, up to a "=".
struct ReaderOption {
  std::string_view Command;
  std::string_view Option;
  Risk Effect;
  size_t MinAbbrev = 0;  // 0: no abbreviations
};

constexpr ReaderOption kReaderOptions[] = {
    // find's actions
    {"find", "-exec", Risk::kExecutes},
    {"find", "-execdir", Risk::kExecutes},
    {"find", "-ok", Risk::kExecutes},
    {"find", "-okdir", Risk::kExecutes},
    {"find", "-delete", Risk::kWritesFile},
    {"find", "-fls", Risk::kWritesFile},
    {"find", "-fprint", Risk::kWritesFile},
    {"find", "-fprint0", Risk::kWritesFile},
    {"find", "-fprintf", Risk::kWritesFile},
    // sort
    {"sort", "-o", Risk::kWritesFile},
    {"sort", "--output", Risk::kWritesFile, 3},
    {"sort", "--compress-program", Risk::kExecutes, 4},
    // ripgrep takes no abbreviations
    {"rg", "--pre", Risk::kExecutes},
    {"rg", "--hostname-bin", Risk::kExecutes},
    // less: log files, key files that may set an input preprocessor
    {"less", "-o", Risk::kWritesFile},
    {"less", "-O", Risk::kWritesFile},
    {"less", "--log-file", Risk::kWritesFile, 5},
    {"less", "--LOG-FILE", Risk::kWritesFile, 5},
    {"less", "-k", Risk::kExecutes},
    {"less", "--lesskey-file", Risk::kExecutes, 7},
    {"less", "--lesskey-src", Risk::kExecutes, 7},
    {"less", "--lesskey-content", Risk::kExecutes, 7},
    // man: pagers, browsers, viewers and configuration that names programs
    {"man", "-P", Risk::kExecutes},
    {"man", "--pager", Risk::kExecutes, 5},
    {"man", "-H", Risk::kExecutes},
    {"man", "--html", Risk::kExecutes, 4},
    {"man", "-X", Risk::kExecutes},
    {"man", "--gxditview", Risk::kExecutes, 4},
    {"man", "-C", Risk::kExecutes},
    {"man", "--config-file", Risk::kExecutes, 4},
    // info
    {"info", "-o", Risk::kWritesFile},
    {"info", "--output", Risk::kWritesFile, 3},
    {"info", "--dribble", Risk::kWritesFile, 4},
    // file compiles a magic file into the current folder
    {"file", "-C", Risk::kWritesFile},
    {"file", "--compile", Risk::kWritesFile, 4},
    // hostname sets the name from a file or the boot default
    {"hostname", "-F", Risk::kSetsHostState},
    {"hostname", "--file", Risk::kSetsHostState, 4},
    {"hostname", "-b", Risk::kSetsHostState},
    {"hostname", "--boot", Risk::kSetsHostState, 3},
    // test and [ look a variable up by name, subscript included
    {"test", "-v", Risk::kEvaluatesShell},
    {"test", "-R", Risk::kEvaluatesShell},
    {"[", "-v", Risk::kEvaluatesShell},
    {"[", "-R", Risk::kEvaluatesShell},
};

bool IsShortCluster(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-';
}

bool OptionMatches(const ReaderOption& option, std::string_view arg) {
  std::string_view name = option.Option;
  if (name.starts_with("--")) {
    std::string_view given = CutAtEquals(arg);
    if (!given.starts_with("--")) return false;
    if (given == name) return true;
    return option.MinAbbrev > 0 && given.size() >= option.MinAbbrev && name.starts_with(given);
  }
  if (name.size() == 2) {
    // test and [ take their operators as whole words.
    if (option.Command == "test" || option.Command == "[") return arg == name;
    return IsShortCluster(arg) && arg.find(name[1], 1) != std::string_view::npos;
  }
  return CutAtEquals(arg) == name;
}

CommandEffect EffectOf(std::string_view command, Risk risk) {
  switch (risk) {
    case Risk::kExecutes:
      return UnknownCodeEffect(
          command, command == "find" ? "executes a nested command" : "may execute another program");
    case Risk::kWritesFile:
      return KnownWriter(command, kMutationWorkspace,
                         command == "find" ? "writes filesystem state" : "writes command output");
    case Risk::kSetsHostState:
      return KnownWriter(command, kMutationHostState, "sets the host name");
    case Risk::kEvaluatesShell:
      return UnknownCodeEffect(command, "evaluates a variable subscript");
  }
  return UnknownEffect(command, "command effects are not statically known");
}

// Options of uniq whose value is the next word when not attached.
bool UniqOptionTakesValue(std::string_view arg) {
  if (arg == "-f" || arg == "-s" || arg == "-w") return true;
  return arg == "--skip-fields" || arg == "--skip-chars" || arg == "--check-chars";
}

// uniq [INPUT [OUTPUT]]: a second operand is a file it writes.
bool UniqWritesOutput(Args args) {
  int operands = 0;
  bool options_done = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (UniqOptionTakesValue(arg)) ++k;
      continue;
    }
    ++operands;
  }
  return operands >= 2;
}

// hostname NAME sets the name; options alone only print.
bool HostnameSetsName(Args args) {
  for (const std::string& arg : args) {
    if (arg.empty() || arg[0] != '-') return true;
  }
  return false;
}

}  // namespace

std::optional<CommandEffect> ReaderOptionEffect(std::string_view name, Args args) {
  for (const std::string& arg : args) {
    for (const ReaderOption& option : kReaderOptions) {
      if (option.Command == name && OptionMatches(option, arg)) {
        return EffectOf(name, option.Effect);
      }
    }
  }
  // printf -v NAME assigns, subscript included; only its first word may be
  // an option.
  if (name == "printf" && !args.empty() && args[0].starts_with("-v")) {
    return EffectOf(name, Risk::kEvaluatesShell);
  }
  // less runs a "+command" at start, and its commands include "!" (a shell).
  if (name == "less") {
    for (const std::string& arg : args) {
      if (arg.starts_with("+")) return EffectOf(name, Risk::kExecutes);
    }
  }
  if (name == "uniq" && UniqWritesOutput(args)) return EffectOf(name, Risk::kWritesFile);
  if (name == "hostname" && HostnameSetsName(args)) return EffectOf(name, Risk::kSetsHostState);
  return std::nullopt;
}

}  // namespace quillmar::shellsafe::detail
