#include "tool/builtin/compress.h"

#include "base/text.h"
#include "tool/call_arguments.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {

std::string CompressContext::Description() const {
  return "Compress a selected part of the current model-visible conversation without deleting "
         "visible history. Use only when the user explicitly asks for context compression. "
         "Choose `before` to summarize everything before the uniquely matched user turn while "
         "keeping that turn and later context, or `after` to summarize from that turn through the "
         "last completed turn while keeping the active turn. The anchor must be an exact, unique "
         "excerpt from a real user message; use a longer excerpt if the tool reports multiple "
         "matches.";
}

std::string CompressContext::Schema() const {
  return R"({"type":"object","additionalProperties":false,"properties":{"direction":{"type":"string","enum":["before","after"],"description":"Which side of the anchor user turn to compress."},"anchor":{"type":"string","minLength":1,"maxLength":512,"description":"An exact, unique excerpt from one real user message in the current model-visible conversation."},"focus":{"type":"string","maxLength":2000,"description":"Optional guidance about facts or decisions the summary must preserve."}},"required":["direction","anchor"]})";
}

base::Result<std::string> CompressContext::Execute(const base::Context& ctx,
                                                   std::string_view args) const {
  std::string direction;
  std::string anchor;
  std::string focus;
  if (base::Result<void> read = ReadCallArgs(args, "compressArgs",
                                             [&](base::JsonObjectReader& r) {
                                               r.Str("direction", direction);
                                               r.Str("anchor", anchor);
                                               r.Str("focus", focus);
                                             });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid compress args"));
  }
  CompressRequest request{std::string(base::TrimSpace(direction)),
                          std::string(base::TrimSpace(anchor)),
                          std::string(base::TrimSpace(focus))};
  if (request.Direction != "before" && request.Direction != "after") {
    return base::Failf("compress: direction must be before or after");
  }
  if (request.Anchor.empty()) return base::Failf("compress: anchor must not be empty");
  if (request.Anchor.size() > kCompressAnchorMaxBytes) {
    return base::Failf("compress: anchor exceeds {} bytes", kCompressAnchorMaxBytes);
  }
  if (request.Focus.size() > kCompressFocusMaxBytes) {
    return base::Failf("compress: focus exceeds {} bytes", kCompressFocusMaxBytes);
  }
  std::shared_ptr<ContextCompressor> compressor = ContextCompressorFromContext(ctx);
  if (!compressor) return base::Failf("compress is unavailable outside an active agent session");
  base::Result<CompressResult> result = compressor->CompressContext(ctx, request);
  if (!result) return base::Fail(result.error());
  base::Result<std::string> encoded = EncodeCompressResult(*result);
  if (!encoded) return base::Fail(base::Wrap(encoded.error(), "encode compress result"));
  return encoded;
}

}  // namespace quillmar::tool::builtin
