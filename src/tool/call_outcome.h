// How the outcome of one call is read: what the model is shown, the
// one-line summary, and whether it counts as a refusal or a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tool/tool.h"

namespace quillmar::tool {

enum class CallStatus : std::uint8_t { kSucceeded, kBlocked, kFailed };

struct CallOutcome {
  CallStatus Status = CallStatus::kSucceeded;
  // What the model reads.
  std::string Text;
  // The first line of a refusal or failure; empty on success.
  std::string Summary;

  bool operator==(const CallOutcome&) const = default;
};

// A success gives its text; a BlockedError anywhere in the error's chain is
// a refusal whose text is the whole message; any other error is a failure
// shown as "error: " and the error's text, then a line break and the output
// kept with it (FailedWithOutput), when there is any.
CallOutcome ReadOutcome(const base::Result<std::string>& result);

// Whether a result text that came back without an error still reports a
// failed call: after trimming it begins "blocked:", "error:", "Error:" or
// "[error".
bool TextReportsFailure(std::string_view text);

}  // namespace quillmar::tool
