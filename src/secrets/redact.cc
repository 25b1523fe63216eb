#include "secrets/redact.h"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "base/ascii.h"

namespace quillmar::secrets {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kStars = "****";

// Compiled once; RE2 objects are immutable and safe to share across threads.
struct Expressions {
  RE2 CookieHeader{
      R"((?i)\b((?:set-)?cookie)(\s*[:=]\s*)([^=;\s]+=[^;\s]*(?:;\s*[^=;\s]+(?:=[^;\s]*)?)*))"};
  RE2 CookiePair{R"(([^=;\s]+)=([^;\s]*))"};
  RE2 Bearer{R"((?i)\bBearer\s+([A-Za-z0-9._~+/=-]{16,}))"};
  RE2 UserInfo{R"((?i)\b([a-z][a-z0-9+.-]*://)([^/\s]+)@)"};
  RE2 MaskedWord{R"([A-Za-z0-9._-]*\*{2,}[A-Za-z0-9._-]*)"};
  RE2 LongToken{R"([A-Za-z0-9_-]{16,})"};
  RE2 CredentialAssignment{
      R"((?i)\b(api[ _-]?key|access[ _-]?key|secret|token|authorization|bearer|credential)s?\b)"
      R"((['"]?\s*[:=]?\s*['"]?)([A-Za-z0-9._~+/-]{12,}))"};
  // Vendor token forms, applied in this order.
  std::array<RE2, 5> VendorTokens{
      // OpenAI-style secret and restricted keys, optionally project keys.
      RE2(R"(\b(?:sk|rk)-(?:proj-)?[A-Za-z0-9_-]{12,}\b)"),
      // GitHub classic tokens and fine-grained personal access tokens.
      RE2(R"(\b(?:gh[pousr]_|github_pat_)[A-Za-z0-9_]{20,}\b)"),
      // Slack bot, app, user, refresh and session tokens.
      RE2(R"(\bxox[baprs]-[A-Za-z0-9-]{16,}\b)"),
      // AWS long-term and temporary access key ids.
      RE2(R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"),
      // JSON Web Tokens: the header always starts with base64url of {".
      RE2(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b)"),
  };
};

const Expressions& CompiledExpressions() {
  static const auto* instance = new Expressions();
  return *instance;
}

// Replaces every match of re in text with fn(groups); groups[0] is the whole
// match, a group that did not take part is empty.
template <class Fn>
std::string ReplaceAll(std::string_view text, const RE2& re, const Fn& fn) {
  const int group_count = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(group_count));
  std::vector<std::string_view> groups(static_cast<size_t>(group_count));
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  bool matched = false;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, pieces.data(), group_count)) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      groups[i] = std::string_view(pieces[i].data(), pieces[i].size());
    }
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    out.append(text.substr(copied, start - copied));
    out += fn(groups);
    copied = end;
    matched = true;
    pos = end > start ? end : end + 1;
  }
  if (!matched) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

