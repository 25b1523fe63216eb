// Rules for the commands that are readers or writers depending on their
// subcommand and options: git, date, go, npm and cargo. Each takes the
// arguments after the command name (static strings) and returns the effect.

#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/one_of.h"
#include "shellsafe/rules.h"

namespace quillmar::shellsafe::detail {

namespace {

constexpr uint8_t kW = kMutationWorkspace;
constexpr uint8_t kM = kMutationRepoMetadata;
constexpr uint8_t kH = kMutationHostState;
constexpr uint8_t kX = kMutationExternalState;

using base::OneOf;

bool HasEquals(std::string_view arg) { return arg.find('=') != std::string_view::npos; }

CommandEffect WithNetwork(CommandEffect effect) {
  effect.UsesNetwork = true;
  return effect;
}

// ---- git ----

// -C and --work-tree only move where git looks; a git directory named on
// the command line brings its own configuration, which may name programs.
Args SkipGitGlobalArgs(Args args) {
  while (args.size() >= 2 && OneOf(args[0], {"-C", "--work-tree"})) {
    args = args.subspan(2);
  }
  return args;
}

bool AllEffectArgs(Args args, std::initializer_list<std::string_view> values) {
  for (const std::string& arg : args) {
    if (!OneOf(CutAtEquals(arg), values)) return false;
  }
  return true;
}

bool BranchMutationArg(std::string_view arg) {
  return OneOf(CutAtEquals(arg),
               {"-d", "-D", "--delete", "--no-delete", "-m", "-M", "--move", "--no-move", "-c",
                "-C", "--copy", "--no-copy", "-f", "--force", "--no-force", "-t", "--track",
                "--no-track", "-u", "--set-upstream-to", "--unset-upstream", "--edit-description",
                "--create-reflog", "--recurse-submodules"});
}

bool BranchValueOption(std::string_view arg) {
  return OneOf(CutAtEquals(arg), {"--contains", "--no-contains", "--merged", "--no-merged",
                                  "--points-at", "--sort", "--format", "--color", "--column",
                                  "--abbrev"});
}

bool HasListArg(Args args) {
  for (const std::string& arg : args) {
    if (OneOf(CutAtEquals(arg), {"-l", "--list"})) return true;
  }
  return false;
}

CommandEffect ClassifyGitBranch(Args args) {
  const char* family = "git branch";
  for (const std::string& arg : args) {
    if (BranchMutationArg(arg)) return KnownWriter(family, kM, "updates branch refs or configuration");
  }
  bool positional = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (OneOf(arg, {"-l", "--list", "--all", "-a", "--remotes", "-r", "--show-current", "-v",
                    "-vv", "--verbose", "-q", "--quiet", "-i", "--ignore-case", "--omit-empty",
                    "--no-omit-empty"})) {
      continue;
    }
    if (BranchValueOption(arg)) {
      if (!HasEquals(arg)) {
        if (k + 1 >= args.size()) return UnknownEffect(family, "missing branch filter value");
        ++k;
      }
      continue;
    }
    if (arg.starts_with("-")) return UnknownEffect(family, "unknown branch option");
    positional = true;
  }
  if (positional && !HasListArg(args)) {
    return KnownWriter(family, kM, "creates or resets a branch ref");
  }
  return PlainReader(family);
}

bool TagMutationArg(std::string_view arg) {
  return OneOf(CutAtEquals(arg), {"-d", "--delete", "-a", "--annotate", "-s", "--sign", "-u",
                                  "--local-user", "-f", "--force", "-m", "--message", "-F",
                                  "--file", "-e", "--edit", "--trailer", "--cleanup",
                                  "--create-reflog"});
}

bool TagFlagOption(std::string_view arg) {
  return OneOf(CutAtEquals(arg), {"--contains", "--no-contains", "--merged", "--no-merged",
                                  "--points-at", "--sort", "--format", "--column", "--no-column",
                                  "--color", "--no-color", "--omit-empty", "--no-omit-empty"});
}

bool TagOptionConsumesNext(std::string_view arg) {
  return OneOf(arg, {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at",
                     "--sort", "--format"});
}

CommandEffect ClassifyGitTag(Args args) {
  const char* family = "git tag";
  bool verify = false;
  bool positional = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (TagMutationArg(arg)) return KnownWriter(family, kM, "updates tag refs");
    if (arg == "-l" || arg == "--list") continue;
    if (arg == "-v" || arg == "--verify") {
      verify = true;
      continue;
    }
    if (arg == "-i" || arg == "--ignore-case" || arg.starts_with("-n") || TagFlagOption(arg)) {
      if (!HasEquals(arg) && TagOptionConsumesNext(arg)) {
        if (k + 1 >= args.size()) return UnknownEffect(family, "missing tag filter value");
        ++k;
      }
      continue;
    }
    if (arg.starts_with("-")) return UnknownEffect(family, "unknown tag option");
    positional = true;
  }
  if (verify) {
    if (!positional) return UnknownEffect(family, "missing tag verification operand");
    CommandEffect effect;
    effect.Certainty = kCertaintyKnown;
    effect.ExecutesCode = true;
    effect.Family = family;
    effect.Reason = "tag verification may execute a signature helper";
    return effect;
  }
  if (positional && !HasListArg(args)) return KnownWriter(family, kM, "creates a tag ref");
  return PlainReader(family);
}

