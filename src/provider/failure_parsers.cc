// Recognisers that turn a plain APIError into the more specific context-limit,
// output-limit and reasoning-replay failures, from the error texts of many
// vendors.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "provider/failures.h"

namespace quillmar::provider {
namespace {

const ApiError* ApiErrorOf(const base::Error& err) {
  return dynamic_cast<const ApiError*>(err.Get());
}

bool LimitStatus(int status) { return status == 400 || status == 413 || status == 422; }

// Trimmed decimal text; anything that does not parse or is below 1 is 0.
int64_t AtoiStrict(std::string_view text) {
  text = base::TrimSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return 0;
  return value;
}

struct LimitFigures {
  int64_t Window = 0;
  int64_t Requested = 0;
  int64_t Prompt = 0;
  int64_t Completion = 0;
};

// Figures come from outside; their sum must not overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

// Fills the figure that can be derived from the other two and tells whether
// the set describes a request over the window.
bool CompleteContextLimit(LimitFigures& f) {
  if (f.Window <= 0) return false;
  if (f.Prompt > 0 && f.Completion > 0 && f.Requested <= 0) {
    f.Requested = SaturatingAdd(f.Prompt, f.Completion);
  }
  if (f.Requested > 0 && f.Prompt > 0 && f.Completion <= 0 && f.Prompt < f.Requested) {
    f.Completion = f.Requested - f.Prompt;
  }
  if (f.Requested > 0 && f.Completion > 0 && f.Prompt <= 0 && f.Completion < f.Requested) {
    f.Prompt = f.Requested - f.Completion;
  }
  if (f.Prompt > 0 && f.Completion > 0) {
    int64_t sum = SaturatingAdd(f.Prompt, f.Completion);
    return f.Window < sum && f.Requested == sum;
  }
  return f.Window < f.Requested;
}

const RE2& MaxContextPattern() {
  static const RE2 kRe(
      R"((?i)maximum context length is (\d+) tokens?\.?\s*however,\s*you requested (\d+) tokens? \((\d+) in the (?:messages|prompt), (\d+) in the completion\))");
  return kRe;
}
const RE2& InputAndMaxTokensPattern() {
  static const RE2 kRe(
      R"((?i)input length and [`']?max_tokens[`']? exceed context limit:\s*(\d+)\s*\+\s*(\d+)\s*>\s*(\d+))");
  return kRe;
}
const RE2& PromptTooLongPattern() {
  static const RE2 kRe(R"((?i)prompt is too long:\s*(\d+) tokens? > (\d+) maximum)");
  return kRe;
}
const RE2& OutputLimitPattern() {
  static const RE2 kRe(
      R"((?i)max_tokens\s*(?:is\s+too\s+large|too\s+large)\s*[:=]?\s*(\d+).*?(?:supports?|maximum|at\s+most)[^\d]*(\d+))");
  return kRe;
}

// The first of the three sentence patterns that matches decides.
std::optional<LimitFigures> ParseContextLimitText(std::string_view text) {
  std::string g1, g2, g3, g4;
  if (RE2::PartialMatch(text, MaxContextPattern(), &g1, &g2, &g3, &g4)) {
    LimitFigures f{AtoiStrict(g1), AtoiStrict(g2), AtoiStrict(g3), AtoiStrict(g4)};
    if (CompleteContextLimit(f)) return f;
    return std::nullopt;
  }
  if (RE2::PartialMatch(text, InputAndMaxTokensPattern(), &g1, &g2, &g3)) {
    LimitFigures f;
    f.Prompt = AtoiStrict(g1);
    f.Completion = AtoiStrict(g2);
    f.Window = AtoiStrict(g3);
    if (CompleteContextLimit(f)) return f;
    return std::nullopt;
  }
  if (RE2::PartialMatch(text, PromptTooLongPattern(), &g1, &g2)) {
    int64_t requested = AtoiStrict(g1);
    int64_t window = AtoiStrict(g2);
    if (requested > 0 && window > 0 && window < requested) {
      return LimitFigures{window, requested, requested, 0};
    }
  }
  return std::nullopt;
}

// A positive integer figure, else 0. Numbers of JSON may come as floats.
int64_t Figure(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : 0;
  }
  if (it->is_number_integer()) return std::max<int64_t>(it->get<int64_t>(), 0);
  if (it->is_number_float()) {
    double v = it->get<double>();
    return v >= 1 && v < 9.2e18 ? static_cast<int64_t>(v) : 0;
  }
  return 0;
}

int64_t FirstPositive(
    std::initializer_list<std::pair<const nlohmann::json*, const char*>> sources) {
  for (const auto& [object, key] : sources) {
    int64_t v = Figure(*object, key);
    if (v > 0) return v;
  }
  return 0;
}

// Figures of a JSON error body; message receives error."message".
std::optional<LimitFigures> ParseContextLimitJson(std::string_view body, std::string& message) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  static const nlohmann::json kNone;
  const nlohmann::json* error = &kNone;
  const nlohmann::json* usage = &kNone;
  if (auto it = doc.find("error"); it != doc.end()) error = &*it;
  if (auto it = doc.find("usage"); it != doc.end()) usage = &*it;
  if (error->is_object()) {
    if (auto it = error->find("message"); it != error->end() && it->is_string()) {
      message = it->get<std::string>();
    }
  }
  LimitFigures f;
  f.Window = FirstPositive({{error, "context_length"},
                            {error, "max_context_length"},
                            {&doc, "context_length"},
                            {&doc, "max_context_length"}});
  f.Requested =
      FirstPositive({{error, "requested_tokens"}, {error, "requested"}, {&doc, "requested_tokens"}});
  f.Prompt = FirstPositive({{error, "prompt_tokens"},
                            {error, "input_tokens"},
                            {&doc, "prompt_tokens"},
                            {&doc, "input_tokens"},
                            {usage, "prompt_tokens"},
                            {usage, "input_tokens"}});
  f.Completion = FirstPositive({{error, "completion_tokens"},
                                {error, "output_tokens"},
                                {&doc, "completion_tokens"},
                                {&doc, "output_tokens"},
                                {usage, "completion_tokens"},
                                {usage, "output_tokens"}});
  if (CompleteContextLimit(f)) return f;
  return std::nullopt;
}

}  // namespace

