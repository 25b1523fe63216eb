#include "base/path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace quillmar::base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view element = path.substr(i, next - i);
    i = next + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return Fail(OsErrorFrom("getwd"));
  return JoinPath({cwd.get(), path});
}

Result<std::string> RelPath(std::string_view base_in, std::string_view target_in) {
  const std::string base = CleanPath(base_in);
  const std::string target = CleanPath(target_in);
  if (base == target) return std::string(".");
  auto fail = [&] {
    return Failf("Rel: can't make {} relative to {}", target_in, base_in);
  };
  if (IsAbsPath(base) != IsAbsPath(target)) return fail();
  auto split = [](const std::string& p) {
    std::vector<std::string_view> parts;
    std::string_view view(p);
    if (view == "." || view == "/") return parts;
    if (!view.empty() && view.front() == '/') view.remove_prefix(1);
    size_t i = 0;
    while (i <= view.size()) {
      size_t next = view.find('/', i);
      if (next == std::string_view::npos) next = view.size();
      parts.push_back(view.substr(i, next - i));
      i = next + 1;
    }
    return parts;
  };
  std::vector<std::string_view> b = split(base), t = split(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A base that still climbs ("..") past the common part cannot be undone.
  for (size_t k = common; k < b.size(); ++k) {
    if (b[k] == "..") return fail();
  }
  std::string out;
  for (size_t k = common; k < b.size(); ++k) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? std::string(".") : out;
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || IsAbsPath(path)) return false;
  std::string clean = CleanPath(path);
  return clean != ".." && !clean.starts_with("../");
}

bool IsWithinPath(std::string_view root_in, std::string_view target_in) {
  const std::string root = CleanPath(root_in);
  const std::string target = CleanPath(target_in);
  if (IsAbsPath(root) != IsAbsPath(target)) return false;
  if (root == target) return true;
  if (root == "/") return true;  // both absolute
  if (root == ".") return IsLocalPath(target);
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
         target[root.size()] == '/';
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string ExtName(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

Result<std::string> EvalSymlinks(std::string_view path) {
  std::string input(path);
  std::unique_ptr<char, decltype(&free)> resolved(realpath(input.c_str(), nullptr), &free);
  if (!resolved) return Fail(OsErrorFrom("lstat", input));
  return CleanPath(resolved.get());
}

Result<std::string> ResolveExistingPrefix(std::string_view path) {
  Result<std::string> absolute = AbsPath(path);
  if (!absolute) return absolute;
  std::string existing = *absolute;
  std::vector<std::string> tail;
  while (true) {
    struct stat st;
    if (lstat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR) return Fail(OsErrorFrom("lstat", existing));
    if (existing == "/") break;
    tail.push_back(BaseName(existing));
    existing = DirName(existing);
  }
  Result<std::string> resolved = EvalSymlinks(existing);
  if (!resolved) {
    // A dangling symlink exists (lstat) but cannot be resolved: keep it lexical.
    if (!Is(resolved.error(), kErrNotExist)) return resolved;
    resolved = existing;
  }
  std::string out = *resolved;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) out = JoinPath({out, *it});
  return out;
}

}  // namespace quillmar::base
