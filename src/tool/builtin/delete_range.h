// "delete_range": deletes a run of whole lines located by two anchors, the
// exact text of its first and of its last line, each of which must stand on
// exactly one line. In source, markup, style and JSON files it refuses a
// deletion that would leave a "{ ... }" block half deleted. Only the bytes
// of the deleted lines change: the other lines keep their line endings.
// It also tells the pipeline which lines a call would remove and what they
// hold, so they can be compared with what the model has read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tool/builtin/workspace_writer.h"

namespace quillmar::tool::builtin {

class DeleteRangeTool : public WorkspaceWriter<DeleteRangeTool>,
                        public Previewer,
                        public AnchoredTextTarget {
 public:
  DeleteRangeTool() = default;
  explicit DeleteRangeTool(WorkspaceFrame frame) : WorkspaceWriter(std::move(frame)) {}

  std::string Name() const override { return "delete_range"; }
  // The "path" of the arguments, decoded once for every step of a call.
  static base::Result<std::string> DecodePath(std::string_view args);
  std::string Description() const override;
  std::string Schema() const override;
  // Deletes the lines; the unified diff of the change.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  // The change the call would make; writes nothing and asks nobody.
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
  // The 1-based anchor lines (whatever "inclusive" says) and the SHA-256 of
  // each line from the first anchor to the last.
  base::Result<AnchoredTextTargetInfo> ResolveAnchoredTextTarget(
      const base::Context& ctx, std::string_view args) const override;
};

namespace detail {

// Whether a deletion from a file of this name is checked for cut blocks:
// C-family, JavaScript, markup, style sheets, JSON and the like.
bool ChecksBraceBlocks(std::string_view path);

// The error for deleting lines from..to (0-based, inclusive) when that
// would leave a block's opening or closing brace behind; none otherwise.
// Braces in strings and comments do not count.
[[nodiscard]] base::Result<void> CheckBraceCompleteDeletion(const std::vector<std::string>& lines,
                                                            size_t from, size_t to,
                                                            std::string_view path);

}  // namespace detail

}  // namespace quillmar::tool::builtin
