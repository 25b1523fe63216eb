// The window and output-limit modes of a model's context budget, as the
// model clients report them in their ContextBudgetPolicy.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar::provider {

// Whether output tokens share the context window with the input.
enum class ContextWindowMode : uint8_t { kUnknown = 0, kShared = 1, kIndependent = 2 };
// How a client sends an output-token limit.
enum class OutputLimitMode : uint8_t {
  kOmitWhenSafe = 0,
  kAlways = 1,
  kRequired = 2,
  kUnsupported = 3
};

// The wire names of the modes.
std::string_view String(ContextWindowMode mode);  // "unknown" for values out of range
std::string_view String(OutputLimitMode mode);    // "omit_when_safe" for values out of range

}  // namespace quillmar::provider
