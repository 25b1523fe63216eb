// "compress": on the user's request the model summarises the part of the
// conversation before or after one user turn (named by an exact excerpt)
// into the context projection, without deleting visible history. The work
// is the running agent's context compressor; the tool checks the request
// and returns the compressor's report as JSON.
#pragma once

#include <string>
#include <string_view>

#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class CompressContext : public Tool, public PlanModeClassifier {
 public:
  std::string Description() const override;
  // The compressor's CompressResult as one line of JSON.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "compress"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  bool PlanModeSafe() const override { return true; }
};

// Byte limits of the trimmed anchor and focus.
inline constexpr size_t kCompressAnchorMaxBytes = 512;
inline constexpr size_t kCompressFocusMaxBytes = 2000;

}  // namespace quillmar::tool::builtin
