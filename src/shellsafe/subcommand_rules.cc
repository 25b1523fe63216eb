// Rules for the commands that are readers or writers depending on their
// subcommand and options: git, date, go, npm and cargo. Each takes the
// arguments after the command name (static strings) and returns the effect.

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "shellsafe/rules.h"

namespace quillmar::shellsafe::detail {

namespace {

constexpr uint8_t W = MutationWorkspace;
constexpr uint8_t M = MutationRepoMetadata;
constexpr uint8_t H = MutationHostState;
constexpr uint8_t X = MutationExternalState;

bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  for (std::string_view item : set) {
    if (value == item) return true;
  }
  return false;
}

bool HasEquals(std::string_view arg) { return arg.find('=') != std::string_view::npos; }

CommandEffect WithNetwork(CommandEffect effect) {
  effect.UsesNetwork = true;
  return effect;
}

// ---- git ----

Args skipGitGlobalArgs(Args args) {
  while (args.size() >= 2 && OneOf(args[0], {"-C", "--git-dir", "--work-tree"})) {
    args = args.subspan(2);
  }
  return args;
}

bool allEffectArgs(Args args, std::initializer_list<std::string_view> values) {
  for (const std::string& arg : args) {
    if (!OneOf(CutAtEquals(arg), values)) return false;
  }
  return true;
}

bool branchMutationArg(std::string_view arg) {
  return OneOf(CutAtEquals(arg),
               {"-d", "-D", "--delete", "--no-delete", "-m", "-M", "--move", "--no-move", "-c",
                "-C", "--copy", "--no-copy", "-f", "--force", "--no-force", "-t", "--track",
                "--no-track", "-u", "--set-upstream-to", "--unset-upstream", "--edit-description",
                "--create-reflog", "--recurse-submodules"});
}

bool branchValueOption(std::string_view arg) {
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

CommandEffect classifyGitBranch(Args args) {
  const char* family = "git branch";
  for (const std::string& arg : args) {
    if (branchMutationArg(arg)) return knownWriter(family, M, "updates branch refs or configuration");
  }
  bool positional = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (OneOf(arg, {"-l", "--list", "--all", "-a", "--remotes", "-r", "--show-current", "-v",
                    "-vv", "--verbose", "-q", "--quiet", "-i", "--ignore-case", "--omit-empty",
                    "--no-omit-empty"})) {
      continue;
    }
    if (branchValueOption(arg)) {
      if (!HasEquals(arg)) {
        if (k + 1 >= args.size()) return unknownEffect(family, "missing branch filter value");
        ++k;
      }
      continue;
    }
    if (arg.starts_with("-")) return unknownEffect(family, "unknown branch option");
    positional = true;
  }
  if (positional && !HasListArg(args)) {
    return knownWriter(family, M, "creates or resets a branch ref");
  }
  return plainReader(family);
}

bool tagMutationArg(std::string_view arg) {
  return OneOf(CutAtEquals(arg), {"-d", "--delete", "-a", "--annotate", "-s", "--sign", "-u",
                                  "--local-user", "-f", "--force", "-m", "--message", "-F",
                                  "--file", "-e", "--edit", "--trailer", "--cleanup",
                                  "--create-reflog"});
}

bool tagFlagOption(std::string_view arg) {
  return OneOf(CutAtEquals(arg), {"--contains", "--no-contains", "--merged", "--no-merged",
                                  "--points-at", "--sort", "--format", "--column", "--no-column",
                                  "--color", "--no-color", "--omit-empty", "--no-omit-empty"});
}

bool tagOptionConsumesNext(std::string_view arg) {
  return OneOf(arg, {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at",
                     "--sort", "--format"});
}

CommandEffect classifyGitTag(Args args) {
  const char* family = "git tag";
  bool verify = false;
  bool positional = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (tagMutationArg(arg)) return knownWriter(family, M, "updates tag refs");
    if (arg == "-l" || arg == "--list") continue;
    if (arg == "-v" || arg == "--verify") {
      verify = true;
      continue;
    }
    if (arg == "-i" || arg == "--ignore-case" || arg.starts_with("-n") || tagFlagOption(arg)) {
      if (!HasEquals(arg) && tagOptionConsumesNext(arg)) {
        if (k + 1 >= args.size()) return unknownEffect(family, "missing tag filter value");
        ++k;
      }
      continue;
    }
    if (arg.starts_with("-")) return unknownEffect(family, "unknown tag option");
    positional = true;
  }
  if (verify) {
    if (!positional) return unknownEffect(family, "missing tag verification operand");
    CommandEffect effect;
    effect.Certainty = CertaintyKnown;
    effect.ExecutesCode = true;
    effect.Family = family;
    effect.Reason = "tag verification may execute a signature helper";
    return effect;
  }
  if (positional && !HasListArg(args)) return knownWriter(family, M, "creates a tag ref");
  return plainReader(family);
}

