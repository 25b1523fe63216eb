#include "tool/tool.h"

#include "tool/capabilities.h"

namespace quillmar::tool {
namespace {

class OutputKeepingError : public base::ErrorBase {
 public:
  OutputKeepingError(base::Error cause, std::string output)
      : cause_{std::move(cause)}, output_(std::move(output)) {}
  std::string Message() const override { return cause_[0].Message(); }
  std::span<const base::Error> Unwrap() const override { return {cause_, 1}; }
  const std::string& Output() const { return output_; }

 private:
  base::Error cause_[1];
  std::string output_;
};

}  // namespace

base::Result<DetailedResult> ExecuteCall(const base::Context& ctx, const Tool& tool,
                                         std::string_view args) {
  if (const auto* detailed = As<DetailedExecutor>(tool))
    return detailed->ExecuteDetailed(ctx, args);
  if (const auto* images = As<ImageTool>(tool)) return images->ExecuteWithImages(ctx, args);
  base::Result<std::string> text = tool.Execute(ctx, args);
  if (!text) return base::Fail(text.error());
  return DetailedResult{.Output = std::move(*text)};
}

base::Error FailedWithOutput(const base::Error& cause, std::string output) {
  if (!cause) return {};
  return base::Make<OutputKeepingError>(cause, std::move(output));
}

std::string OutputOf(const base::Error& err) {
  const auto* kept = base::As<OutputKeepingError>(err);
  return kept == nullptr ? std::string() : kept->Output();
}

}  // namespace quillmar::tool
