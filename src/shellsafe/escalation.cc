// The words that take a program beyond its ordinary work: running another
// program, loading configuration from elsewhere, writing outside the
// workspace. A rule that grants a program by its leading words must name
// them to reach a command that holds them.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/one_of.h"
#include "shellsafe/rules.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {

namespace detail {

namespace {

using base::OneOf;

// git --list-cmds=builtins (git 2.39), less the commands that run other
// programs, serve other repositories or change the host's scheduler and
// credential stores, plus the scripted porcelain whose ordinary forms only
// touch the repository. Anything else is an alias or a git-* program on
// the PATH: another program.
bool IsOrdinaryGitCommand(std::string_view sub) {
  // Each name with a space before and after it.
  static constexpr std::string_view kCommands =
      " "
      "add am annotate apply archive bisect blame branch bugreport bundle cat-file check-attr "
      "check-ignore check-mailmap check-ref-format checkout checkout-index cherry cherry-pick "
      "clean clone column commit commit-graph commit-tree config count-objects describe diagnose "
      "diff diff-files diff-index diff-tree fast-export fast-import fetch fetch-pack "
      "fmt-merge-msg for-each-ref format-patch fsck fsck-objects gc get-tar-commit-id grep "
      "hash-object help index-pack init init-db interpret-trailers log ls-files ls-remote ls-tree "
      "mailinfo mailsplit merge merge-base merge-file merge-index merge-ours merge-recursive "
      "merge-recursive-ours merge-recursive-theirs merge-subtree merge-tree mktag mktree "
      "multi-pack-index mv name-rev notes pack-objects pack-redundant pack-refs patch-id pickaxe "
      "prune prune-packed pull push range-diff read-tree rebase reflog remote repack replace "
      "rerere reset restore rev-list rev-parse revert rm send-pack shortlog show show-branch "
      "show-index show-ref sparse-checkout stage stash status stripspace submodule switch "
      "symbolic-ref tag unpack-file unpack-objects update-index update-ref update-server-info var "
      "verify-commit verify-pack verify-tag version whatchanged worktree write-tree ";
  if (sub.empty() || sub.find(' ') != std::string_view::npos) return false;
  size_t at = kCommands.find(sub);
  while (at != std::string_view::npos) {
    if (kCommands[at - 1] == ' ' && kCommands[at + sub.size()] == ' ') return true;
    at = kCommands.find(sub, at + 1);
  }
  return false;
}

// Merge strategies git carries itself; any other name runs git-merge-NAME.
bool IsBuiltinStrategy(std::string_view name) {
  return OneOf(name, {"ort", "recursive", "resolve", "octopus", "ours", "subtree"});
}

// A short option letter of git's parse-options: a word "-x", "-xVALUE" or
// a cluster of flags ending in x.
bool GitShort(std::string_view arg, char letter) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] == letter;
}

void GitSubcommandEscalations(std::string_view sub, Args rest, size_t offset,
                              std::vector<size_t>& out) {
  for (size_t k = 0; k < rest.size(); ++k) {
    std::string_view arg = rest[k];
    std::string_view key = CutAtEquals(arg);
    // ext:: remotes run the command they name.
    if (base::AsciiLower(arg.substr(0, 5)) == "ext::") {
      out.push_back(offset + k);
      continue;
    }
    bool hit = false;
    if (OneOf(sub, {"log", "show", "diff", "whatchanged", "reflog", "shortlog", "rev-list",
                    "diff-tree", "diff-index", "diff-files", "range-diff", "format-patch"})) {
      hit = OneOf(key, {"--output", "--ext-diff"}) ||
            (sub == "format-patch" && (key == "--output-directory" || GitShort(arg, 'o')));
    } else if (sub == "grep") {
      hit = ShortOptionContains(arg, 'O') ||
            (key.size() >= 4 && std::string_view("--open-files-in-pager").starts_with(key));
    } else if (sub == "clone") {
      hit = OneOf(key, {"--upload-pack", "--template", "--config", "--separate-git-dir"}) ||
            GitShort(arg, 'u') || GitShort(arg, 'c');
    } else if (sub == "init" || sub == "init-db") {
      hit = OneOf(key, {"--template", "--separate-git-dir"});
    } else if (OneOf(sub, {"fetch", "pull", "ls-remote", "fetch-pack"})) {
      hit = OneOf(key, {"--upload-pack", "--exec"}) || (sub == "ls-remote" && GitShort(arg, 'u'));
    } else if (sub == "push" || sub == "send-pack") {
      hit = OneOf(key, {"--receive-pack", "--exec"});
    } else if (sub == "archive") {
      hit = OneOf(key, {"--exec", "--remote", "--output"}) || GitShort(arg, 'o');
    } else if (sub == "help") {
      hit = OneOf(key, {"--web", "--info", "--man"}) || GitShort(arg, 'w') || GitShort(arg, 'i') ||
            GitShort(arg, 'm');
    } else if (sub == "bisect") {
      hit = arg == "run";
    } else if (sub == "submodule") {
      hit = arg == "foreach";
    }
    if (sub == "rebase") hit = hit || key == "--exec" || GitShort(arg, 'x');
    if (OneOf(sub, {"merge", "pull", "rebase", "cherry-pick", "revert"})) {
      std::string_view strategy;
      if (key == "--strategy") {
        strategy = key.size() < arg.size() ? arg.substr(key.size() + 1)
                   : k + 1 < rest.size()   ? std::string_view(rest[k + 1])
                                           : std::string_view();
      } else if (GitShort(arg, 's') && arg.size() > 2) {
        strategy = arg.substr(2);
      } else if (arg == "-s" && k + 1 < rest.size()) {
        strategy = rest[k + 1];
      }
      if (!strategy.empty() && !IsBuiltinStrategy(strategy)) hit = true;
    }
    if (hit) out.push_back(offset + k);
  }
}

}  // namespace

