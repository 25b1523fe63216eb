// The tools through which the model follows its session's background jobs:
// "bash_output" reads what a job printed since the last read, "kill_shell"
// stops a running job and "wait" blocks until jobs finish. All three work on
// the job manager of the call's context and are offered only where one is;
// when they see a job finished they hand its evidence to the session's
// ledger, once per job.
#pragma once

#include <string>
#include <string_view>

#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class BashOutput : public Tool, public ContextualTool {
 public:
  std::string Description() const override;
  // "[<id>] <status>" and the new output (or "(no new output)"); with a
  // filter only the new lines that match.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "bash_output"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  // Only where the context carries a job manager.
  bool ProviderVisible(const base::Context& ctx) const override;
};

class KillShell : public Tool, public ContextualTool {
 public:
  std::string Description() const override;
  // Whether a running job was stopped; an unknown or finished job is no error.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "kill_shell"; }
  bool ReadOnly() const override { return false; }
  std::string Schema() const override;
  bool ProviderVisible(const base::Context& ctx) const override;
};

class WaitJob : public Tool, public ContextualTool {
 public:
  std::string Description() const override;
  // One block per waited job: "[<id> (<label>)] <status>" and its output.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "wait"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  bool ProviderVisible(const base::Context& ctx) const override;
};

namespace detail {
// The lines of text in which pattern matches anywhere, joined by line
// feeds; the piece after the last line feed counts as a line too.
[[nodiscard]] base::Result<std::string> FilterLines(std::string_view text,
                                                    std::string_view pattern);
}  // namespace detail

}  // namespace quillmar::tool::builtin
