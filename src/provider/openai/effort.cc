#include "provider/openai/effort.h"

#include "base/one_of.h"
#include "base/text.h"

namespace quillmar::provider::openai::detail {

namespace {

std::string Normal(std::string_view text) { return base::ToLower(base::TrimSpace(text)); }

std::string ListText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out + "]";
}

using base::OneOf;

base::Error NotListed(const Settings& s, std::string_view effort,
                      const std::vector<std::string>& list) {
  return base::Errorf("openai: provider {}: effort {} is not listed in supported_efforts: {}",
                      base::Quote(s.Name), base::Quote(effort), ListText(list));
}

base::Error VendorRule(const Settings& s, std::string_view vendor, std::string_view rule) {
  return base::Errorf("openai: provider {} uses {} thinking; effort must be {}",
                      base::Quote(s.Name), vendor, rule);
}

}  // namespace

std::string NormalizeReasoningProtocol(std::string_view value) {
  std::string protocol = Normal(value);
  if (OneOf(protocol, {"deepseek", "openai", "glm", "kimi-k3", "none"})) return protocol;
  return {};
}

bool SupportsEffort(const std::vector<std::string>& list, std::string_view effort) {
  std::string wanted = Normal(effort);
  for (const std::string& entry : list) {
    if (Normal(entry) == wanted) return true;
  }
  return false;
}

std::string RequestEffort(const Settings& settings, std::string_view override_effort) {
  std::string wanted = Normal(override_effort);
  if (!wanted.empty() && SupportsEffort(settings.RequestEfforts, wanted)) return wanted;
  return settings.Effort;
}

base::Result<void> ValidateEffort(Settings& s, const EffortInputs& in) {
  std::string& e = s.Effort;
  const bool x = in.ExplicitList;
  if (s.Protocol == "none") {
    e.clear();
    return {};
  }
  if (s.Deepseek && s.ThinkingType == "disabled") {
    e.clear();
    return {};
  }
  if (s.Deepseek) {
    if (in.DeepseekV4 && !x && (e == "medium" || e == "xhigh")) e = "high";
    if (e.empty() || e == "off") {
      e = "high";
      return {};
    }
    if (e == "disabled") {
      if (x && !SupportsEffort(in.List, e)) return base::Fail(NotListed(s, e, in.List));
      s.ThinkingType = "disabled";
      e.clear();
      return {};
    }
    if (!x) {
      if (e == "high" || e == "max") return {};
      if (e == "low") {
        if (in.DeepseekV4) return {};
        return base::Failf(
            "openai: provider {} uses DeepSeek thinking; effort low requires deepseek-v4-flash, "
            "deepseek-v4-pro, deepseek-v4-flash-vision-exp, or explicit supported_efforts",
            base::Quote(s.Name));
      }
      return base::Fail(VendorRule(s, "DeepSeek", "low, high, max, or disabled"));
    }
    if (!SupportsEffort(in.List, e)) return base::Fail(NotListed(s, e, in.List));
    return {};
  }
  if (s.Minimax) {
    if (OneOf(e, {"", "adaptive", "disabled"})) return {};
    return base::Fail(VendorRule(s, "MiniMax", "adaptive or disabled"));
  }
  if (s.Zhipu) {
    if (OneOf(e, {"", "enabled", "disabled"})) return {};
    return base::Fail(VendorRule(s, "Zhipu", "enabled or disabled"));
  }
  if (s.Longcat) {
    if (OneOf(e, {"", "enabled", "disabled"})) return {};
    return base::Fail(VendorRule(s, "LongCat", "enabled or disabled"));
  }
  if (in.OllamaCloud) {
    if (OneOf(e, {"low", "medium", "high", "max"})) return {};
    if (e == "xhigh") {
      e = "max";
      return {};
    }
    if (OneOf(e, {"", "none", "off", "disabled"})) {
      e.clear();
      return {};
    }
    return base::Fail(VendorRule(s, "Ollama Cloud", "none, low, medium, high, or max"));
  }
  if (e.empty()) return {};
  if (!x) {
    if (OneOf(e, {"low", "medium", "high"})) return {};
    if (e == "max") {
      e = "high";
      return {};
    }
    return base::Failf("openai: provider {}: effort must be low, medium, or high",
                       base::Quote(s.Name));
  }
  if (!SupportsEffort(in.List, e)) return base::Fail(NotListed(s, e, in.List));
  return {};
}

std::vector<std::string> RequestEffortVocabulary(const Settings& s, const EffortInputs& in) {
  if (s.ThinkingType == "disabled" || s.Protocol == "none" || s.Minimax || s.Zhipu || s.Longcat) {
    return {};
  }
  if (in.ExplicitList) {
    std::vector<std::string> out;
    for (const std::string& entry : in.List) {
      if (!OneOf(Normal(entry), {"", "off", "auto", "none", "enabled", "adaptive", "disabled"})) {
        out.push_back(entry);
      }
    }
    return out;
  }
  if (s.Deepseek) {
    std::vector<std::string> out = {"high", "max"};
    if (in.DeepseekV4) out.push_back("low");
    return out;
  }
  if (in.OllamaCloud) return {"low", "medium", "high", "max"};
  if (s.Effort.empty()) return {};
  return {"low", "medium", "high"};
}

}  // namespace quillmar::provider::openai::detail