CommandEffect classifyGitRemote(Args args) {
  const char* family = "git remote";
  if (args.empty() || allEffectArgs(args, {"-v", "--verbose"})) return plainReader(family);
  std::string first = base::AsciiLower(args[0]);
  if (first == "get-url") return plainReader(family);
  if (OneOf(first, {"add", "remove", "rm", "rename", "set-url", "prune", "update"})) {
    return knownWriter(family, M, "updates remote configuration or refs");
  }
  return unknownEffect(family, "remote operation is not a proven local reader");
}

bool configReadAction(std::string_view lowered) {
  return OneOf(lowered, {"get", "get-all", "get-regexp", "get-urlmatch", "list", "--get",
                         "--get-all", "--get-regexp", "--get-urlmatch", "--list", "--get-color",
                         "--get-colorbool"});
}

bool configOptionConsumesNext(std::string_view lowered) {
  return OneOf(lowered, {"--file", "-f", "--blob", "--type", "--default", "--fixed-value"});
}

bool containsConfigReadAction(Args args) {
  for (const std::string& arg : args) {
    if (configReadAction(base::AsciiLower(arg))) return true;
  }
  return false;
}

CommandEffect classifyGitConfig(Args args) {
  const char* family = "git config";
  bool host_wide = false;
  for (const std::string& arg : args) {
    if (OneOf(CutAtEquals(arg), {"--global", "--system"})) host_wide = true;
  }
  uint8_t bit = host_wide ? H : M;
  for (const std::string& arg : args) {
    std::string action = base::AsciiLower(CutAtEquals(arg));
    if (action == "--edit" || action == "-e") {
      return knownWriter(family, bit, "opens an editor that can write git configuration");
    }
    if (OneOf(action, {"set", "unset", "unset-all", "add", "replace-all", "rename-section",
                       "remove-section", "--unset", "--unset-all", "--add", "--replace-all",
                       "--rename-section", "--remove-section"})) {
      return knownWriter(family, bit, "updates git configuration");
    }
  }
  int operands = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string lowered = base::AsciiLower(args[k]);
    if (configOptionConsumesNext(lowered)) {
      ++k;
      continue;
    }
    if (lowered.starts_with("-") || configReadAction(lowered)) continue;
    ++operands;
  }
  if (operands >= 2 && !containsConfigReadAction(args)) {
    return knownWriter(family, bit, "updates git configuration");
  }
  return plainReader(family);
}

CommandEffect classifyGitWorktree(Args args) {
  const char* family = "git worktree";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "list") return plainReader(family);
  if (OneOf(first, {"add", "remove", "move", "prune"})) {
    return knownWriter(family, W | M, "updates worktrees");
  }
  if (OneOf(first, {"lock", "unlock", "repair"})) {
    return knownWriter(family, M, "updates worktree metadata");
  }
  return unknownEffect(family, "worktree operation is not a proven reader");
}

CommandEffect classifyGitStash(Args args) {
  const char* family = "git stash";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "list" || first == "show") return plainReader(family);
  if (OneOf(first, {"push", "save", "pop", "apply", "drop", "clear", "branch", "store", "create"})) {
    return knownWriter(family, W | M, "updates stash or working tree state");
  }
  return unknownEffect(family, "stash operation is not a proven reader");
}

CommandEffect classifyGitClean(Args args) {
  bool dry_run = false;
  bool force = false;
  for (const std::string& arg : args) {
    if (arg == "--dry-run" || shortOptionContains(arg, 'n')) dry_run = true;
    if (arg == "--force" || shortOptionContains(arg, 'f')) force = true;
  }
  if (dry_run && !force) return plainReader("git clean");
  return knownWriter("git clean", W, "removes untracked workspace content");
}

CommandEffect classifyGitSubmodule(Args args) {
  const char* family = "git submodule";
  std::string first = args.empty() ? std::string() : base::AsciiLower(args[0]);
  if (first == "status" || first == "summary") return plainReader(family);
  if (OneOf(first, {"add", "init", "update", "deinit", "sync", "set-url", "set-branch", "foreach",
                    "absorbgitdirs"})) {
    return knownWriter(family, W | M, "updates submodule state");
  }
  return unknownEffect(family, "submodule operation is not a proven reader");
}

CommandEffect classifyGitCommit(Args args) {
  const char* family = "git commit";
  bool message_seen = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (arg == "-q" || arg == "--quiet") continue;
    if (arg == "-m" || arg == "--message") {
      if (k + 1 >= args.size()) return knownWriter(family, W | M, "ambiguous commit form");
      ++k;
      message_seen = true;
      continue;
    }
    if (arg.starts_with("--message=")) {
      message_seen = true;
      continue;
    }
    return knownWriter(family, W | M, "commit form may include workspace content");
  }
  if (message_seen) return knownWriter(family, M, "creates a commit and moves refs");
  return knownWriter(family, W | M, "ambiguous commit form");
}

}  // namespace

