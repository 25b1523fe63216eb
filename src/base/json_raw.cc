#include "base/json_raw.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillmar::base {
namespace {

constexpr size_t kBad = std::string_view::npos;

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

// pos is at the opening quote; returns the index after the closing one.
size_t SkipString(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kBad;
}

// pos is at the first byte of a value; returns the index after it.
size_t SkipValue(std::string_view s, size_t pos) {
  if (pos >= s.size()) return kBad;
  char c = s[pos];
  if (c == '"') return SkipString(s, pos);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        i = SkipString(s, i);
        if (i == kBad) return kBad;
        --i;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return kBad;
  }
  size_t i = pos;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i == pos ? kBad : i;
}

bool KeyEquals(std::string_view quoted, std::string_view key) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  nlohmann::json decoded = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::vector<RawMemberSpan> RawMembers(std::string_view text) {
  std::vector<RawMemberSpan> out;
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return out;
  pos = SkipSpace(text, pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    size_t key_end = SkipString(text, pos);
    if (key_end == kBad) return {};
    std::string_view quoted = text.substr(pos, key_end - pos);
    pos = SkipSpace(text, key_end);
    if (pos >= text.size() || text[pos] != ':') return {};
    pos = SkipSpace(text, pos + 1);
    size_t value_end = SkipValue(text, pos);
    if (value_end == kBad) return {};
    out.push_back({quoted, text.substr(pos, value_end - pos)});
    pos = SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') {
      pos = SkipSpace(text, pos + 1);
      continue;
    }
    break;
  }
  return out;
}

bool QuotedKeyEquals(std::string_view quoted, std::string_view key) {
  return KeyEquals(quoted, key);
}

std::optional<std::string_view> RawMember(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  for (const RawMemberSpan& member : RawMembers(text)) {
    if (KeyEquals(member.QuotedKey, key)) found = member.Value;
  }
  return found;
}

std::vector<std::string_view> RawElements(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '[') return out;
  pos = SkipSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == ']') return out;
  while (pos < text.size()) {
    size_t end = SkipValue(text, pos);
    if (end == kBad) return {};
    out.push_back(text.substr(pos, end - pos));
    pos = SkipSpace(text, end);
    if (pos < text.size() && text[pos] == ',') {
      pos = SkipSpace(text, pos + 1);
      continue;
    }
    break;
  }
  return out;
}

}  // namespace quillmar::base
