#include "tool/builtin/web/character_references.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillmar::tool::web {
namespace {

struct NamedReference {
  std::string_view Name;
  std::string_view Text;
};

// The references found on real pages; a name missing here is left as
// written, which keeps the page readable.
constexpr auto kNamed = std::to_array<NamedReference>({
    {"AElig", "Æ"},    {"Aacute", "Á"},    {"Agrave", "À"},      {"Alpha", "Α"},
    {"Aring", "Å"},    {"Atilde", "Ã"},    {"Auml", "Ä"},        {"Beta", "Β"},
    {"Ccedil", "Ç"},   {"Delta", "Δ"},     {"Eacute", "É"},      {"Egrave", "È"},
    {"Euml", "Ë"},     {"Gamma", "Γ"},     {"Iacute", "Í"},      {"Lambda", "Λ"},
    {"Ntilde", "Ñ"},   {"Oacute", "Ó"},    {"Omega", "Ω"},       {"Ouml", "Ö"},
    {"Oslash", "Ø"},   {"Pi", "Π"},        {"Sigma", "Σ"},       {"Uacute", "Ú"},
    {"Uuml", "Ü"},     {"aacute", "á"},    {"acirc", "â"},       {"acute", "´"},
    {"aelig", "æ"},    {"agrave", "à"},    {"alpha", "α"},       {"amp", "&"},
    {"and", "∧"},      {"ang", "∠"},       {"apos", "'"},        {"aring", "å"},
    {"asymp", "≈"},    {"atilde", "ã"},    {"auml", "ä"},        {"bdquo", "„"},
    {"beta", "β"},     {"brvbar", "¦"},    {"bull", "•"},        {"cap", "∩"},
    {"ccedil", "ç"},   {"cedil", "¸"},     {"cent", "¢"},        {"chi", "χ"},
    {"circ", "ˆ"},     {"clubs", "♣"},     {"copy", "©"},        {"crarr", "↵"},
    {"cup", "∪"},      {"curren", "¤"},    {"dArr", "⇓"},        {"dagger", "†"},
    {"darr", "↓"},     {"deg", "°"},       {"delta", "δ"},       {"diams", "♦"},
    {"divide", "÷"},   {"eacute", "é"},    {"ecirc", "ê"},       {"egrave", "è"},
    {"empty", "∅"},    {"emsp", "\u2003"}, {"ensp", "\u2002"},   {"epsilon", "ε"},
    {"equiv", "≡"},    {"eta", "η"},       {"euml", "ë"},        {"euro", "€"},
    {"exist", "∃"},    {"forall", "∀"},    {"frac12", "½"},      {"frac14", "¼"},
    {"frac34", "¾"},   {"gamma", "γ"},     {"ge", "≥"},          {"gt", ">"},
    {"hArr", "⇔"},     {"harr", "↔"},      {"hearts", "♥"},      {"hellip", "…"},
    {"iacute", "í"},   {"icirc", "î"},     {"iexcl", "¡"},       {"igrave", "ì"},
    {"infin", "∞"},    {"int", "∫"},       {"iota", "ι"},        {"iquest", "¿"},
    {"isin", "∈"},     {"iuml", "ï"},      {"kappa", "κ"},       {"lArr", "⇐"},
    {"lambda", "λ"},   {"lang", "⟨"},      {"laquo", "«"},       {"larr", "←"},
    {"lceil", "⌈"},    {"ldquo", "“"},     {"le", "≤"},          {"lfloor", "⌊"},
    {"lowast", "∗"},   {"loz", "◊"},       {"lrm", "\u200e"},    {"lsaquo", "‹"},
    {"lsquo", "‘"},    {"lt", "<"},        {"macr", "¯"},        {"mdash", "—"},
    {"micro", "µ"},    {"middot", "·"},    {"minus", "−"},       {"mu", "μ"},
    {"nabla", "∇"},    {"nbsp", "\u00a0"}, {"ndash", "–"},       {"ne", "≠"},
    {"ni", "∋"},       {"not", "¬"},       {"notin", "∉"},       {"nsub", "⊄"},
    {"ntilde", "ñ"},   {"nu", "ν"},        {"oacute", "ó"},      {"ocirc", "ô"},
    {"oelig", "œ"},    {"ograve", "ò"},    {"omega", "ω"},       {"omicron", "ο"},
    {"oplus", "⊕"},    {"or", "∨"},        {"ordf", "ª"},        {"ordm", "º"},
    {"oslash", "ø"},   {"otilde", "õ"},    {"otimes", "⊗"},      {"ouml", "ö"},
    {"para", "¶"},     {"part", "∂"},      {"permil", "‰"},      {"perp", "⊥"},
    {"phi", "φ"},      {"pi", "π"},        {"plusmn", "±"},      {"pound", "£"},
    {"prime", "′"},    {"prod", "∏"},      {"prop", "∝"},        {"psi", "ψ"},
    {"quot", "\""},    {"rArr", "⇒"},      {"radic", "√"},       {"rang", "⟩"},
    {"raquo", "»"},    {"rarr", "→"},      {"rceil", "⌉"},       {"rdquo", "”"},
    {"reg", "®"},      {"rfloor", "⌋"},    {"rho", "ρ"},         {"rlm", "\u200f"},
    {"rsaquo", "›"},   {"rsquo", "’"},     {"sbquo", "‚"},       {"scaron", "š"},
    {"sdot", "⋅"},     {"sect", "§"},      {"shy", "\u00ad"},    {"sigma", "σ"},
    {"sim", "∼"},      {"spades", "♠"},    {"sub", "⊂"},         {"sube", "⊆"},
    {"sum", "∑"},      {"sup", "⊃"},       {"sup1", "¹"},        {"sup2", "²"},
    {"sup3", "³"},     {"supe", "⊇"},      {"szlig", "ß"},       {"tau", "τ"},
    {"there4", "∴"},   {"theta", "θ"},     {"thinsp", "\u2009"}, {"thorn", "þ"},
    {"tilde", "˜"},    {"times", "×"},     {"trade", "™"},       {"uArr", "⇑"},
    {"uacute", "ú"},   {"uarr", "↑"},      {"ucirc", "û"},       {"ugrave", "ù"},
    {"uml", "¨"},      {"upsilon", "υ"},   {"uuml", "ü"},        {"xi", "ξ"},
    {"yacute", "ý"},   {"yen", "¥"},       {"yuml", "ÿ"},        {"zeta", "ζ"},
    {"zwj", "\u200d"}, {"zwnj", "\u200c"},
});

// Names browsers still decode without their ";".
constexpr auto kLegacy = std::to_array<std::string_view>(
    {"AMP", "LT", "GT", "QUOT", "amp", "lt", "gt", "quot", "nbsp", "copy", "reg"});

// What the C1 code points 0x80-0x9F mean in a numeric reference.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string_view LookupNamed(std::string_view name) {
  if (name == "AMP") return "&";
  if (name == "LT") return "<";
  if (name == "GT") return ">";
  if (name == "QUOT") return "\"";
  static const std::unordered_map<std::string_view, std::string_view> kByName = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const NamedReference& ref : kNamed) map.emplace(ref.Name, ref.Text);
    return map;
  }();
  auto it = kByName.find(name);
  return it == kByName.end() ? std::string_view() : it->second;
}

