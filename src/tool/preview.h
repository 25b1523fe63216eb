// The preview of one writing call: the change it would make, asked of the
// tool before the call runs so that it can be shown beside the call.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "diff/change.h"
#include "tool/tool.h"

namespace quillmar::tool {

// The tool's preview when it is a Previewer that is not read-only and its
// preview succeeds with a text (not binary) change; none otherwise. A
// failing preview is not reported: the call simply shows no preview.
std::optional<diff::Change> PreviewChange(const base::Context& ctx, const Tool& tool,
                                          std::string_view args);

}  // namespace quillmar::tool
