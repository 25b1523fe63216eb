// What one chat client fixed at construction: endpoint, key, vendor flags,
// reasoning settings and model facts. Read-only once built; shared by the
// request encoder, the stream reader and the policy answers. Internal to the
// package.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "transcript/model_info.h"

namespace quillmar::provider::openai::detail {

struct Settings {
  std::map<std::string, std::string> IdentityHeaders;  // "User-Agent", "X-Opencode-Session"
  std::string Name;                                    // "openai" when the configuration has none
  std::string ApiKey;
  std::string KeyEnv;
  std::string KeySource;
  std::string BaseUrl;            // trailing "/" removed
  std::string ConfiguredBaseUrl;  // as given, for the vendor predicates
  std::string ChatUrl;
  std::string PrefixChatUrl;
  std::map<std::string, std::string> Headers;  // cleaned custom headers
  nlohmann::json ExtraBody;                    // cleaned extra body fields; an object or null
  std::string Model;                           // as sent on the wire
  std::string ConfiguredModel;
  std::string Protocol;  // normalised "reasoning_protocol"
  bool Deepseek = false;
  bool Minimax = false;
  bool Zhipu = false;
  bool Longcat = false;
  bool KimiK3 = false;
  bool Mimo = false;
  std::string ThinkingType;  // "enabled", "disabled" or ""
  bool Vision = false;
  transcript::ModelInfo ModelInfo;
  std::string VisionDetail;  // "low", "high" or ""
  int64_t MaxOutputTokens = 0;
  std::string Effort;
  std::vector<std::string> RequestEfforts;
  base::Duration IdleTimeout = std::chrono::seconds(300);
};

// The effort one request uses: its override when listed in requestEfforts,
// else the configured effort.
std::string RequestEffort(const Settings& settings, std::string_view override_effort);

}  // namespace quillmar::provider::openai::detail
