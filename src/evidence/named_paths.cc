#include "evidence/named_paths.h"

#include <algorithm>
#include <unordered_set>

#include "base/ascii.h"
#include "base/path.h"
#include "evidence/records.h"

namespace quillmar::evidence {

namespace {

// The last element of a path, trailing separators ignored.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool NamedPathBreak(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '`':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case '*':
    case ',':
    case ';':
    case '|':
      return true;
    default:
      return false;
  }
}

std::string_view TrimLineRef(std::string_view text) {
  while (true) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return text;
    std::string_view tail = text.substr(colon + 1);
    bool digit = false;
    for (char c : tail) {
      if (base::IsAsciiDigit(c)) {
        digit = true;
      } else if (c != '-') {
        return text;
      }
    }
    if (!digit) return text;
    text = text.substr(0, colon);
  }
}

bool HasFileExtension(std::string_view text) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
  std::string_view ext = text.substr(dot + 1);
  return ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), base::IsAsciiAlnum);
}

std::string NamedPathToken(std::string_view token) {
  if (!token.empty() && token.front() == '@') token.remove_prefix(1);
  while (!token.empty() && (token.back() == '.' || token.back() == '!' || token.back() == '?')) {
    token.remove_suffix(1);
  }
  token = TrimLineRef(token);
  while (!token.empty() && token.back() == ':') token.remove_suffix(1);
  if (token.empty() || token.find("://") != std::string_view::npos) return "";
  if (token.find('/') == std::string_view::npos && !HasFileExtension(token)) return "";
  return NormalizePath(token);
}

std::vector<std::string> NamedPaths(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && NamedPathBreak(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !NamedPathBreak(text[i])) ++i;
    if (start == i) continue;
    std::string path = NamedPathToken(text.substr(start, i - start));
    if (!path.empty() && seen.insert(path).second) out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> SplitNamedPaths(
    const std::vector<std::string>& paths) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const std::string& path : paths) {
    if (HasFileExtension(LastElement(path))) {
      out.second.push_back(path);
    } else {
      out.first.push_back(path);
    }
  }
  return out;
}

std::string NamedPathSegments(std::string_view path) {
  std::string text = NormalizePath(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of('/');
  text = text.substr(first, last - first + 1);
  if (text == ".") return "";
  return "/" + text + "/";
}

bool UnderNamedPath(const std::vector<std::string>& named, std::string_view path) {
  std::string segments = NamedPathSegments(path);
  if (segments.empty()) return false;
  return std::any_of(named.begin(), named.end(), [&](const std::string& entry) {
    std::string want = NamedPathSegments(entry);
    return !want.empty() && segments.find(want) != std::string::npos;
  });
}

}  // namespace quillmar::evidence
