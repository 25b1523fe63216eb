// The options and operands that make a program run another program, write a
// file, change the host or work on another folder. A reader is only a reader
// when none of them is present, whatever else its arguments say; a grant of
// a program by its name alone does not reach them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shellsafe/rules.h"

namespace quillmar::shellsafe::detail {

namespace {

enum class Risk : uint8_t {
  kExecutes,         // runs a program or shell code named by the argument
  kWritesFile,       // writes a file in or outside the workspace
  kSetsHostState,    // changes the host (its name)
  kEvaluatesShell,   // bash evaluates an array subscript: $(...) inside it runs
  kLeavesWorkspace,  // works on another folder or its configuration: not for a
                     // grant of the program alone, though it may still read
};

// How an option is spelled on the command line.
enum class Form : uint8_t {
  // Short options ("-o") match wherever the letter stands in a cluster of
  // short options; long ones ("--output") match the option itself,
  // "--output=x" and every abbreviation the program accepts down to
  // min_abbrev characters; single-dash long names ("-exec", find's actions)
  // match exactly, up to a "=".
  kGetopt,
  // Go's flag package: one or two dashes, the exact name, "=value" or not.
  kGoFlag,
};

struct ReaderOption {
  std::string_view Command;
  std::string_view Option;
  Risk Effect;
  size_t MinAbbrev = 0;  // 0: no abbreviations
  Form Spelling = Form::kGetopt;
};

// Options read from each program's own manual page or --help text.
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
    // go build flags (go help build, go help vet): tools run in place of or
    // around the compiler and vet, flags handed to those tools, files written
    {"go", "toolexec", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "vettool", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "exec", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "compiler", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "gccgoflags", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "gcflags", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "asmflags", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "ldflags", Risk::kExecutes, 0, Form::kGoFlag},
    {"go", "pkgdir", Risk::kWritesFile, 0, Form::kGoFlag},
    {"go", "modfile", Risk::kWritesFile, 0, Form::kGoFlag},
    {"go", "debug-actiongraph", Risk::kWritesFile, 0, Form::kGoFlag},
    {"go", "debug-trace", Risk::kWritesFile, 0, Form::kGoFlag},
    {"go", "debug-runtime-trace", Risk::kWritesFile, 0, Form::kGoFlag},
    {"go", "C", Risk::kLeavesWorkspace, 0, Form::kGoFlag},
    // kubectl options (kubectl options): a kubeconfig may name an exec
    // credential plugin; caches and profiles are written
    {"kubectl", "--kubeconfig", Risk::kExecutes},
    {"kubectl", "--cache-dir", Risk::kWritesFile},
    {"kubectl", "--profile", Risk::kWritesFile},
    {"kubectl", "--profile-output", Risk::kWritesFile},
    // docker: a configuration folder names credential helpers; an ssh://
    // host runs ssh
    {"docker", "--config", Risk::kExecutes},
    {"docker", "-H", Risk::kExecutes},
    {"docker", "--host", Risk::kExecutes},
    // cargo: configuration may name runners and credential providers
    {"cargo", "--config", Risk::kExecutes},
    {"cargo", "-Z", Risk::kExecutes},
    {"cargo", "--manifest-path", Risk::kLeavesWorkspace},
    // npm configuration keys that name programs, configuration files or
    // folders it writes (npm help config); npm takes abbreviations
    {"npm", "--script-shell", Risk::kExecutes, 4},
    {"npm", "--userconfig", Risk::kExecutes, 4},
    {"npm", "--globalconfig", Risk::kExecutes, 4},
    {"npm", "--node-options", Risk::kExecutes, 4},
    {"npm", "--editor", Risk::kExecutes, 4},
    {"npm", "--browser", Risk::kExecutes, 4},
    {"npm", "--shell", Risk::kExecutes, 4},
    {"npm", "--git", Risk::kExecutes},
    {"npm", "--viewer", Risk::kExecutes, 4},
    {"npm", "--onload-script", Risk::kExecutes, 4},
    {"npm", "--init-module", Risk::kExecutes, 4},
    {"npm", "--prefix", Risk::kWritesFile, 4},
    {"npm", "--cache", Risk::kWritesFile},
    {"npm", "--logs-dir", Risk::kWritesFile, 4},
    // interpreters: modules and configuration loaded before the script
    {"node", "-r", Risk::kExecutes},
    {"node", "--require", Risk::kExecutes},
    {"node", "--import", Risk::kExecutes},
    {"node", "--loader", Risk::kExecutes},
    {"node", "--experimental-loader", Risk::kExecutes},
    {"node", "--env-file", Risk::kExecutes},
    {"node", "--env-file-if-exists", Risk::kExecutes},
    {"php", "-c", Risk::kExecutes},
    {"php", "-d", Risk::kExecutes},
    {"php", "-z", Risk::kExecutes},
    {"gawk", "-l", Risk::kExecutes},
    {"gawk", "--load", Risk::kExecutes, 4},
    {"gawk", "-i", Risk::kExecutes},
    {"gawk", "--include", Risk::kExecutes, 4},
    // shells: start-up files
    {"bash", "--rcfile", Risk::kExecutes},
    {"bash", "--init-file", Risk::kExecutes},
    // sed: a script file may hold commands that run or write
    {"sed", "-f", Risk::kExecutes},
    {"sed", "--file", Risk::kExecutes, 4},
    // make: other makefiles, text evaluated as a makefile, other folders
    {"make", "-f", Risk::kExecutes},
    {"make", "--file", Risk::kExecutes, 4},
    {"make", "--makefile", Risk::kExecutes, 4},
    {"make", "-E", Risk::kExecutes},
    {"make", "--eval", Risk::kExecutes, 3},
    {"make", "-C", Risk::kLeavesWorkspace},
    {"make", "--directory", Risk::kLeavesWorkspace, 3},
    {"make", "-I", Risk::kLeavesWorkspace},
    {"make", "--include-dir", Risk::kLeavesWorkspace, 3},
    // tar: programs for members, compression, checkpoints and remote files
    {"tar", "--to-command", Risk::kExecutes, 4},
    {"tar", "-I", Risk::kExecutes},
    {"tar", "--use-compress-program", Risk::kExecutes, 4},
    {"tar", "--checkpoint-action", Risk::kExecutes, 13},
    {"tar", "--rsh-command", Risk::kExecutes, 4},
    {"tar", "-F", Risk::kExecutes},
    {"tar", "--info-script", Risk::kExecutes, 4},
    {"tar", "--new-volume-script", Risk::kExecutes, 4},
    // ssh: options and configuration files that name local commands
    {"ssh", "-o", Risk::kExecutes},
    {"ssh", "-F", Risk::kExecutes},
    // rsync: the remote shell and the program run at the other end
    {"rsync", "-e", Risk::kExecutes},
    {"rsync", "--rsh", Risk::kExecutes, 4},
    {"rsync", "--rsync-path", Risk::kExecutes, 4},
};

bool IsShortCluster(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-';
}

bool OptionMatches(const ReaderOption& option, std::string_view arg) {
  std::string_view name = option.Option;
  if (option.Spelling == Form::kGoFlag) {
    std::string_view given = CutAtEquals(arg);
    if (!given.starts_with("-")) return false;
    given.remove_prefix(given.starts_with("--") ? 2 : 1);
    return given == name;
  }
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
    case Risk::kLeavesWorkspace:
      break;
  }
  return UnknownEffect(command, "command effects are not statically known");
}

