#include "pathidentity/canonical_path.h"

#include <sys/stat.h>

#include <vector>

#include "base/path.h"
#include "base/text.h"

namespace quillmar::pathidentity {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/" and the first count names of names, as a path.
std::string Prefix(const std::vector<std::string_view>& names, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += '/';
    out += names[i];
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string IdentityOfResolved(std::string_view resolved) {
  return detail::IdentityOfResolvedWith(resolved, FolderIgnoresCase);
}

std::string Canonical(std::string_view path) {
  return detail::CanonicalWith(path, FolderIgnoresCase);
}

namespace detail {

std::string IdentityOfResolvedWith(std::string_view resolved, const CaseProbe& ignores_case) {
  if (!base::IsAbsPath(resolved)) return std::string(resolved);
  std::vector<std::string_view> names;
  for (size_t start = 1; start < resolved.size();) {
    size_t end = resolved.find('/', start);
    if (end == std::string_view::npos) end = resolved.size();
    if (end > start) names.push_back(resolved.substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) return std::string(resolved);

  // names[i] lives in the folder Prefix(names, i). The deepest folder that
  // exists decides for the names below it, which do not exist yet.
  size_t deepest = names.size() - 1;
  while (deepest > 0 && !IsFolder(Prefix(names, deepest))) --deepest;
  // Case-insensitive folders form a subtree (a volume, or a folder whose
  // flag its new subfolders inherit): walk up from the deepest folder while
  // they ignore case. The usual case-sensitive tree costs one probe.
  size_t fold_from = names.size();
  for (size_t folder = deepest + 1; folder-- > 0;) {
    if (!ignores_case(Prefix(names, folder))) break;
    fold_from = folder;
  }
  if (fold_from == names.size()) return std::string(resolved);

  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out += '/';
    out += i >= fold_from ? base::ToLower(names[i]) : std::string(names[i]);
  }
  return out;
}

std::string CanonicalWith(std::string_view path, const CaseProbe& ignores_case) {
  std::string cleaned = base::CleanPath(base::TrimSpace(path));
  base::Result<std::string> absolute = base::AbsPath(cleaned);
  base::Result<std::string> real = base::ResolveExistingPrefix(absolute ? *absolute : cleaned);
  std::string resolved = real ? *real : (absolute ? *absolute : cleaned);
  return IdentityOfResolvedWith(resolved, ignores_case);
}

}  // namespace detail

}  // namespace quillmar::pathidentity