base::Error ParseContextLimitError(const base::Error& api_error) {
  const ApiError* api = ApiErrorOf(api_error);
  if (api == nullptr || !LimitStatus(api->Status)) return {};
  std::string message;
  std::optional<LimitFigures> figures = ParseContextLimitJson(api->Body, message);
  if (!figures) figures = ParseContextLimitText(base::TrimSpace(api->Body));
  if (!figures && !message.empty()) figures = ParseContextLimitText(message);
  if (!figures) return {};
  ContextLimitError out(api_error);
  out.WindowTokens = figures->Window;
  out.RequestedTokens =
      figures->Requested > 0 ? figures->Requested : SaturatingAdd(figures->Prompt, figures->Completion);
  out.PromptTokens = figures->Prompt;
  out.CompletionTokens = figures->Completion;
  return base::Make<ContextLimitError>(std::move(out));
}

base::Error ParseOutputLimitError(const base::Error& api_error) {
  const ApiError* api = ApiErrorOf(api_error);
  if (api == nullptr || !LimitStatus(api->Status)) return {};
  std::string_view body = base::TrimSpace(api->Body);
  if (body.empty()) return {};
  std::string g1, g2;
  if (!RE2::PartialMatch(body, OutputLimitPattern(), &g1, &g2)) return {};
  int64_t requested = AtoiStrict(g1);
  int64_t maximum = AtoiStrict(g2);
  if (requested <= 0 || maximum <= 0 || maximum >= requested) return {};
  OutputLimitError out(api_error);
  out.RequestedTokens = requested;
  out.MaxOutputTokens = maximum;
  return base::Make<OutputLimitError>(std::move(out));
}

base::Error ParseReasoningReplayError(const base::Error& api_error) {
  const ApiError* api = ApiErrorOf(api_error);
  if (api == nullptr || api->Status != 400) return {};
  std::string body = base::ToLower(api->Body);
  if (body.find("must be passed back") == std::string::npos) return {};
  for (std::string_view field : {"content[].thinking", "reasoning_content", "reasoning_text"}) {
    if (body.find(field) != std::string::npos) {
      return base::Make<ReasoningReplayError>(api_error);
    }
  }
  return {};
}

}  // namespace quillmar::provider