CommandEffect ClassifyGitRemote(Args args) {
  const char* family = "git remote";
  if (args.empty() || AllEffectArgs(args, {"-v", "--verbose"})) return PlainReader(family);
  std::string first = base::AsciiLower(args[0]);
  if (first == "get-url") return PlainReader(family);
  if (OneOf(first, {"add", "remove", "rm", "rename", "set-url", "prune", "update"})) {
    return KnownWriter(family, kM, "updates remote configuration or refs");
  }
  return UnknownEffect(family, "remote operation is not a proven local reader");
}

bool ConfigReadAction(std::string_view lowered) {
  return OneOf(lowered, {"get", "get-all", "get-regexp", "get-urlmatch", "list", "--get",
                         "--get-all", "--get-regexp", "--get-urlmatch", "--list", "--get-color",
                         "--get-colorbool"});
}

bool ConfigOptionConsumesNext(std::string_view lowered) {
  return OneOf(lowered, {"--file", "-f", "--blob", "--type", "--default", "--fixed-value"});
}

bool ContainsConfigReadAction(Args args) {
  for (const std::string& arg : args) {
    if (ConfigReadAction(base::AsciiLower(arg))) return true;
  }
  return false;
}

CommandEffect ClassifyGitConfig(Args args) {
  const char* family = "git config";
  bool host_wide = false;
  for (const std::string& arg : args) {
    if (OneOf(CutAtEquals(arg), {"--global", "--system"})) host_wide = true;
  }
  uint8_t bit = host_wide ? kH : kM;
  for (const std::string& arg : args) {
    std::string action = base::AsciiLower(CutAtEquals(arg));
    if (action == "--edit" || action == "-e") {
      return KnownWriter(family, bit, "opens an editor that can write git configuration");
    }
    if (OneOf(action, {"set", "unset", "unset-all", "add", "replace-all", "rename-section",
                       "remove-section", "--unset", "--unset-all", "--add", "--replace-all",
                       "--rename-section", "--remove-section"})) {
      return KnownWriter(family, bit, "updates git configuration");
    }
  }
  int operands = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string lowered = base::AsciiLower(args[k]);
    if (ConfigOptionConsumesNext(lowered)) {
      ++k;
      continue;
    }
    if (lowered.starts_with("-") || ConfigReadAction(lowered)) continue;
    ++operands;
  }
  if (operands >= 2 && !ContainsConfigReadAction(args)) {
    return KnownWriter(family, bit, "updates git configuration");
  }
  return PlainReader(family);
}

CommandEffect ClassifyGitWorktree(Args args) {
  const char* family = "git worktree";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "list") return PlainReader(family);
  if (OneOf(first, {"add", "remove", "move", "prune"})) {
    return KnownWriter(family, kW | kM, "updates worktrees");
  }
  if (OneOf(first, {"lock", "unlock", "repair"})) {
    return KnownWriter(family, kM, "updates worktree metadata");
  }
  return UnknownEffect(family, "worktree operation is not a proven reader");
}

CommandEffect ClassifyGitStash(Args args) {
  const char* family = "git stash";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "list" || first == "show") return PlainReader(family);
  if (OneOf(first, {"push", "save", "pop", "apply", "drop", "clear", "branch", "store", "create"})) {
    return KnownWriter(family, kW | kM, "updates stash or working tree state");
  }
  return UnknownEffect(family, "stash operation is not a proven reader");
}

CommandEffect ClassifyGitClean(Args args) {
  bool dry_run = false;
  bool force = false;
  for (const std::string& arg : args) {
    if (arg == "--dry-run" || ShortOptionContains(arg, 'n')) dry_run = true;
    if (arg == "--force" || ShortOptionContains(arg, 'f')) force = true;
  }
  if (dry_run && !force) return PlainReader("git clean");
  return KnownWriter("git clean", kW, "removes untracked workspace content");
}

CommandEffect ClassifyGitSubmodule(Args args) {
  const char* family = "git submodule";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "status" || first == "summary") return PlainReader(family);
  if (OneOf(first, {"add", "init", "update", "deinit", "sync", "set-url", "set-branch", "foreach",
                    "absorbgitdirs"})) {
    return KnownWriter(family, kW | kM, "updates submodule state");
  }
  return UnknownEffect(family, "submodule operation is not a proven reader");
}

