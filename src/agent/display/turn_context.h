// Values the session controller puts into a turn's context and the turn
// set-up reads when it writes the user's message: what the user typed
// before the controller composed the prompt, who composed the turn, and the
// vision summary of attached images.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "transcript/message.h"

namespace quillmar::agent::display {

// A context carrying text as the raw user input.
base::Context WithRawUserInput(const base::Context& ctx, std::string text);
// The carried raw input, even when it is empty; fallback when none is carried.
std::string RawUserInput(const base::Context& ctx, std::string_view fallback);

// A context carrying origin ("host" for a turn the host composed itself).
base::Context WithInputMessageOrigin(const base::Context& ctx, std::string origin);
// "host" when the carried origin is exactly "host"; "user" otherwise.
std::string InputMessageOrigin(const base::Context& ctx);

// A context carrying a copy of summary; ctx itself when summary is absent.
base::Context WithVisionSummary(const base::Context& ctx,
                                const std::optional<transcript::VisionSummary>& summary);
// A fresh copy of the carried summary, or none.
std::optional<transcript::VisionSummary> VisionSummaryFromContext(const base::Context& ctx);

}  // namespace quillmar::agent::display
