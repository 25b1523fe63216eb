// The program's own configuration files ("managed configuration files"):
// they may lie outside every write root and a file tool may still write
// them, but only with the user's explicit approval of that write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::tool::builtin {

class ManagedConfigPaths {
 public:
  ManagedConfigPaths() = default;
  // Keeps the real path of each path that is not blank and resolves.
  static ManagedConfigPaths New(const std::vector<std::string>& paths);

  // The real path of path is one of the managed files (byte for byte).
  bool Match(std::string_view path) const;
  // Match of a path already resolved to real.
  bool MatchReal(const std::string& real) const;

  // Asks the approver of ctx (ConfigWriteApproverFrom) whether path may be
  // written. No approver: the session cannot ask, which is an error.
  [[nodiscard]] base::Result<void> Approve(const base::Context& ctx, std::string_view path) const;

  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

}  // namespace quillmar::tool::builtin
