#include "fileutil/slash_glob.h"

#include <optional>
#include <vector>

#include "base/path.h"

namespace quillmar::fileutil {

namespace {

std::vector<std::string_view> SplitSlash(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// Reads one code point (an invalid byte stands for itself) and advances.
char32_t NextRune(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length <= 1 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  char32_t rune = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    rune = (rune << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return rune;
}

// Matches a "[...]" class at pattern[pos] (just after "[") against rune;
// advances pos past "]". Nullopt when the class is not closed.
std::optional<bool> MatchClass(std::string_view pattern, size_t& pos, char32_t rune) {
  bool negated = false;
  if (pos < pattern.size() && (pattern[pos] == '!' || pattern[pos] == '^')) {
    negated = true;
    ++pos;
  }
  bool matched = false;
  bool first = true;
  while (pos < pattern.size()) {
    if (pattern[pos] == ']' && !first) {
      ++pos;
      return matched != negated;
    }
    first = false;
    char32_t low = NextRune(pattern, pos);
    char32_t high = low;
    if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
      ++pos;
      high = NextRune(pattern, pos);
    }
    if (low <= rune && rune <= high) matched = true;
  }
  return std::nullopt;
}

// Glob of one path element: "*", "?", "[...]"; nullopt for a bad pattern.
std::optional<bool> MatchElement(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  // Where to resume after the last "*": pattern position and name position.
  std::optional<std::pair<size_t, size_t>> star;
  while (n < name.size() || p < pattern.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        while (p < pattern.size() && pattern[p] == '*') ++p;
        star = {p, n};
        continue;
      }
      if (n < name.size()) {
        size_t next_n = n;
        char32_t rune = NextRune(name, next_n);
        bool ok = false;
        size_t next_p = p;
        if (c == '?') {
          ok = true;
          ++next_p;
        } else if (c == '[') {
          ++next_p;
          auto in_class = MatchClass(pattern, next_p, rune);
          if (!in_class) return std::nullopt;
          ok = *in_class;
        } else {
          ok = NextRune(pattern, next_p) == rune;
        }
        if (ok) {
          p = next_p;
          n = next_n;
          continue;
        }
      }
    }
    if (!star || star->second >= name.size()) {
      // Still check the rest of the pattern for syntax errors.
      for (size_t i = p; i < pattern.size(); ++i) {
        if (pattern[i] == '[') {
          size_t q = i + 1;
          if (!MatchClass(pattern, q, 0)) return std::nullopt;
          i = q - 1;
        }
      }
      return false;
    }
    // Let the last "*" swallow one more character and retry from there.
    size_t resume = star->second;
    NextRune(name, resume);
    star->second = resume;
    p = star->first;
    n = resume;
  }
  return true;
}

bool MatchSegments(const std::vector<std::string_view>& pattern, size_t pi,
                   const std::vector<std::string_view>& path, size_t si, bool& bad) {
  if (bad) return false;
  if (pi == pattern.size()) return si == path.size();
  if (pattern[pi] == "**") {
    for (size_t skip = si; skip <= path.size(); ++skip) {
      if (MatchSegments(pattern, pi + 1, path, skip, bad)) return true;
    }
    return false;
  }
  if (si == path.size()) return false;
  auto matched = MatchElement(pattern[pi], path[si]);
  if (!matched) {
    bad = true;
    return false;
  }
  return *matched && MatchSegments(pattern, pi + 1, path, si + 1, bad);
}

// Expands "{a,b}" groups (nested ones included) into plain patterns.
// Nullopt when a brace is not closed.
std::optional<std::vector<std::string>> ExpandBraces(std::string_view pattern) {
  size_t open = pattern.find('{');
  if (open == std::string_view::npos) return std::vector<std::string>{std::string(pattern)};
  int depth = 0;
  std::vector<std::string_view> alternatives;
  size_t start = open + 1;
  size_t close = std::string_view::npos;
  for (size_t i = open; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        alternatives.push_back(pattern.substr(start, i - start));
        close = i;
        break;
      }
    } else if (c == ',' && depth == 1) {
      alternatives.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view head = pattern.substr(0, open);
  std::string_view tail = pattern.substr(close + 1);
  std::vector<std::string> expanded;
  for (std::string_view alternative : alternatives) {
    std::string combined = std::string(head);
    combined += alternative;
    combined += tail;
    auto more = ExpandBraces(combined);
    if (!more) return std::nullopt;
    expanded.insert(expanded.end(), more->begin(), more->end());
  }
  return expanded;
}

bool MatchNormalized(std::string_view path, std::string_view pattern) {
  auto expanded = ExpandBraces(pattern);
  if (!expanded) return false;
  std::vector<std::string_view> path_parts = SplitSlash(path);
  for (const std::string& alternative : *expanded) {
    bool bad = false;
    if (MatchSegments(SplitSlash(alternative), 0, path_parts, 0, bad)) return true;
    if (bad) return false;
  }
  return false;
}

}  // namespace

std::string NormalizeSlashPath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return base::CleanPath(slashed);
}

bool MatchSlashGlob(std::string_view path, std::string_view pattern) {
  std::string normal_path = NormalizeSlashPath(path);
  std::string normal_pattern = NormalizeSlashPath(pattern);
  if (MatchNormalized(normal_path, normal_pattern)) return true;
  if (normal_pattern.size() > 2 && normal_pattern.starts_with("**/")) {
    return MatchNormalized(normal_path, std::string_view(normal_pattern).substr(3));
  }
  return false;
}

}  // namespace quillmar::fileutil
