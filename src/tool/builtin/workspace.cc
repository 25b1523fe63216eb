#include "tool/builtin/workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/mutex.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"

namespace quillmar::tool::builtin {
namespace {

constexpr std::array<std::string_view, 10> kSkipDirs = {
    ".git",   ".svn",  ".hg",         ".jj",         "node_modules",
    "vendor", ".venv", "__pycache__", ".mypy_cache", ".pytest_cache",
};

std::string Slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

namespace detail {

std::string NormalizeReadToken(std::string_view token) {
  std::string_view t = base::TrimSpace(token);
  if (t.starts_with('@')) t.remove_prefix(1);
  std::string out = Slashes(t);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> CleanReadSubpath(std::string_view rest) {
  std::string r = Slashes(base::TrimSpace(rest));
  if (r.starts_with('/')) r.erase(0, 1);
  if (r.empty() || r == ".") return std::string(".");
  std::string cleaned = base::CleanPath(r);
  if (cleaned == ".") return cleaned;
  if (!base::IsLocalPath(cleaned)) return std::nullopt;
  return cleaned;
}

}  // namespace detail

std::string ResolveIn(std::string_view base, std::string_view path) {
  if (base.empty()) return std::string(path);
  if (path.empty() || path == ".") return std::string(base);
  if (base::IsAbsPath(path)) return std::string(path);
  return base::JoinPath({base, path});
}

void PathResolver::RegisterReadRoot(std::string_view name, std::string_view path) {
  std::string key = detail::NormalizeReadToken(name);
  if (key.empty()) return;
  std::string dir = base::CleanPath(base::TrimSpace(path));
  base::WriterMutexLock lock(mutex_);
  roots_[key] = dir;
}

std::optional<ResolvedPath> PathResolver::Resolve(std::string_view token) const {
  std::string t = detail::NormalizeReadToken(token);
  if (t.empty()) return std::nullopt;
  base::ReaderMutexLock lock(mutex_);
  if (auto it = roots_.find(t); it != roots_.end()) {
    return ResolvedPath{it->second, t, it->second, t, true};
  }
  for (const auto& [name, dir] : roots_) {
    if (t.size() <= name.size() || !t.starts_with(name) || t[name.size()] != '/') continue;
    auto rest = detail::CleanReadSubpath(std::string_view(t).substr(name.size() + 1));
    if (!rest) return std::nullopt;
    return ResolvedPath{base::JoinPath({dir, *rest}), name + "/" + *rest, dir, name, true};
  }
  return std::nullopt;
}

ResolvedPath ResolveReadablePath(std::string_view work_dir, std::string_view path,
                                 const PathResolver* resolver) {
  if (resolver != nullptr) {
    if (auto found = resolver->Resolve(path)) return *found;
  }
  std::string p = ResolveIn(work_dir, path);
  return ResolvedPath{p, p, p, p, false};
}

std::string ResolvedPath::DisplayFor(std::string_view p) const {
  if (!External) return std::string(p);
  auto rel = base::RelPath(Root, p);
  if (!rel) return std::string(p);
  if (*rel == ".") return DisplayRoot;
  if (!base::IsLocalPath(*rel)) return std::string(p);
  return Slashes(DisplayRoot + "/" + *rel);
}

std::string ResolvedPath::ErrorText(const base::Error& err) const {
  if (!err) return {};
  std::string text = err.Message();
  if (External && !Root.empty()) text = base::ReplaceAll(text, Root, DisplayRoot);
  return text;
}

bool SkipWalkDir(std::string_view root, std::string_view path, std::string_view name) {
  if (path == root) return false;
  if (std::find(kSkipDirs.begin(), kSkipDirs.end(), name) != kSkipDirs.end()) return true;
  auto abs = base::AbsPath(path);
  if (!abs) return false;
  return *abs == "/proc" || *abs == "/dev" || *abs == "/sys";
}

std::string TerminalExitError::Message() const { return fmt::format("exit status {}", code_); }

std::string TerminalTimeoutError::Message() const {
  if (timeout_ <= base::Duration::zero()) return "command timed out (terminal killed)";
  return fmt::format("command timed out after {} (terminal killed)",
                     base::FormatDuration(timeout_));
}

}  // namespace quillmar::tool::builtin