CommandEffect classifyGit(Args args) {
  args = skipGitGlobalArgs(args);
  if (args.empty()) return unknownEffect("git", "missing git subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "git " + sub;
  if (sub == "log" || sub == "diff" || sub == "show") {
    if (hasOutputArg(rest)) return knownWriter(family, W, "writes command output");
    if (hasEffectArg(rest, {"--ext-diff", "--textconv"})) {
      return unknownCodeEffect(family, "may execute an external diff helper");
    }
    return plainReader(family);
  }
  if (sub == "grep") {
    if (hasArgPrefix(rest, "--open-files-in-pager")) {
      return unknownCodeEffect(family, "may execute an external pager");
    }
    return plainReader(family);
  }
  if (sub == "cat-file") {
    if (hasEffectArg(rest, {"--filters", "--textconv"})) {
      return unknownCodeEffect(family, "may execute an external content filter");
    }
    return plainReader(family);
  }
  if (sub == "pull") {
    return WithNetwork(knownWriter(family, W | M, "updates workspace content and refs"));
  }
  if (sub == "push") return WithNetwork(knownWriter(family, X, "updates remote refs"));
  if (sub == "fetch") return WithNetwork(knownWriter(family, M, "updates remote-tracking refs"));
  if (sub == "reflog") {
    if (!rest.empty() && OneOf(base::AsciiLower(rest[0]), {"expire", "delete", "drop"})) {
      return knownWriter(family, M, "updates reflog metadata");
    }
    return plainReader(family);
  }
  if (sub == "tag") return classifyGitTag(rest);
  if (sub == "branch") return classifyGitBranch(rest);
  if (sub == "remote") return classifyGitRemote(rest);
  if (sub == "config") return classifyGitConfig(rest);
  if (sub == "worktree") return classifyGitWorktree(rest);
  if (sub == "stash") return classifyGitStash(rest);
  if (sub == "clean") return classifyGitClean(rest);
  if (sub == "submodule") return classifyGitSubmodule(rest);
  if (sub == "commit") return classifyGitCommit(rest);
  if (IsReadOnlySubcommand("git", sub)) return plainReader(family);
  return unknownEffect(family, "git subcommand effects are not statically known");
}

CommandEffect classifyDate(Args args) {
  const char* family = "date";
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    if (arg == "-s" || arg == "--set" || arg.starts_with("--set=")) {
      return knownWriter(family, H, "sets the host clock");
    }
    if (arg.starts_with("+")) continue;
    if (OneOf(arg, {"-u", "--utc", "--universal", "-R", "--rfc-email", "--resolution", "--debug",
                    "-j"}) ||
        arg.starts_with("--iso-8601") || arg.starts_with("--rfc-3339")) {
      continue;
    }
    if (OneOf(arg, {"-d", "--date", "-r", "--reference", "-f", "--file"})) {
      if (k + 1 >= args.size()) return unknownEffect(family, "missing date reader value");
      ++k;
      continue;
    }
    if (arg.starts_with("--date=") || arg.starts_with("--reference=") ||
        arg.starts_with("--file=")) {
      continue;
    }
    if (arg.starts_with("-")) return unknownEffect(family, "unknown date option");
    return knownWriter(family, H, "may set the host clock");
  }
  return plainReader(family);
}

CommandEffect classifyGo(Args args) {
  if (args.empty()) return unknownEffect("go", "missing go subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "go " + sub;
  if (sub == "env" && hasEffectArg(rest, {"-w", "-u"})) {
    return knownWriter(family, H, "updates Go environment configuration");
  }
  if (sub == "list") {
    for (size_t k = 0; k < rest.size(); ++k) {
      std::string_view arg = rest[k];
      if (arg == "-modfile" || arg.starts_with("-modfile=") || arg == "-mod=mod" ||
          (arg == "-mod" && k + 1 < rest.size() && rest[k + 1] == "mod")) {
        return knownWriter(family, W, "may update module files");
      }
    }
  }
  if (IsReadOnlySubcommand("go", sub)) return plainReader(family);
  return unknownEffect(family, "go subcommand effects are not statically known");
}

CommandEffect classifyNPM(Args args) {
  if (args.empty()) return unknownEffect("npm", "missing npm subcommand");
  std::string sub = base::AsciiLower(args[0]);
  Args rest = args.subspan(1);
  std::string family = "npm " + sub;
  if (sub == "audit") {
    if (hasEffectArg(rest, {"fix", "--fix"})) {
      return WithNetwork(knownWriter(family, W, "updates dependency manifests or lockfiles"));
    }
    return plainReader(family, /*uses_network=*/true);
  }
  if (IsReadOnlySubcommand("npm", sub)) {
    return plainReader(family, OneOf(sub, {"view", "info", "outdated"}));
  }
  return unknownEffect(family, "npm subcommand effects are not statically known");
}

CommandEffect classifyCargo(Args args) {
  if (args.empty()) return unknownEffect("cargo", "missing cargo subcommand");
  std::string sub = base::AsciiLower(args[0]);
  std::string family = "cargo " + sub;
  if (sub == "check" || sub == "doc") {
    CommandEffect effect =
        knownWriter(family, W, "writes build artifacts and may run build scripts");
    effect.ExecutesCode = true;
    return effect;
  }
  if (sub == "search") return plainReader(family, /*uses_network=*/true);
  return unknownEffect(family, "cargo subcommand effects are not statically known");
}

}  // namespace quillmar::shellsafe::detail