// Options of uniq whose value is the next word when not attached.
bool UniqOptionTakesValue(std::string_view arg) {
  if (arg == "-f" || arg == "-s" || arg == "-w") return true;
  return arg == "--skip-fields" || arg == "--skip-chars" || arg == "--check-chars";
}

// uniq [INPUT [OUTPUT]]: the position of a second operand, a file it writes.
std::optional<size_t> UniqOutputOperand(Args args) {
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
    if (++operands == 2) return k;
  }
  return std::nullopt;
}

// hostname NAME sets the name; options alone only print.
std::optional<size_t> HostnameOperand(Args args) {
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k].empty() || args[k][0] != '-') return k;
  }
  return std::nullopt;
}

// The words of args (by position) that make the program run something,
// write or change the host, with what each does.
void RiskyWords(std::string_view name, Args args, std::vector<std::pair<size_t, Risk>>& out) {
  for (size_t k = 0; k < args.size(); ++k) {
    for (const ReaderOption& option : kReaderOptions) {
      if (option.Command == name && OptionMatches(option, args[k])) {
        out.emplace_back(k, option.Effect);
        break;
      }
    }
  }
  // printf -v NAME assigns, subscript included; only its first word may be
  // an option.
  if (name == "printf" && !args.empty() && args[0].starts_with("-v")) {
    out.emplace_back(0, Risk::kEvaluatesShell);
  }
  // less runs a "+command" at start, and its commands include "!" (a shell).
  if (name == "less") {
    for (size_t k = 0; k < args.size(); ++k) {
      if (args[k].starts_with("+")) out.emplace_back(k, Risk::kExecutes);
    }
  }
  if (name == "uniq") {
    if (std::optional<size_t> k = UniqOutputOperand(args)) out.emplace_back(*k, Risk::kWritesFile);
  }
  if (name == "hostname") {
    if (std::optional<size_t> k = HostnameOperand(args)) out.emplace_back(*k, Risk::kSetsHostState);
  }
}

}  // namespace

std::optional<CommandEffect> ReaderOptionEffect(std::string_view name, Args args) {
  std::vector<std::pair<size_t, Risk>> risky;
  RiskyWords(name, args, risky);
  // Table options first, then the operand rules.
  for (const auto& word : risky) {
    if (word.second != Risk::kLeavesWorkspace) return EffectOf(name, word.second);
  }
  return std::nullopt;
}

void OptionEscalations(std::string_view name, Args args, size_t offset, std::vector<size_t>& out) {
  std::vector<std::pair<size_t, Risk>> risky;
  RiskyWords(name, args, risky);
  for (const auto& word : risky) out.push_back(offset + word.first);
}

}  // namespace quillmar::shellsafe::detail
