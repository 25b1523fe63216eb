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
  RE2 cookieHeader{
      R"((?i)\b((?:set-)?cookie)(\s*[:=]\s*)([^=;\s]+=[^;\s]*(?:;\s*[^=;\s]+(?:=[^;\s]*)?)*))"};
  RE2 cookiePair{R"(([^=;\s]+)=([^;\s]*))"};
  RE2 bearer{R"((?i)\bBearer\s+([A-Za-z0-9._~+/=-]{16,}))"};
  RE2 userInfo{R"((?i)\b([a-z][a-z0-9+.-]*://)([^/\s]+)@)"};
  RE2 maskedWord{R"([A-Za-z0-9._-]*\*{2,}[A-Za-z0-9._-]*)"};
  RE2 longToken{R"([A-Za-z0-9_-]{16,})"};
  RE2 credentialAssignment{
      R"((?i)\b(api[ _-]?key|access[ _-]?key|secret|token|authorization|bearer|credential)s?\b)"
      R"((['"]?\s*[:=]?\s*['"]?)([A-Za-z0-9._~+/-]{12,}))"};
  // Vendor token forms, applied in this order.
  std::array<RE2, 5> vendorTokens{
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

const Expressions& expressions() {
  static const auto* instance = new Expressions();
  return *instance;
}

// Replaces every match of re in text with fn(groups); groups[0] is the whole
// match, a group that did not take part is empty.
template <class Fn>
std::string replaceAll(std::string_view text, const RE2& re, const Fn& fn) {
  const int groupCount = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(groupCount));
  std::vector<std::string_view> groups(static_cast<size_t>(groupCount));
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  bool matched = false;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, pieces.data(), groupCount)) {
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

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool credentialKeyByte(char c) { return base::IsAsciiAlnum(c) || c == '_' || c == '.' || c == '-'; }

bool isQuote(char c) { return c == '"' || c == '\''; }

bool authorizationScheme(std::string_view word) {
  static constexpr std::string_view kSchemes[] = {"bot",    "ntlm",   "basic",  "token",
                                                  "apikey", "bearer", "digest", "negotiate"};
  std::string lowered = base::AsciiLower(word);
  for (std::string_view scheme : kSchemes) {
    if (lowered == scheme) return true;
  }
  return false;
}

bool authorizationKey(std::string_view key) {
  std::string u = base::AsciiUpper(key);
  return u == "AUTHORIZATION" || u.ends_with("-AUTHORIZATION") || u.ends_with("_AUTHORIZATION") ||
         u.ends_with(".AUTHORIZATION");
}

bool credentialTextKeySensitive(std::string_view key) {
  if (key.empty()) return false;
  if (authorizationKey(key)) return true;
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
std::string redactKeyValues(std::string_view text) {
  const size_t n = text.size();
  std::string out;
  size_t copied = 0;
  bool replaced = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != ':' && text[i] != '=') continue;

    size_t keyEnd = i;
    while (keyEnd > 0 && asciiSpace(text[keyEnd - 1])) --keyEnd;
    if (keyEnd > 0 && isQuote(text[keyEnd - 1])) --keyEnd;
    size_t keyStart = keyEnd;
    while (keyStart > 0 && credentialKeyByte(text[keyStart - 1])) --keyStart;
    std::string_view key = text.substr(keyStart, keyEnd - keyStart);
    if (!credentialTextKeySensitive(key)) continue;

    size_t valueStart = i + 1;
    while (valueStart < n && asciiSpace(text[valueStart])) ++valueStart;
    if (valueStart < n && isQuote(text[valueStart])) ++valueStart;
    size_t wordEnd = valueStart;
    while (wordEnd < n && credentialKeyByte(text[wordEnd])) ++wordEnd;
    if (wordEnd > valueStart && wordEnd < n && asciiSpace(text[wordEnd]) &&
        authorizationScheme(text.substr(valueStart, wordEnd - valueStart))) {
      valueStart = wordEnd;
      while (valueStart < n && asciiSpace(text[valueStart])) ++valueStart;
      if (valueStart < n && isQuote(text[valueStart])) ++valueStart;
    }
    size_t valueEnd = valueStart;
    while (valueEnd < n && !asciiSpace(text[valueEnd]) && !isQuote(text[valueEnd]) &&
           text[valueEnd] != ',' && text[valueEnd] != ';') {
      ++valueEnd;
    }
    if (valueEnd == valueStart) continue;

    std::string_view value = text.substr(valueStart, valueEnd - valueStart);
    out.append(text.substr(copied, valueStart - copied));
    if (authorizationKey(key)) {
      out += kRedacted;
    } else if (value == kStars || value == kRedacted) {
      out += value;
    } else {
      out += detail::mask(value);
    }
    copied = valueEnd;
    replaced = true;
    i = valueEnd - 1;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

bool hasDigit(std::string_view text) {
  for (char c : text) {
    if (base::IsAsciiDigit(c)) return true;
  }
  return false;
}

bool mixesLetterCase(std::string_view text) {
  bool hasUpper = false;
  bool hasLower = false;
  for (char c : text) {
    hasUpper = hasUpper || base::IsAsciiUpper(c);
    hasLower = hasLower || base::IsAsciiLower(c);
  }
  return hasUpper && hasLower;
}

}  // namespace

namespace detail {

std::string mask(std::string_view value) {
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
  const Expressions& re = expressions();
  using Groups = std::vector<std::string_view>;

  std::string out = replaceAll(text, re.userInfo, [](const Groups& g) {
    return std::string(g[1]) + std::string(kRedacted) + "@";
  });
  out = redactKeyValues(out);
  out = replaceAll(out, re.cookieHeader, [&re](const Groups& g) {
    std::string pairs = replaceAll(g[3], re.cookiePair, [](const Groups& pair) {
      return std::string(pair[1]) + "=" + std::string(kRedacted);
    });
    return std::string(g[1]) + std::string(g[2]) + pairs;
  });
  out = replaceAll(out, re.bearer, [](const Groups& g) {
    if (g[0].starts_with("Bearer")) return "Bearer " + detail::mask(g[1]);
    return std::string("Bearer ") + std::string(kRedacted);
  });
  for (const RE2& vendor : re.vendorTokens) {
    out = replaceAll(out, vendor, [](const Groups& g) { return detail::mask(g[0]); });
  }
  return out;
}

std::string RedactCredentials(std::string_view text) {
  if (text.empty()) return std::string(text);
  const Expressions& re = expressions();
  using Groups = std::vector<std::string_view>;

  std::string out = Redact(text);
  out = replaceAll(out, re.credentialAssignment, [](const Groups& g) {
    return std::string(g[1]) + std::string(g[2]) + std::string(kStars);
  });
  out = replaceAll(out, re.maskedWord, [](const Groups&) { return std::string(kStars); });
  out = replaceAll(out, re.longToken, [](const Groups& g) {
    if (hasDigit(g[0]) || mixesLetterCase(g[0])) return std::string(kStars);
    return std::string(g[0]);
  });
  return out;
}

std::string RedactError(const base::Error& err) {
  if (!err) return {};
  return RedactCredentials(err.Message());
}

}  // namespace quillmar::secrets
