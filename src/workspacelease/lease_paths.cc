#include "workspacelease/lease_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "pathidentity/canonical_path.h"

namespace quillmar::workspacelease::detail {

namespace {

size_t Depth(std::string_view identity) {
  if (identity == "/") return 0;
  return static_cast<size_t>(std::count(identity.begin(), identity.end(), '/'));
}

}  // namespace

bool HasGitEntry(const std::string& folder) {
  struct stat st = {};
  return ::lstat(base::JoinPath({folder, ".git"}).c_str(), &st) == 0;
}

base::Result<std::string> WorkspaceIdentity(std::string_view root) {
  std::string_view trimmed = base::TrimSpace(root);
  if (trimmed.empty()) return base::Failf("workspace root is empty");
  base::Result<std::string> absolute = base::AbsPath(trimmed);
  if (!absolute) return base::Fail(base::Wrap(absolute.error(), "resolve workspace root"));
  std::string path = *absolute;
  base::Result<std::string> real = base::EvalSymlinks(path);
  if (real) {
    path = *real;
  } else if (!base::Is(real.error(), base::kErrNotExist)) {
    return base::Fail(base::Wrap(real.error(), "canonicalize workspace root"));
  }

  struct stat st = {};
  std::string folder = path;
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) folder = base::DirName(path);
  std::string repository = path;
  for (std::string at = folder;;) {
    if (HasGitEntry(at)) {
      repository = at;
      break;
    }
    std::string parent = base::DirName(at);
    if (parent == at) break;
    at = std::move(parent);
  }
  return pathidentity::IdentityOfResolved(repository);
}

base::Result<FilePath> CanonicalFilePath(std::string_view path) {
  std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return base::Failf("path is empty");
  base::Result<std::string> absolute = base::AbsPath(trimmed);
  if (!absolute) return base::Fail(absolute.error());
  base::Result<std::string> real = base::ResolveExistingPrefix(*absolute);
  std::string resolved = real ? *real : *absolute;
  return FilePath{pathidentity::IdentityOfResolved(resolved), base::BaseName(resolved)};
}

std::vector<std::string> AncestorDirectories(std::string_view identity) {
  std::vector<std::string> out;
  for (std::string at(identity);;) {
    out.push_back(at);
    std::string parent = base::DirName(at);
    if (parent == at) break;
    at = std::move(parent);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> OrderedRoots(std::vector<std::string> folders) {
  std::erase_if(folders, [](const std::string& f) { return f.empty(); });
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    size_t da = Depth(a);
    size_t db = Depth(b);
    return da != db ? da < db : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

std::vector<std::string> PathChain(std::string_view root, std::string_view path) {
  std::vector<std::string> out{std::string(root)};
  if (root.empty() || path.empty() || root == path || !base::IsWithinPath(root, path)) return out;
  base::Result<std::string> rel = base::RelPath(root, path);
  if (!rel || *rel == ".") return out;
  std::string at(root);
  size_t start = 0;
  while (start <= rel->size()) {
    size_t end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    std::string_view name = std::string_view(*rel).substr(start, end - start);
    if (!name.empty() && name != ".") {
      at = base::JoinPath({at, name});
      out.push_back(at);
    }
    start = end + 1;
  }
  return out;
}

unsigned StripeOf(std::string_view identity) {
  base::Sha256Digest digest = base::Sha256(identity);
  return ((static_cast<unsigned>(digest[0]) << 8) | digest[1]) % kStripes;
}

std::string IdentityLockPath(std::string_view lock_dir, std::string_view identity) {
  return base::JoinPath({lock_dir, base::Sha256Hex(identity) + ".lock"});
}

std::string StripeLockPath(std::string_view lock_dir, std::string_view prefix,
                           std::string_view identity) {
  return base::JoinPath({lock_dir, fmt::format("{}-{:03x}.lock", prefix, StripeOf(identity))});
}

}  // namespace quillmar::workspacelease::detail