void GitEscalations(Args args, size_t offset, std::vector<size_t>& out) {
  size_t k = 0;
  while (k < args.size() && args[k].starts_with("-")) {
    std::string_view arg = args[k];
    std::string_view key = CutAtEquals(arg);
    bool attached = key.size() < arg.size();
    if (arg == "-c" || arg == "-C" || OneOf(key, {"--config-env", "--git-dir", "--work-tree"})) {
      // Configuration given inline or taken from another repository or
      // folder, whose settings may name programs.
      out.push_back(offset + k);
      k += attached ? 1 : 2;
      continue;
    }
    if (key == "--exec-path" && attached) {
      out.push_back(offset + k);  // git's own programs taken from elsewhere
    } else if (arg.starts_with("-c") && arg.size() > 2) {
      out.push_back(offset + k);
    } else if ((key == "--namespace" || key == "--super-prefix") && !attached) {
      ++k;
    }
    ++k;
  }
  if (k >= args.size()) return;
  const std::string& sub = args[k];
  if (!IsOrdinaryGitCommand(sub)) {
    out.push_back(offset + k);
    return;
  }
  Args rest = args.subspan(k + 1);
  if (sub == "config" && !ClassifyGit(args.subspan(k)).IsPermissionReader()) {
    // Settings written here may name programs that later commands run.
    out.push_back(offset + k);
  }
  GitSubcommandEscalations(sub, rest, offset + k + 1, out);
}

namespace {

// Programs that run their operands as another program, with options of
// their own in front: the first operand starts the command they run.
bool RunsOperandAsProgram(std::string_view name) {
  return OneOf(
      name, {"taskset", "chrt",      "numactl",          "strace",      "ltrace",       "unshare",
             "nsenter", "firejail",  "fakeroot",         "valgrind",    "systemd-run",  "catchsegv",
             "bwrap",   "proot",     "torsocks",         "proxychains", "proxychains4", "nsjail",
             "pkexec",  "sg",        "dbus-run-session", "xvfb-run",    "ssh-agent",    "parallel",
             "entr",    "watchexec", "script",           "gdb",         "perf",         "unbuffer",
             "npx",     "faketime",  "cpulimit",         "trickle",     "prlimit",      "setpriv",
             "capsh",   "daemonize", "start-stop-daemon"});
}

std::optional<size_t> FirstOperand(Args args) {
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--") return k + 1 < args.size() ? std::optional<size_t>(k + 1) : std::nullopt;
    if (!args[k].starts_with("-")) return k;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace detail

std::vector<size_t> EscalatingWords(const std::vector<std::string>& argv) {
  using detail::Args;
  std::vector<size_t> out;
  if (argv.empty()) return out;
  std::string name = NormalizedCommandName(argv[0]);
  Args args(argv.data() + 1, argv.size() - 1);
  if (name == "git") {
    detail::GitEscalations(args, 1, out);
    return out;
  }
  std::string_view rows = name;
  if (name == "awk") rows = "gawk";
  if (name == "sh" || name == "dash" || name == "zsh" || name == "ksh") rows = "bash";
  if (name == "nodejs" || name == "bun") rows = "node";
  if (name == "gmake") rows = "make";
  detail::OptionEscalations(rows, args, 1, out);
  if (name == "sed") {
    detail::SedScriptUse use = detail::SedUse(args);
    if (use.Runs || use.Writes) {
      // The script's place is not kept; the command's last word bounds it.
      out.push_back(argv.size() - 1);
    }
  }
  if (name == "npm" && !args.empty() &&
      detail::OneOf(args[0], {"exec", "x", "explore", "edit", "config", "c", "set"})) {
    // Runs a package's program or a shell, opens an editor, or writes the
    // user's configuration.
    out.push_back(1);
  }
  if (name == "cargo" && !args.empty() && args[0] == "install") out.push_back(1);
  if (name == "go" && !args.empty() && args[0] == "env") {
    for (size_t k = 1; k < args.size(); ++k) {
      if (detail::OneOf(detail::CutAtEquals(args[k]), {"-w", "-u"})) out.push_back(1 + k);
    }
  }
  if (detail::RunsOperandAsProgram(name)) {
    if (std::optional<size_t> k = detail::FirstOperand(args)) out.push_back(1 + *k);
  }
  return out;
}

}  // namespace quillmar::shellsafe