bool AsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool CredentialKeyByte(char c) { return base::IsAsciiAlnum(c) || c == '_' || c == '.' || c == '-'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool AuthorizationScheme(std::string_view word) {
  static constexpr std::string_view kSchemes[] = {"bot",    "ntlm",   "basic",  "token",
                                                  "apikey", "bearer", "digest", "negotiate"};
  std::string lowered = base::AsciiLower(word);
  for (std::string_view scheme : kSchemes) {
    if (lowered == scheme) return true;
  }
  return false;
}

bool AuthorizationKey(std::string_view key) {
  std::string u = base::AsciiUpper(key);
  return u == "AUTHORIZATION" || u.ends_with("-AUTHORIZATION") || u.ends_with("_AUTHORIZATION") ||
         u.ends_with(".AUTHORIZATION");
}

bool CredentialTextKeySensitive(std::string_view key) {
  if (key.empty()) return false;
  if (AuthorizationKey(key)) return true;
  std::string u = base::AsciiUpper(key);
  std::string compact;
  for (char c : u) {
    if (c != '_' && c != '-') compact += c;
  }
  for (std::string_view word : {"APIKEY", "ACCESSKEY", "PRIVATEKEY"}) {
    if (compact.find(word) != std::string::npos) return true;
  }
  for (std::string_view word : {"SECRET", "TOKEN", "PASSWORD", "PASSWD", "_PWD", "-PWD"}) {
    if (u.find(word) != std::string::npos) return true;
  }
  return false;
}

// One left-to-right scan that masks the value after every sensitive key
// followed by ":" or "=".
std::string RedactKeyValues(std::string_view text) {
  const size_t n = text.size();
  std::string out;
  size_t copied = 0;
  bool replaced = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != ':' && text[i] != '=') continue;

    size_t key_end = i;
    while (key_end > 0 && AsciiSpace(text[key_end - 1])) --key_end;
    if (key_end > 0 && IsQuote(text[key_end - 1])) --key_end;
    size_t key_start = key_end;
    while (key_start > 0 && CredentialKeyByte(text[key_start - 1])) --key_start;
    std::string_view key = text.substr(key_start, key_end - key_start);
    if (!CredentialTextKeySensitive(key)) continue;

    size_t value_start = i + 1;
    while (value_start < n && AsciiSpace(text[value_start])) ++value_start;
    if (value_start < n && IsQuote(text[value_start])) ++value_start;
    size_t word_end = value_start;
    while (word_end < n && CredentialKeyByte(text[word_end])) ++word_end;
    if (word_end > value_start && word_end < n && AsciiSpace(text[word_end]) &&
        AuthorizationScheme(text.substr(value_start, word_end - value_start))) {
      value_start = word_end;
      while (value_start < n && AsciiSpace(text[value_start])) ++value_start;
      if (value_start < n && IsQuote(text[value_start])) ++value_start;
    }
    size_t value_end = value_start;
    while (value_end < n && !AsciiSpace(text[value_end]) && !IsQuote(text[value_end]) &&
           text[value_end] != ',' && text[value_end] != ';') {
      ++value_end;
    }
    if (value_end == value_start) continue;

    std::string_view value = text.substr(value_start, value_end - value_start);
    out.append(text.substr(copied, value_start - copied));
    if (AuthorizationKey(key)) {
      out += kRedacted;
    } else if (value == kStars || value == kRedacted) {
      out += value;
    } else {
      out += detail::Mask(value);
    }
    copied = value_end;
    replaced = true;
    i = value_end - 1;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

bool HasDigit(std::string_view text) {
  for (char c : text) {
    if (base::IsAsciiDigit(c)) return true;
  }
  return false;
}

bool MixesLetterCase(std::string_view text) {
  bool has_upper = false;
  bool has_lower = false;
  for (char c : text) {
    has_upper = has_upper || base::IsAsciiUpper(c);
    has_lower = has_lower || base::IsAsciiLower(c);
  }
  return has_upper && has_lower;
}

}  // namespace

namespace detail {

std::string Mask(std::string_view value) {
  value = base::TrimAsciiSpace(value);
  if (value.size() <= 12) return std::string(kRedacted);
  size_t head = (value.starts_with("sk-") || value.starts_with("rk-")) ? 6 : 4;
  std::string out(value.substr(0, head));
  out.append(value.size() - head - 4, '*');
  out.append(value.substr(value.size() - 4));
  return out;
}

}  // namespace detail

std::string Redact(std::string_view text) {
  if (text.empty()) return std::string(text);
  const Expressions& re = CompiledExpressions();
  using Groups = std::vector<std::string_view>;

  std::string out = ReplaceAll(text, re.UserInfo, [](const Groups& g) {
    return std::string(g[1]) + std::string(kRedacted) + "@";
  });
  out = RedactKeyValues(out);
  out = ReplaceAll(out, re.CookieHeader, [&re](const Groups& g) {
    std::string pairs = ReplaceAll(g[3], re.CookiePair, [](const Groups& pair) {
      return std::string(pair[1]) + "=" + std::string(kRedacted);
    });
    return std::string(g[1]) + std::string(g[2]) + pairs;
  });
  out = ReplaceAll(out, re.Bearer, [](const Groups& g) {
    if (g[0].starts_with("Bearer")) return "Bearer " + detail::Mask(g[1]);
    return std::string("Bearer ") + std::string(kRedacted);
  });
  for (const RE2& vendor : re.VendorTokens) {
    out = ReplaceAll(out, vendor, [](const Groups& g) { return detail::Mask(g[0]); });
  }
  return out;
}

std::string RedactCredentials(std::string_view text) {
  if (text.empty()) return std::string(text);
  const Expressions& re = CompiledExpressions();
  using Groups = std::vector<std::string_view>;

  std::string out = Redact(text);
  out = ReplaceAll(out, re.CredentialAssignment, [](const Groups& g) {
    return std::string(g[1]) + std::string(g[2]) + std::string(kStars);
  });
  out = ReplaceAll(out, re.MaskedWord, [](const Groups&) { return std::string(kStars); });
  out = ReplaceAll(out, re.LongToken, [](const Groups& g) {
    if (HasDigit(g[0]) || MixesLetterCase(g[0])) return std::string(kStars);
    return std::string(g[0]);
  });
  return out;
}

std::string RedactError(const base::Error& err) {
  if (!err) return {};
  return RedactCredentials(err.Message());
}

}  // namespace quillmar::secrets
