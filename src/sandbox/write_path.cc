#include "sandbox/write_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"

namespace quillmar::sandbox {
namespace {

using base::Fail;
using base::Result;

// The "~"-style form shared by DisplayWritePath and FormatConfigWritePath.
std::string HomeRelative(std::string_view path, std::string_view home, std::string_view tilde) {
  std::string canonical_path = detail::CanonicalDir(path);
  if (canonical_path.empty()) return {};
  std::string canonical_home = detail::CanonicalDir(home);
  if (!canonical_home.empty() && PathWithin(canonical_home, canonical_path)) {
    Result<std::string> rel = base::RelPath(canonical_home, canonical_path);
    if (rel) {
      if (*rel == ".") return std::string(tilde);
      return std::string(tilde) + "/" + *rel;
    }
  }
  return canonical_path;
}

enum class StatKind { kMissing, kDirectory, kOther, kError };

StatKind StatPath(const std::string& path, int* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return errno == ENOENT ? StatKind::kMissing : StatKind::kError;
  }
  return S_ISDIR(st.st_mode) ? StatKind::kDirectory : StatKind::kOther;
}

}  // namespace

namespace detail {

Result<std::string> ExpandWritePath(std::string_view dir_in, std::string_view home) {
  std::string dir(dir_in);
  if (dir.find("${HOME}") != std::string::npos) {
    if (base::TrimAsciiSpace(home).empty()) {
      return base::Failf("write directory {} uses ${{HOME}} but the home directory is unknown",
                         base::Quote(dir_in));
    }
    dir = base::ReplaceAll(dir, "${HOME}", home);
  }
  if (dir == "~" || dir.starts_with("~/") || dir.starts_with("~\\")) {
    if (base::TrimAsciiSpace(home).empty()) {
      return base::Failf("write directory {} uses ~ but the home directory is unknown",
                         base::Quote(dir_in));
    }
    if (dir == "~") return std::string(home);
    return base::JoinPath({home, std::string_view(dir).substr(2)});
  }
  return dir;
}

std::string CanonicalDir(std::string_view path) {
  std::string trimmed(base::TrimAsciiSpace(path));
  if (trimmed.empty()) return {};
  Result<std::string> resolved = base::ResolveExistingPrefix(trimmed);
  if (!resolved) return base::CleanPath(trimmed);
  return *resolved;
}

std::vector<std::string> UniqueCleanDirs(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    std::string trimmed(base::TrimAsciiSpace(dir));
    if (trimmed.empty()) continue;
    std::string cleaned = base::CleanPath(trimmed);
    if (cleaned == ".") continue;
    bool seen = false;
    for (const std::string& kept : out) seen = seen || kept == cleaned;
    if (!seen) out.push_back(std::move(cleaned));
  }
  return out;
}

bool SameWritePath(std::string_view a, std::string_view b) {
  return base::CleanPath(a) == base::CleanPath(b);
}

bool ProtectedPathWithin(std::string_view root, std::string_view path) {
  return PathWithin(base::AsciiLower(root), base::AsciiLower(path));
}

bool IsProtectedStateFile(std::string_view name_in) {
  std::string name = base::AsciiLower(name_in);
  if (name.size() < 8) return false;
  return name.starts_with("desktop-") || name == "settings.json" ||
         name == "crash-pending.json" || name == "metrics-pending.json";
}

}  // namespace detail

Result<NormalizedWriteDir> NormalizeWriteDir(std::string_view dir_in, std::string_view base_dir,
                                             std::string_view home) {
  std::string dir(base::TrimAsciiSpace(dir_in));
  if (dir.empty()) return base::Failf("write directory is empty");
  if (dir.find_first_of("*?[") != std::string::npos) {
    return base::Failf("write directory {} must be a concrete directory, not a glob",
                       base::Quote(dir));
  }
  Result<std::string> expanded = detail::ExpandWritePath(dir, home);
  if (!expanded) return Fail(expanded.error());
  std::string absolute = *expanded;
  if (!base::IsAbsPath(absolute)) {
    std::string trimmed_base(base::TrimAsciiSpace(base_dir));
    if (trimmed_base.empty()) {
      std::error_code ec;
      std::filesystem::path cwd = std::filesystem::current_path(ec);
      if (ec) {
        return Fail(base::Wrapf(base::OsErrorFrom("getwd", "", ec.value()),
                                "resolve write directory {}", base::Quote(dir)));
      }
      trimmed_base = cwd.string();
    }
    absolute = base::JoinPath({trimmed_base, absolute});
  }
  Result<std::string> resolved = base::ResolveExistingPrefix(absolute);
  if (!resolved) {
    return Fail(base::Wrapf(resolved.error(), "resolve write directory {}", base::Quote(dir)));
  }
  return NormalizedWriteDir{*resolved, DisplayWritePath(*resolved, home)};
}

Result<NormalizedWriteDirs> NormalizeWriteDirs(const std::vector<std::string>& dirs,
                                               std::string_view base_dir, std::string_view home,
                                               std::string_view state_root) {
  NormalizedWriteDirs out;
  std::vector<std::string> kept;
  for (const std::string& dir : dirs) {
    Result<NormalizedWriteDir> normalized = NormalizeWriteDir(dir, base_dir, home);
    if (!normalized) return Fail(normalized.error());
    if (Result<void> valid = ValidateWriteDir(normalized->Path, state_root); !valid) {
      return Fail(valid.error());
    }
    bool seen = false;
    for (const std::string& k : kept) seen = seen || k == normalized->Path;
    if (seen) continue;
    if (IsHomeDir(normalized->Path, home)) out.IncludesHome = true;
    kept.push_back(normalized->Path);
  }
  out.Roots = CollapseWriteRoots(kept);
  for (const std::string& root : out.Roots) out.Displays.push_back(DisplayWritePath(root, home));
  return out;
}

