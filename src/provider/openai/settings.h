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
  std::map<std::string, std::string> identityHeaders;  // "User-Agent", "X-Opencode-Session"
  std::string name;                                    // "openai" when the configuration has none
  std::string apiKey;
  std::string keyEnv;
  std::string keySource;
  std::string baseURL;            // trailing "/" removed
  std::string configuredBaseURL;  // as given, for the vendor predicates
  std::string chatURL;
  std::string prefixChatURL;
  std::map<std::string, std::string> headers;  // cleaned custom headers
  nlohmann::json extraBody;                    // cleaned extra body fields; an object or null
  std::string model;                           // as sent on the wire
  std::string configuredModel;
  std::string protocol;  // normalised "reasoning_protocol"
  bool deepseek = false;
  bool minimax = false;
  bool zhipu = false;
  bool longcat = false;
  bool kimiK3 = false;
  bool mimo = false;
  std::string thinkingType;  // "enabled", "disabled" or ""
  bool vision = false;
  transcript::ModelInfo modelInfo;
  std::string visionDetail;  // "low", "high" or ""
  int64_t maxOutputTokens = 0;
  std::string effort;
  std::vector<std::string> requestEfforts;
  base::Duration idleTimeout = std::chrono::seconds(300);
};

// The effort one request uses: its override when listed in requestEfforts,
// else the configured effort.
std::string RequestEffort(const Settings& settings, std::string_view override_effort);

}  // namespace quillmar::provider::openai::detail
