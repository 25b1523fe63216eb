// The language the user wants the final answer, and separately the visible
// reasoning, written in. The agent puts a short instruction block in front
// of every user-side message it composes; these functions normalise the two
// preferences, infer a reasoning language from the user's own words when the
// preference is automatic, hold the exact blocks, keep a block from being
// added twice, and carry the preferences through a call's context.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace quillmar::agent::display {

// The three preference values.
inline constexpr std::string_view kLanguageEnglish = "en";
inline constexpr std::string_view kLanguageChinese = "zh";
inline constexpr std::string_view kLanguageAuto = "auto";

// Trimmed and lower-cased: "cn", "zh", "中文", "chinese" give "zh"; "en",
// "english" give "en"; anything else "auto".
std::string NormalizeResponseLanguage(std::string_view value);
std::string NormalizeReasoningLanguage(std::string_view value);
// The normalised preference, or, when it is "auto", the language inferred
// from source.
std::string ResolveReasoningLanguage(std::string_view preference, std::string_view source);
// "zh" when the user's own words in text (host blocks and leading reference
// blocks left out) read as Chinese; "auto" otherwise. Never "en".
std::string InferReasoningLanguageFromText(std::string_view text);

// text with the response-language block and a blank line in front; text
// unchanged for "auto" or when it already leads with that block.
std::string WithResponseLanguage(std::string_view text, std::string_view preference);
// text with the reasoning-language block for the preference resolved against
// source in front; unchanged for "auto" or when the block already leads.
std::string WithReasoningLanguageForSource(std::string_view text, std::string_view preference,
                                           std::string_view source);
// The turn's wrapping of one user-side message: the response block, then the
// reasoning block judged on the wrapped text. Applying it twice adds nothing.
std::string WithTurnPreferences(std::string_view text, std::string_view response_preference,
                                std::string_view reasoning_preference);
// Whether text leads with the block of this name, possibly behind other host
// blocks; a block without its closing tag does not count.
bool HasLeadingInjectedBlock(std::string_view text, std::string_view name);

// The instruction block of a language ("en" or "zh"); empty for "auto".
std::string ResponseLanguageBlock(std::string_view language);
std::string ReasoningLanguageBlock(std::string_view language);

// Contexts carrying the normalised preferences to sub-agents and tools.
base::Context WithResponseLanguagePreference(const base::Context& ctx, std::string_view preference);
base::Context WithReasoningLanguagePreference(const base::Context& ctx,
                                              std::string_view preference);
// The carried preference normalised again; "auto" when none is carried.
std::string ResponseLanguageFromContext(const base::Context& ctx);
std::string ReasoningLanguageFromContext(const base::Context& ctx);

}  // namespace quillmar::agent::display