CommandEffect ClassifyGitCommit(Args args) {
  const char* family = "git commit";
  bool message_seen = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (arg == "-q" || arg == "--quiet") continue;
    if (arg == "-m" || arg == "--message") {
      if (k + 1 >= args.size()) return KnownWriter(family, kW | kM, "ambiguous commit form");
      ++k;
      message_seen = true;
      continue;
    }
    if (arg.starts_with("--message=")) {
      message_seen = true;
      continue;
    }
    return KnownWriter(family, kW | kM, "commit form may include workspace content");
  }
  if (message_seen) return KnownWriter(family, kM, "creates a commit and moves refs");
  return KnownWriter(family, kW | kM, "ambiguous commit form");
}

}  // namespace

CommandEffect ClassifyGit(Args args) {
  args = SkipGitGlobalArgs(args);
  if (args.empty()) return UnknownEffect("git", "missing git subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "git " + sub;
  // log, diff and show, and the commands that share their options:
  // whatchanged, reflog, shortlog and rev-list write --output too.
  bool log_family = sub == "log" || sub == "diff" || sub == "show";
  if (OneOf(sub, {"whatchanged", "reflog", "shortlog", "rev-list"}) &&
      HasEffectArg(rest, {"--output"})) {
    return KnownWriter(family, kW, "writes command output");
  }
  if (OneOf(sub, {"whatchanged", "reflog", "shortlog"}) && HasEffectArg(rest, {"--ext-diff"})) {
    return UnknownCodeEffect(family, "may execute an external diff helper");
  }
  if (log_family) {
    if (HasOutputArg(rest)) return KnownWriter(family, kW, "writes command output");
    if (HasEffectArg(rest, {"--ext-diff", "--textconv"})) {
      return UnknownCodeEffect(family, "may execute an external diff helper");
    }
    return PlainReader(family);
  }
  if (sub == "grep") {
    for (const std::string& arg : rest) {
      // -O<pager> and --open-files-in-pager[=<pager>], in any abbreviation
      // git accepts, run a program; a "-" cluster may carry the O.
      std::string_view name = CutAtEquals(arg);
      if (ShortOptionContains(arg, 'O') ||
          (name.size() >= 4 && std::string_view("--open-files-in-pager").starts_with(name))) {
        return UnknownCodeEffect(family, "may execute an external pager");
      }
      if (name.size() >= 7 && std::string_view("--textconv").starts_with(name)) {
        return UnknownCodeEffect(family, "may execute an external content filter");
      }
    }
    return PlainReader(family);
  }
  if (sub == "cat-file") {
    if (HasEffectArg(rest, {"--filters", "--textconv"})) {
      return UnknownCodeEffect(family, "may execute an external content filter");
    }
    return PlainReader(family);
  }
  if (sub == "pull") {
    return WithNetwork(KnownWriter(family, kW | kM, "updates workspace content and refs"));
  }
  if (sub == "push") return WithNetwork(KnownWriter(family, kX, "updates remote refs"));
  if (sub == "fetch") return WithNetwork(KnownWriter(family, kM, "updates remote-tracking refs"));
  if (sub == "reflog") {
    if (!rest.empty() && OneOf(base::AsciiLower(rest[0]), {"expire", "delete", "drop"})) {
      return KnownWriter(family, kM, "updates reflog metadata");
    }
    return PlainReader(family);
  }
  if (sub == "tag") return ClassifyGitTag(rest);
  if (sub == "branch") return ClassifyGitBranch(rest);
  if (sub == "remote") return ClassifyGitRemote(rest);
  if (sub == "config") return ClassifyGitConfig(rest);
  if (sub == "worktree") return ClassifyGitWorktree(rest);
  if (sub == "stash") return ClassifyGitStash(rest);
  if (sub == "clean") return ClassifyGitClean(rest);
  if (sub == "submodule") return ClassifyGitSubmodule(rest);
  if (sub == "commit") return ClassifyGitCommit(rest);
  if (IsReadOnlySubcommand("git", sub)) return PlainReader(family);
  return UnknownEffect(family, "git subcommand effects are not statically known");
}

CommandEffect ClassifyDate(Args args) {
  const char* family = "date";
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (arg == "-s" || arg == "--set" || arg.starts_with("--set=")) {
      return KnownWriter(family, kH, "sets the host clock");
    }
    if (arg.starts_with("+")) continue;
    if (OneOf(arg, {"-u", "--utc", "--universal", "-R", "--rfc-email", "--resolution", "--debug",
                    "-j"}) ||
        arg.starts_with("--iso-8601") || arg.starts_with("--rfc-3339")) {
      continue;
    }
    if (OneOf(arg, {"-d", "--date", "-r", "--reference", "-f", "--file"})) {
      if (k + 1 >= args.size()) return UnknownEffect(family, "missing date reader value");
      ++k;
      continue;
    }
    if (arg.starts_with("--date=") || arg.starts_with("--reference=") ||
        arg.starts_with("--file=")) {
      continue;
    }
    if (arg.starts_with("-")) return UnknownEffect(family, "unknown date option");
    return KnownWriter(family, kH, "may set the host clock");
  }
  return PlainReader(family);
}

