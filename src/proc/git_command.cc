#include "proc/git_command.h"

#include <algorithm>
#include <string_view>

#include "secrets/credential_env.h"

namespace quillmar::proc {
namespace {

// Subcommands that produce diffs and accept --no-ext-diff and --no-textconv.
constexpr std::string_view kDiffSubcommands[] = {
    "diff", "diff-files", "diff-index", "diff-tree", "format-patch", "log", "show", "whatchanged",
};

}  // namespace

std::vector<std::string> SafeGitArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out = {
      // A folder that cannot hold hooks: no hook runs.
      "-c",
      "core.hooksPath=/dev/null",
      "-c",
      "core.fsmonitor=false",
  };
  if (args.empty()) return out;
  out.push_back(args[0]);
  if (std::find(std::begin(kDiffSubcommands), std::end(kDiffSubcommands), args[0]) !=
      std::end(kDiffSubcommands)) {
    out.push_back("--no-ext-diff");
    out.push_back("--no-textconv");
  }
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

std::shared_ptr<Command> GitCommand(const base::Context& ctx,
                                    const std::vector<std::string>& args) {
  auto cmd = CommandContext(ctx, "git", SafeGitArgs(args));
  std::vector<std::string> env = secrets::ProcessEnv();
  std::erase_if(env,
                [](const std::string& entry) { return entry.starts_with("GIT_EXTERNAL_DIFF="); });
  cmd->SetEnv(std::move(env));
  return cmd;
}

}  // namespace quillmar::proc
