// Gitignore matching. The glob matcher backtracks only over the positions
// a "*" or "**/" may end at, segment by segment.
#include "search/gitignore_matcher.h"

#include <cstring>

#include "base/ascii.h"

namespace quillmar::search {
namespace {

// The classes git itself knows, over ASCII only whatever the locale: a byte
// of 0x80 or more belongs to none (it is part of a UTF-8 character).
bool ClassMember(std::string_view name, unsigned char byte) {
  const auto c = static_cast<char>(byte);
  if (name == "alnum") return base::IsAsciiAlnum(c);
  if (name == "alpha") return base::IsAsciiAlpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return base::IsAsciiControl(c);
  if (name == "digit") return base::IsAsciiDigit(c);
  if (name == "graph") return base::IsAsciiGraph(c);
  if (name == "lower") return base::IsAsciiLower(c);
  if (name == "print") return base::IsAsciiPrint(c);
  if (name == "punct") return base::IsAsciiPunct(c);
  if (name == "space") return base::IsAsciiSpace(c);
  if (name == "upper") return base::IsAsciiUpper(c);
  if (name == "xdigit") return base::IsAsciiHexDigit(c);
  return false;
}

// Matches the bracket expression starting at glob[pos] ('[') against c.
// Returns the position after the closing ']', or npos when the expression
// is not closed (git then matches nothing).
size_t MatchClass(std::string_view glob, size_t pos, unsigned char c, bool& matched) {
  size_t i = pos + 1;
  bool negate = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negate = true;
    ++i;
  }
  matched = false;
  bool first = true;
  while (i < glob.size()) {
    char ch = glob[i];
    if (ch == ']' && !first) {
      if (negate) matched = !matched;
      if (c == '/') matched = false;
      return i + 1;
    }
    first = false;
    if (ch == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      size_t end = glob.find(":]", i + 2);
      if (end != std::string_view::npos) {
        if (ClassMember(glob.substr(i + 2, end - i - 2), c)) matched = true;
        i = end + 2;
        continue;
      }
    }
    if (ch == '\\') {
      ++i;
      if (i >= glob.size()) return std::string_view::npos;
      ch = glob[i];
    }
    unsigned char lo = static_cast<unsigned char>(ch);
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      size_t hi_pos = i + 2;
      if (glob[hi_pos] == '\\') {
        ++hi_pos;
        if (hi_pos >= glob.size()) return std::string_view::npos;
      }
      unsigned char hi = static_cast<unsigned char>(glob[hi_pos]);
      if (lo <= c && c <= hi) matched = true;
      i = hi_pos + 1;
      continue;
    }
    if (lo == c) matched = true;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

bool GlobMatch(std::string_view glob, std::string_view path) {
  size_t gi = 0;
  size_t pi = 0;
  while (gi < glob.size()) {
    char g = glob[gi];
    if (g == '*') {
      size_t stars_begin = gi;
      while (gi < glob.size() && glob[gi] == '*') ++gi;
      bool double_star = gi - stars_begin >= 2;
      bool bounded_before = stars_begin == 0 || glob[stars_begin - 1] == '/';
      bool at_end = gi == glob.size();
      if (double_star && bounded_before && (at_end || glob[gi] == '/')) {
        if (at_end) return true;
        // "**/": zero or more whole segments.
        std::string_view rest = glob.substr(gi + 1);
        if (GlobMatch(rest, path.substr(pi))) return true;
        for (size_t k = pi; k < path.size(); ++k) {
          if (path[k] == '/' && GlobMatch(rest, path.substr(k + 1))) return true;
        }
        return false;
      }
      // Any run of stars not bounded by slashes acts as one "*".
      std::string_view rest = glob.substr(gi);
      for (size_t k = pi;; ++k) {
        if (GlobMatch(rest, path.substr(k))) return true;
        if (k >= path.size() || path[k] == '/') return false;
      }
    }
    if (pi >= path.size()) return false;
    unsigned char c = static_cast<unsigned char>(path[pi]);
    if (g == '?') {
      if (c == '/') return false;
      ++gi;
      ++pi;
      continue;
    }
    if (g == '[') {
      bool matched = false;
      size_t next = MatchClass(glob, gi, c, matched);
      if (next == std::string_view::npos || !matched) return false;
      gi = next;
      ++pi;
      continue;
    }
    if (g == '\\') {
      ++gi;
      if (gi >= glob.size()) return false;
      g = glob[gi];
    }
    if (static_cast<unsigned char>(g) != c) return false;
    ++gi;
    ++pi;
  }
  return pi == path.size();
}

GitignoreMatcher::GitignoreMatcher(const std::vector<std::string>& lines) {
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trailing blanks end the line unless the last one is escaped.
    while (!line.empty() && line.back() == ' ' &&
           !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    Pattern p;
    if (line.front() == '!') {
      p.Negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      p.DirOnly = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line.find('/') == std::string_view::npos) {
      p.Basename = true;
    } else if (line.front() == '/') {
      line.remove_prefix(1);
    }
    p.Glob = std::string(line);
    patterns_.push_back(std::move(p));
  }
}

int GitignoreMatcher::Verdict(std::string_view path, bool is_dir) const {
  std::string_view base = path;
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    base = path.substr(slash + 1);
  }
  for (size_t i = patterns_.size(); i-- > 0;) {
    const Pattern& p = patterns_[i];
    if (p.DirOnly && !is_dir) continue;
    if (GlobMatch(p.Glob, p.Basename ? base : path)) return p.Negated ? -1 : 1;
  }
  return 0;
}

bool GitignoreMatcher::Ignored(std::string_view path) const {
  bool is_dir = false;
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
    is_dir = true;
  }
  return Ignored(path, is_dir);
}

bool GitignoreMatcher::Ignored(std::string_view path, bool is_dir) const {
  if (patterns_.empty() || path.empty()) return false;
  // A file inside an excluded directory stays excluded whatever later
  // lines say: git never looks inside that directory.
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (Verdict(path.substr(0, slash), true) > 0) return true;
  }
  return Verdict(path, is_dir) > 0;
}

}  // namespace quillmar::search