CommandEffect ClassifyGo(Args args) {
  if (args.empty()) return UnknownEffect("go", "missing go subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "go " + sub;
  if (sub == "env" && HasEffectArg(rest, {"-w", "-u"})) {
    return KnownWriter(family, kH, "updates Go environment configuration");
  }
  if (sub == "list") {
    for (size_t k = 0; k < rest.size(); ++k) {
      std::string_view arg = rest[k];
      if (arg == "-modfile" || arg.starts_with("-modfile=") || arg == "-mod=mod" ||
          (arg == "-mod" && k + 1 < rest.size() && rest[k + 1] == "mod")) {
        return KnownWriter(family, kW, "may update module files");
      }
    }
  }
  if (IsReadOnlySubcommand("go", sub)) {
    // Build flags name tools that run in place of the compiler or vet, or
    // files the build writes.
    if (std::optional<CommandEffect> risky = ReaderOptionEffect("go", rest)) {
      risky->Family = family;
      return *risky;
    }
    return PlainReader(family);
  }
  return UnknownEffect(family, "go subcommand effects are not statically known");
}

// The options of npm's reading commands (npm ls --help, view, info,
// outdated, audit): anything else is configuration that may name a
// program, a configuration file or a folder to write.
bool NpmReaderOptionsOnly(Args args) {
  static constexpr std::string_view kOptions[] = {
      // listing
      "-a", "--all", "--json", "-l", "--long", "-p", "--parseable", "-g", "--global", "--depth",
      "--omit", "--include", "--link", "--package-lock-only", "--no-package-lock", "--unicode",
      "--no-unicode", "--no-json", "--no-all", "--no-long", "--no-parseable", "--no-global",
      // workspaces
      "-w", "--workspace", "--workspaces", "--include-workspace-root", "--install-links",
      // outdated and audit
      "--before", "--min-release-age", "--min-release-age-exclude", "--audit-level", "--dry-run",
      "--include-attestations", "--ignore-scripts",
      // output
      "--silent", "-s", "--quiet", "-q", "--loglevel", "--color", "--no-color"};
  for (const std::string& arg : args) {
    if (!arg.starts_with("-") || arg == "-") continue;
    std::string_view key = CutAtEquals(arg);
    bool known = false;
    for (std::string_view option : kOptions) known = known || key == option;
    if (!known) return false;
  }
  return true;
}

CommandEffect ClassifyNpm(Args args) {
  if (args.empty()) return UnknownEffect("npm", "missing npm subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "npm " + sub;
  if (IsReadOnlySubcommand("npm", sub) && !NpmReaderOptionsOnly(rest)) {
    return UnknownCodeEffect(family, "npm configuration option may name a program");
  }
  if (sub == "audit") {
    if (HasEffectArg(rest, {"fix", "--fix"})) {
      return WithNetwork(KnownWriter(family, kW, "updates dependency manifests or lockfiles"));
    }
    return PlainReader(family, /*uses_network=*/true);
  }
  if (IsReadOnlySubcommand("npm", sub)) {
    return PlainReader(family, OneOf(sub, {"view", "info", "outdated"}));
  }
  return UnknownEffect(family, "npm subcommand effects are not statically known");
}

CommandEffect ClassifyCargo(Args args) {
  if (args.empty()) return UnknownEffect("cargo", "missing cargo subcommand");
  std::string sub = base::AsciiLower(args[0]);
  std::string family = "cargo " + sub;
  if (sub == "check" || sub == "doc") {
    CommandEffect effect =
        KnownWriter(family, kW, "writes build artifacts and may run build scripts");
    effect.ExecutesCode = true;
    return effect;
  }
  if (sub == "search") {
    // cargo search --help: only these leave the configuration alone.
    for (const std::string& arg : args.subspan(1)) {
      if (!arg.starts_with("-")) continue;
      if (!OneOf(CutAtEquals(arg), {"--limit", "--index", "-v", "-vv", "--verbose", "-q", "--quiet",
                                    "--color", "--locked", "--offline", "--frozen"})) {
        return UnknownCodeEffect(family, "cargo configuration option may name a program");
      }
    }
    return PlainReader(family, /*uses_network=*/true);
  }
  return UnknownEffect(family, "cargo subcommand effects are not statically known");
}

}  // namespace quillmar::shellsafe::detail