// Decodes the numeric reference after "&#" at text[pos]; returns the bytes
// consumed after "&#", or 0 when there are no digits.
size_t DecodeNumeric(std::string_view text, size_t pos, std::string& out) {
  bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  size_t i = pos + (hex ? 1 : 0);
  size_t digits_start = i;
  uint64_t value = 0;
  while (i < text.size()) {
    char c = text[i];
    int digit = -1;
    if (base::IsAsciiDigit(c)) {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) break;
    if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    ++i;
  }
  if (i == digits_start) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  char32_t rune = 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) {
    rune = kWindows1252[value - 0x80];
  } else if (value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
    rune = static_cast<char32_t>(value);
  }
  base::AppendRune(out, rune);
  return i - pos;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t pos = amp + 1;
    if (pos < text.size() && text[pos] == '#') {
      size_t used = DecodeNumeric(text, pos + 1, out);
      if (used > 0) {
        i = pos + 1 + used;
        continue;
      }
      out.push_back('&');
      i = pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && base::IsAsciiAlnum(text[end])) ++end;
    std::string_view name = text.substr(pos, end - pos);
    bool terminated = end < text.size() && text[end] == ';';
    std::string_view named = name.empty() ? std::string_view() : LookupNamed(name);
    if (!named.empty() && terminated) {
      out.append(named);
      i = end + 1;
      continue;
    }
    // Without ";", the longest legacy name at the start of the run counts.
    std::string_view legacy;
    for (std::string_view candidate : kLegacy) {
      if (name.starts_with(candidate) && candidate.size() > legacy.size()) legacy = candidate;
    }
    if (!legacy.empty()) {
      size_t after = pos + legacy.size();
      bool blocked = in_attribute && after < text.size() &&
                     (text[after] == '=' || base::IsAsciiAlnum(text[after]));
      if (!blocked) {
        out.append(LookupNamed(legacy));
        i = after;
        continue;
      }
    }
    out.push_back('&');
    i = pos;
  }
  return out;
}

}  // namespace quillmar::tool::web
