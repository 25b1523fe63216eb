#include "tool/preview.h"

#include "tool/capabilities.h"

namespace quillmar::tool {

std::optional<diff::Change> PreviewChange(const base::Context& ctx, const Tool& tool,
                                          std::string_view args) {
  if (tool.ReadOnly()) return std::nullopt;
  const auto* previewer = As<Previewer>(tool);
  if (previewer == nullptr) return std::nullopt;
  base::Result<diff::Change> change = previewer->Preview(ctx, args);
  if (!change || change->Binary) return std::nullopt;
  return std::move(*change);
}

}  // namespace quillmar::tool
