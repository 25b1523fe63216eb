// The vendors that serve the Responses protocol and the small differences
// the client keeps for each: whether the vendor keeps conversation state,
// how it wants reasoning replayed, and its default output budget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::provider::responses {

// Vendor ids of DetectVendor.
inline constexpr std::string_view kVendorDashScope = "dashscope";
inline constexpr std::string_view kVendorDeepSeek = "deepseek";
inline constexpr std::string_view kVendorMiMo = "mimo";
inline constexpr std::string_view kVendorStepFun = "stepfun";

struct VendorCapabilities {
  bool Stateless = false;               // keeps no conversation on its side
  bool SessionCacheHeader = false;      // requests carry x-dashscope-session-cache
  bool ToolCallReasoning = false;       // reasoning must accompany replayed tool calls
  bool SingleSegmentReasoning = false;  // one reasoning segment per turn
  bool IgnoresTemperature = false;      // temperature is never sent
  int64_t DefaultMaxOutputTokens = 0;   // output budget when none is configured
  bool SummaryRequired = false;         // reasoning from text also carries it as summary

  bool operator==(const VendorCapabilities&) const = default;
};

// The row of a vendor id; all false and 0 for any other id.
VendorCapabilities CapabilitiesOf(std::string_view vendor);

// The vendor id of a base URL by its host; "" for other hosts and for URLs
// that do not parse.
std::string DetectVendor(std::string_view base_url);

// The effort, trimmed, is "off", "none" or "disabled" (any case).
bool ReasoningDisabled(std::string_view effort);

// The automatic MiMo output budget: 16384 with reasoning off, 65536 for
// "high" and "max", otherwise 32768.
int64_t AutoOutputBudget(std::string_view effort);

}  // namespace quillmar::provider::responses
