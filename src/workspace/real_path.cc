#include "workspace/real_path.h"

#include <atomic>

#include "base/path.h"

namespace quillmar::workspace {
namespace {

std::atomic<uint64_t> resolutions{0};

}  // namespace

base::Result<std::string> RealPath(std::string_view path) {
  resolutions.fetch_add(1, std::memory_order_relaxed);
  return base::ResolveExistingPrefix(path);
}

bool Within(std::string_view root, std::string_view path) {
  auto rel = base::RelPath(root, path);
  if (!rel) return false;
  if (*rel == ".") return true;
  return !(*rel == ".." || rel->starts_with("../"));
}

namespace detail {
uint64_t ResolutionsForTesting() { return resolutions.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace quillmar::workspace
