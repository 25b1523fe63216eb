#include "agent/display/turn_context.h"

#include <utility>

namespace quillmar::agent::display {
namespace {

const base::ContextKey<std::string> kRawUserInputKey;
const base::ContextKey<std::string> kInputMessageOriginKey;
const base::ContextKey<transcript::VisionSummary> kVisionSummaryKey;

}  // namespace

base::Context WithRawUserInput(const base::Context& ctx, std::string text) {
  return base::WithValue(ctx, kRawUserInputKey, std::move(text));
}

std::string RawUserInput(const base::Context& ctx, std::string_view fallback) {
  if (const std::string* raw = ctx.Value(kRawUserInputKey)) return *raw;
  return std::string(fallback);
}

base::Context WithInputMessageOrigin(const base::Context& ctx, std::string origin) {
  return base::WithValue(ctx, kInputMessageOriginKey, std::move(origin));
}

std::string InputMessageOrigin(const base::Context& ctx) {
  const std::string* origin = ctx.Value(kInputMessageOriginKey);
  if (origin != nullptr && *origin == transcript::kOriginHost) {
    return std::string(transcript::kOriginHost);
  }
  return std::string(transcript::kOriginUser);
}

base::Context WithVisionSummary(const base::Context& ctx,
                                const std::optional<transcript::VisionSummary>& summary) {
  if (!summary) return ctx;
  return base::WithValue(ctx, kVisionSummaryKey, *summary);
}

std::optional<transcript::VisionSummary> VisionSummaryFromContext(const base::Context& ctx) {
  if (const transcript::VisionSummary* summary = ctx.Value(kVisionSummaryKey)) return *summary;
  return std::nullopt;
}

}  // namespace quillmar::agent::display
