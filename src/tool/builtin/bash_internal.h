// Steps of the shell tool exposed for its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::tool::builtin::detail {

struct BashParams {
  std::string Command;
  bool RunInBackground = false;
  bool PreserveBackgroundProcesses = false;
  std::vector<std::string> AdditionalWriteDirs;
  std::string Justification;
};

[[nodiscard]] base::Result<BashParams> DecodeBashParams(std::string_view args);
// The justification first, then each directory: non-empty, no glob.
[[nodiscard]] base::Result<void> ValidateBashWriteDirs(const BashParams& params);
// "&&" or "||" outside single or double quotes (no escape character).
bool HasUnquotedChaining(std::string_view command);
// The command on one line, trimmed, cut to 48 characters and "…".
std::string CommandPreview(std::string_view command);
// env with each NAME=value override replacing the entries of that name in
// any letter case (the first keeps its place, the rest go), else appended.
std::vector<std::string> ApplyEnvOverrides(std::vector<std::string> env,
                                           const std::vector<std::string>& overrides);
// A trailing & somewhere and nohup, disown or setsid somewhere: the command
// means to leave a process running.
bool HasExplicitBackgroundKeepalive(std::string_view command);
// The text and error look like a write the sandbox refused.
bool LooksLikeSandboxWriteDenial(std::string_view text, std::string_view error);

}  // namespace quillmar::tool::builtin::detail
