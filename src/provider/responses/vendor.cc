#include "provider/responses/vendor.h"

#include <array>
#include <map>

#include "base/text.h"
#include "urlutil/url.h"

namespace quillmar::provider::responses {
namespace {

constexpr std::string_view kDashScopeHost = "dashscope.aliyuncs.com";
constexpr std::string_view kMaaSDomain = "maas.aliyuncs.com";
constexpr std::string_view kDeepSeekHost = "api.deepseek.com";
constexpr std::string_view kDeepSeekDomain = "deepseek.com";
constexpr std::string_view kMiMoHost = "api.xiaomimimo.com";
constexpr std::string_view kMiMoDomain = "xiaomimimo.com";
constexpr std::array<std::string_view, 2> kStepFunHosts = {"api.stepfun.com", "api.stepfun.ai"};

const std::map<std::string, VendorCapabilities, std::less<>>& VendorTable() {
  static const auto* table = new std::map<std::string, VendorCapabilities, std::less<>>{
      {std::string(kVendorDashScope), {.SessionCacheHeader = true, .SummaryRequired = true}},
      {std::string(kVendorDeepSeek), {.Stateless = true, .ToolCallReasoning = true}},
      {std::string(kVendorMiMo),
       {.Stateless = true,
        .ToolCallReasoning = true,
        .SingleSegmentReasoning = true,
        .IgnoresTemperature = true,
        .DefaultMaxOutputTokens = 32768}},
      {std::string(kVendorStepFun),
       {.Stateless = true, .ToolCallReasoning = true, .SummaryRequired = true}},
  };
  return *table;
}

bool EndsWithDotted(std::string_view host, std::string_view suffix) {
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

VendorCapabilities CapabilitiesOf(std::string_view vendor) {
  const auto& table = VendorTable();
  auto it = table.find(vendor);
  return it == table.end() ? VendorCapabilities{} : it->second;
}

std::string DetectVendor(std::string_view base_url) {
  base::Result<urlutil::Url> url = urlutil::Parse(base::TrimSpace(base_url));
  if (!url) return "";
  const std::string host = base::ToLower(url->Hostname());
  if (host.empty()) return "";
  if (host == kDashScopeHost || EndsWithDotted(host, kDashScopeHost) || host == kMaaSDomain ||
      EndsWithDotted(host, kMaaSDomain)) {
    return std::string(kVendorDashScope);
  }
  if (host == kDeepSeekHost || EndsWithDotted(host, kDeepSeekDomain)) {
    return std::string(kVendorDeepSeek);
  }
  if (host == kMiMoHost || EndsWithDotted(host, kMiMoDomain)) return std::string(kVendorMiMo);
  for (std::string_view stepfun : kStepFunHosts) {
    if (host == stepfun) return std::string(kVendorStepFun);
  }
  return "";
}

bool ReasoningDisabled(std::string_view effort) {
  std::string e = base::ToLower(base::TrimSpace(effort));
  return e == "off" || e == "none" || e == "disabled";
}

int64_t AutoOutputBudget(std::string_view effort) {
  if (ReasoningDisabled(effort)) return 16384;
  std::string e = base::ToLower(base::TrimSpace(effort));
  if (e == "high" || e == "max") return 65536;
  return 32768;
}

}  // namespace quillmar::provider::responses
