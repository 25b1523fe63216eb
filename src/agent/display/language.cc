#include "agent/display/language.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "session/user_message.h"

namespace quillmar::agent::display {
namespace {

constexpr std::string_view kResponseBlockName = "response-language";
constexpr std::string_view kReasoningBlockName = "reasoning-language";

constexpr std::string_view kResponseEnglishBody =
    "Final answer language preference: use English for user-facing replies unless the user "
    "explicitly asks for another language. Keep code, identifiers, file paths, shell commands, "
    "and untranslated technical terms in their original form.";
constexpr std::string_view kResponseChineseBody =
    "Final answer language preference: use Simplified Chinese for user-facing replies unless "
    "the user explicitly asks for another language. Keep code, identifiers, file paths, shell "
    "commands, and untranslated technical terms in their original form.";
constexpr std::string_view kReasoningEnglishBody =
    "Visible reasoning/thinking text preference: use English when the provider exposes "
    "reasoning text. Keep code, identifiers, file paths, shell commands, and untranslated "
    "technical terms in their original form. This preference does not override an explicit "
    "user request for the final answer language.";
constexpr std::string_view kReasoningChineseBody =
    "必须使用简体中文书写全部可见思考/推理文本：从第一个字开始就用中文，并在整轮内保持中文，"
    "即使系统提示词、工具说明、工具输出或引用的代码是英文。代码、标识符、文件路径、shell "
    "命令和未翻译的技术术语保持原文。此要求只约束可见思考文本，不覆盖用户对最终回答语言的明确要求"
    "。";

// The host's blocks in front of user text; a block of another name behind
// which a language block may still lead.
constexpr std::array<std::string_view, 10> kTransientBlockNames = {
    "response-language", "reasoning-language", "memory-update",
    "background-jobs",   "active-goal",        "autoresearch-runtime",
    "hook-context",      "capability-route",   "interrupted-turn-recovery",
    "execution-policy",
};

constexpr std::array<std::string_view, 30> kChineseCues = {
    "你好", "请",   "帮我", "帮忙", "看看", "看下", "解释",   "说明", "总结", "分析",
    "修复", "实现", "优化", "排查", "处理", "继续", "为什么", "怎么", "是否", "能否",
    "支持", "设置", "中文", "思考", "问题", "报错", "代码",   "文件", "这个", "那个",
};

constexpr std::string_view kReferencedContext = "Referenced context:";
constexpr std::array<std::string_view, 4> kReferenceBlockNames = {"dir", "file", "image",
                                                                  "resource"};

const base::ContextKey<std::string> kResponseLanguageKey;
const base::ContextKey<std::string> kReasoningLanguageKey;

bool IsBlockSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeftBlockSpace(std::string_view text) {
  while (!text.empty() && IsBlockSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Whether text opens a block of this name: "<name>" or "<name " at its head.
bool OpensBlock(std::string_view text, std::string_view name) {
  if (text.size() < name.size() + 2 || text[0] != '<') return false;
  if (text.substr(1, name.size()) != name) return false;
  const char after = text[name.size() + 1];
  return after == '>' || after == ' ';
}

std::string ClosingTag(std::string_view name) {
  std::string tag = "</";
  tag += name;
  tag += '>';
  return tag;
}

// The Han script, by its blocks and the Han characters among the CJK symbols.
bool IsHan(char32_t r) {
  return (r >= 0x2E80 && r <= 0x2E99) || (r >= 0x2E9B && r <= 0x2EF3) ||
         (r >= 0x2F00 && r <= 0x2FD5) || r == 0x3005 || r == 0x3007 ||
         (r >= 0x3021 && r <= 0x3029) || (r >= 0x3038 && r <= 0x303B) ||
         (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
         (r >= 0xF900 && r <= 0xFA6D) || (r >= 0xFA70 && r <= 0xFAD9) ||
         (r >= 0x16FE2 && r <= 0x16FE3) || (r >= 0x16FF0 && r <= 0x16FF1) ||
         (r >= 0x20000 && r <= 0x2A6DF) || (r >= 0x2A700 && r <= 0x2EBEF) ||
         (r >= 0x2EBF0 && r <= 0x2EE5D) || (r >= 0x2F800 && r <= 0x2FA1D) ||
         (r >= 0x30000 && r <= 0x323AF);
}

bool IsChinesePunctuation(char32_t r) {
  return (r >= 0x3000 && r <= 0x303F) || (r >= 0xFF00 && r <= 0xFFEF);
}

// The user's own words: host blocks removed, and after "Referenced context:"
// the leading reference blocks dropped.
std::string InferenceSource(std::string_view text) {
  const std::string stripped = session::StripTransientUserBlocks(text);
  std::string_view source = base::TrimSpace(stripped);
  if (!source.starts_with(kReferencedContext)) return std::string(source);
  source.remove_prefix(kReferencedContext.size());
  source = base::TrimSpace(source);
  while (source.starts_with('<')) {
    size_t end = 1;
    while (end < source.size() && source[end] != ' ' && source[end] != '>' && source[end] != '\t' &&
           source[end] != '\r' && source[end] != '\n') {
      ++end;
    }
    const std::string_view name = source.substr(1, end - 1);
    if (name.empty()) break;
    bool reference = false;
    for (std::string_view candidate : kReferenceBlockNames) reference |= name == candidate;
    if (!reference) break;
    const std::string close = ClosingTag(name);
    const size_t at = source.find(close, end);
    if (at == std::string_view::npos) break;
    source = base::TrimSpace(source.substr(at + close.size()));
  }
  return std::string(source);
}

std::string Normalize(std::string_view value) {
  const std::string lowered = base::ToLower(base::TrimSpace(value));
  if (lowered == "cn" || lowered == "zh" || lowered == "中文" || lowered == "chinese") {
    return std::string(kLanguageChinese);
  }
  if (lowered == "en" || lowered == "english") return std::string(kLanguageEnglish);
  return std::string(kLanguageAuto);
}

std::string Block(std::string_view name, std::string_view body) {
  std::string block;
  block.reserve(name.size() * 2 + body.size() + 8);
  block += '<';
  block += name;
  block += ">\n";
  block += body;
  block += '\n';
  block += ClosingTag(name);
  return block;
}

std::string Prepend(std::string block, std::string_view text) {
  block += "\n\n";
  block += text;
  return block;
}

}  // namespace

std::string NormalizeResponseLanguage(std::string_view value) { return Normalize(value); }
std::string NormalizeReasoningLanguage(std::string_view value) { return Normalize(value); }

std::string InferReasoningLanguageFromText(std::string_view text) {
  const std::string source = InferenceSource(text);
  if (source.empty()) return std::string(kLanguageAuto);
  int han = 0;
  int punctuation = 0;
  std::string_view rest = source;
  while (!rest.empty()) {
    const base::DecodedRune decoded = base::DecodeRune(rest);
    rest.remove_prefix(decoded.Size);
    if (decoded.Invalid()) continue;
    if (IsHan(decoded.Rune)) {
      ++han;
    } else if (IsChinesePunctuation(decoded.Rune)) {
      ++punctuation;
    }
  }
  if (han >= 4) return std::string(kLanguageChinese);
  if (han >= 2) {
    if (punctuation > 0) return std::string(kLanguageChinese);
    for (std::string_view cue : kChineseCues) {
      if (source.find(cue) != std::string::npos) return std::string(kLanguageChinese);
    }
  }
  return std::string(kLanguageAuto);
}

std::string ResolveReasoningLanguage(std::string_view preference, std::string_view source) {
  const std::string normalized = NormalizeReasoningLanguage(preference);
  if (normalized != kLanguageAuto) return normalized;
  return InferReasoningLanguageFromText(source);
}

bool HasLeadingInjectedBlock(std::string_view text, std::string_view name) {
  text = TrimLeftBlockSpace(text);
  while (true) {
    if (OpensBlock(text, name)) return text.find(ClosingTag(name)) != std::string_view::npos;
    bool cut = false;
    for (std::string_view other : kTransientBlockNames) {
      if (other == name || !OpensBlock(text, other)) continue;
      const std::string close = ClosingTag(other);
      const size_t at = text.find(close);
      if (at == std::string_view::npos) return false;
      text = TrimLeftBlockSpace(text.substr(at + close.size()));
      cut = true;
      break;
    }
    if (!cut) return false;
  }
}

std::string ResponseLanguageBlock(std::string_view language) {
  if (language == kLanguageEnglish) return Block(kResponseBlockName, kResponseEnglishBody);
  if (language == kLanguageChinese) return Block(kResponseBlockName, kResponseChineseBody);
  return {};
}

std::string ReasoningLanguageBlock(std::string_view language) {
  if (language == kLanguageEnglish) return Block(kReasoningBlockName, kReasoningEnglishBody);
  if (language == kLanguageChinese) return Block(kReasoningBlockName, kReasoningChineseBody);
  return {};
}

std::string WithResponseLanguage(std::string_view text, std::string_view preference) {
  const std::string language = NormalizeResponseLanguage(preference);
  if (language == kLanguageAuto || HasLeadingInjectedBlock(text, kResponseBlockName)) {
    return std::string(text);
  }
  return Prepend(ResponseLanguageBlock(language), text);
}

std::string WithReasoningLanguageForSource(std::string_view text, std::string_view preference,
                                           std::string_view source) {
  const std::string language =
      NormalizeReasoningLanguage(ResolveReasoningLanguage(preference, source));
  if (language == kLanguageAuto || HasLeadingInjectedBlock(text, kReasoningBlockName)) {
    return std::string(text);
  }
  return Prepend(ReasoningLanguageBlock(language), text);
}

std::string WithTurnPreferences(std::string_view text, std::string_view response_preference,
                                std::string_view reasoning_preference) {
  const std::string wrapped = WithResponseLanguage(text, response_preference);
  return WithReasoningLanguageForSource(wrapped, reasoning_preference, wrapped);
}

base::Context WithResponseLanguagePreference(const base::Context& ctx,
                                             std::string_view preference) {
  return base::WithValue(ctx, kResponseLanguageKey, NormalizeResponseLanguage(preference));
}

base::Context WithReasoningLanguagePreference(const base::Context& ctx,
                                              std::string_view preference) {
  return base::WithValue(ctx, kReasoningLanguageKey, NormalizeReasoningLanguage(preference));
}

std::string ResponseLanguageFromContext(const base::Context& ctx) {
  const std::string* value = ctx.Value(kResponseLanguageKey);
  return value != nullptr ? NormalizeResponseLanguage(*value) : std::string(kLanguageAuto);
}

std::string ReasoningLanguageFromContext(const base::Context& ctx) {
  const std::string* value = ctx.Value(kReasoningLanguageKey);
  return value != nullptr ? NormalizeReasoningLanguage(*value) : std::string(kLanguageAuto);
}

}  // namespace quillmar::agent::display