Result<void> ValidateWriteDir(std::string_view dir, std::string_view state_root) {
  if (IsFilesystemRoot(dir)) {
    return base::Failf("write directory {} is a filesystem root and cannot be granted",
                       base::Quote(dir));
  }
  if (IsProtectedWritePath(dir, state_root)) {
    return base::Failf(
        "write directory {} is a Quillmar session or runtime-state path and cannot be granted",
        base::Quote(dir));
  }
  return {};
}

Result<std::string> EnsureWriteDir(std::string_view dir_in, std::string_view state_root) {
  std::string trimmed(base::TrimAsciiSpace(dir_in));
  std::string dir = base::CleanPath(trimmed);
  if (trimmed.empty() || dir == ".") return base::Failf("write directory is empty");
  if (!base::IsAbsPath(dir)) {
    return base::Failf("write directory {} is not absolute", base::Quote(dir));
  }
  if (Result<void> valid = ValidateWriteDir(dir, state_root); !valid) return Fail(valid.error());

  Result<std::string> resolved = base::ResolveExistingPrefix(dir);
  if (!resolved) {
    return Fail(
        base::Wrapf(resolved.error(), "resolve approved write directory {}", base::Quote(dir)));
  }
  if (!detail::SameWritePath(dir, *resolved)) {
    return base::Failf("approved write directory {} changed identity to {}", base::Quote(dir),
                       base::Quote(*resolved));
  }
  if (Result<void> valid = ValidateWriteDir(*resolved, state_root); !valid) {
    return Fail(valid.error());
  }

  int err = 0;
  switch (StatPath(*resolved, &err)) {
    case StatKind::kMissing: {
      std::error_code ec;
      std::filesystem::create_directories(*resolved, ec);
      if (ec) {
        return Fail(base::Wrapf(base::OsErrorFrom("mkdir", *resolved, ec.value()),
                                "create write directory {}", base::Quote(dir)));
      }
      break;
    }
    case StatKind::kError:
      return Fail(base::Wrapf(base::OsErrorFrom("stat", *resolved, err), "stat write directory {}",
                              base::Quote(dir)));
    case StatKind::kOther:
      return base::Failf("write path {} is not a directory", base::Quote(dir));
    case StatKind::kDirectory:
      break;
  }

  Result<std::string> again = base::ResolveExistingPrefix(*resolved);
  if (!again) {
    return Fail(base::Wrapf(again.error(), "re-resolve write directory {}", base::Quote(dir)));
  }
  if (!detail::SameWritePath(*again, *resolved)) {
    return base::Failf("approved write directory {} changed identity to {}", base::Quote(dir),
                       base::Quote(*again));
  }
  if (Result<void> valid = ValidateWriteDir(*again, state_root); !valid) {
    return Fail(valid.error());
  }
  switch (StatPath(*again, &err)) {
    case StatKind::kDirectory:
      return *again;
    case StatKind::kOther:
      return base::Failf("created write path {} is not a directory", base::Quote(dir));
    default:
      return Fail(base::Wrapf(base::OsErrorFrom("stat", *again, err),
                              "stat created write directory {}", base::Quote(dir)));
  }
}

std::string DisplayWritePath(std::string_view path, std::string_view home) {
  return HomeRelative(path, home, "~");
}

std::string FormatConfigWritePath(std::string_view path, std::string_view home) {
  return HomeRelative(path, home, "${HOME}");
}

bool PathWithin(std::string_view root, std::string_view path) {
  Result<std::string> rel = base::RelPath(root, path);
  if (!rel) return false;
  if (*rel == ".") return true;
  if (*rel == ".." || rel->starts_with("../")) return false;
  return true;
}

std::vector<std::string> CollapseWriteRoots(const std::vector<std::string>& dirs) {
  std::vector<std::string> unique = detail::UniqueCleanDirs(dirs);
  if (unique.size() < 2) return unique;
  std::vector<std::string> out;
  for (size_t i = 0; i < unique.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < unique.size() && !inside; ++j) {
      if (i == j || !PathWithin(unique[j], unique[i])) continue;
      // Two spellings of one directory: the first stays.
      bool mutual = PathWithin(unique[i], unique[j]);
      inside = !mutual || j < i;
    }
    if (!inside) out.push_back(unique[i]);
  }
  return out;
}

bool IsFilesystemRoot(std::string_view path_in) {
  std::string path(base::TrimAsciiSpace(path_in));
  if (path.empty()) return false;
  if (path.find_first_not_of("/\\") == std::string::npos) return true;
  // No volume names on this platform: only "/" (handled above) is a root.
  return false;
}

bool IsHomeDir(std::string_view path, std::string_view home) {
  std::string a = detail::CanonicalDir(path);
  std::string b = detail::CanonicalDir(home);
  if (a.empty() || b.empty()) return false;
  return a == b || base::AsciiLower(a) == base::AsciiLower(b);
}

bool IsProtectedWritePath(std::string_view path_in, std::string_view state_root_in) {
  std::string path = detail::CanonicalDir(path_in);
  std::string state_root = detail::CanonicalDir(state_root_in);
  if (path.empty() || state_root.empty()) return false;
  if (detail::SameWritePath(path, state_root)) return true;
  if (detail::ProtectedPathWithin(base::JoinPath({state_root, "sessions"}), path)) return true;
  Result<std::string> rel = base::RelPath(base::AsciiLower(state_root), base::AsciiLower(path));
  if (rel && *rel != "." && rel->find('/') == std::string::npos &&
      detail::IsProtectedStateFile(*rel)) {
    return true;
  }
  return detail::ProtectedPathWithin(base::JoinPath({state_root, "projects"}), path);
}

}  // namespace quillmar::sandbox
