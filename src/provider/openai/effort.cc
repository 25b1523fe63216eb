#include "provider/openai/effort.h"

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

bool OneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) {
    if (value == option) return true;
  }
  return false;
}

base::Error NotListed(const Settings& s, std::string_view effort,
                      const std::vector<std::string>& list) {
  return base::Errorf("openai: provider {}: effort {} is not listed in supported_efforts: {}",
                      base::Quote(s.name), base::Quote(effort), ListText(list));
}

base::Error VendorRule(const Settings& s, std::string_view vendor, std::string_view rule) {
  return base::Errorf("openai: provider {} uses {} thinking; effort must be {}",
                      base::Quote(s.name), vendor, rule);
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
  if (!wanted.empty() && SupportsEffort(settings.requestEfforts, wanted)) return wanted;
  return settings.effort;
}

base::Result<void> ValidateEffort(Settings& s, const EffortInputs& in) {
  std::string& e = s.effort;
  const bool x = in.explicitList;
  if (s.protocol == "none") {
    e.clear();
    return {};
  }
  if (s.deepseek && s.thinkingType == "disabled") {
    e.clear();
    return {};
  }
  if (s.deepseek) {
    if (in.deepseekV4 && !x && (e == "medium" || e == "xhigh")) e = "high";
    if (e.empty() || e == "off") {
      e = "high";
      return {};
    }
    if (e == "disabled") {
      if (x && !SupportsEffort(in.list, e)) return base::Fail(NotListed(s, e, in.list));
      s.thinkingType = "disabled";
      e.clear();
      return {};
    }
    if (!x) {
      if (e == "high" || e == "max") return {};
      if (e == "low") {
        if (in.deepseekV4) return {};
        return base::Failf(
            "openai: provider {} uses DeepSeek thinking; effort low requires deepseek-v4-flash, "
            "deepseek-v4-pro, deepseek-v4-flash-vision-exp, or explicit supported_efforts",
            base::Quote(s.name));
      }
      return base::Fail(VendorRule(s, "DeepSeek", "low, high, max, or disabled"));
    }
    if (!SupportsEffort(in.list, e)) return base::Fail(NotListed(s, e, in.list));
    return {};
  }
  if (s.minimax) {
    if (OneOf(e, {"", "adaptive", "disabled"})) return {};
    return base::Fail(VendorRule(s, "MiniMax", "adaptive or disabled"));
  }
  if (s.zhipu) {
    if (OneOf(e, {"", "enabled", "disabled"})) return {};
    return base::Fail(VendorRule(s, "Zhipu", "enabled or disabled"));
  }
  if (s.longcat) {
    if (OneOf(e, {"", "enabled", "disabled"})) return {};
    return base::Fail(VendorRule(s, "LongCat", "enabled or disabled"));
  }
  if (in.ollamaCloud) {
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
                       base::Quote(s.name));
  }
  if (!SupportsEffort(in.list, e)) return base::Fail(NotListed(s, e, in.list));
  return {};
}

std::vector<std::string> RequestEffortVocabulary(const Settings& s, const EffortInputs& in) {
  if (s.thinkingType == "disabled" || s.protocol == "none" || s.minimax || s.zhipu || s.longcat) {
    return {};
  }
  if (in.explicitList) {
    std::vector<std::string> out;
    for (const std::string& entry : in.list) {
      if (!OneOf(Normal(entry), {"", "off", "auto", "none", "enabled", "adaptive", "disabled"})) {
        out.push_back(entry);
      }
    }
    return out;
  }
  if (s.deepseek) {
    std::vector<std::string> out = {"high", "max"};
    if (in.deepseekV4) out.push_back("low");
    return out;
  }
  if (in.ollamaCloud) return {"low", "medium", "high", "max"};
  if (s.effort.empty()) return {};
  return {"low", "medium", "high"};
}

}  // namespace quillmar::provider::openai::detail
