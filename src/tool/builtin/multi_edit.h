// "multi_edit": applies an ordered list of string replacements to one file
// in memory, each seeing the text left by the one before, and writes the
// file once, only when every step succeeded, so that a failing step leaves
// the file as it was instead of half edited.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tool/builtin/workspace_writer.h"

namespace quillmar::tool::builtin {

class MultiEditTool : public WorkspaceWriter<MultiEditTool>, public Previewer {
 public:
  MultiEditTool() = default;
  explicit MultiEditTool(WorkspaceFrame frame) : WorkspaceWriter(std::move(frame)) {}

  std::string Name() const override { return "multi_edit"; }
  // The "path" of the arguments, decoded once for every step of a call.
  static base::Result<std::string> DecodePath(std::string_view args);
  std::string Description() const override;
  std::string Schema() const override;
  // "multi_edit <path>: N edits applied (M total replacements)", then the
  // receipts of the steps. A failing step n is "edit n: ..." and writes
  // nothing.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  // The change from the text read to the text after the last step.
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
};

}  // namespace quillmar::tool::builtin
