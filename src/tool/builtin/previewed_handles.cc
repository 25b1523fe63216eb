#include "tool/builtin/previewed_handles.h"

namespace quillmar::tool::builtin {

void PreviewedHandles::Put(std::shared_ptr<const void> call,
                           std::shared_ptr<workspace::PathHandle> handle) {
  if (!call || !handle) return;
  base::MutexLock lock(mutex_);
  kept_.emplace_front(std::move(call), std::move(handle));
  if (kept_.size() > kKept) kept_.pop_back();
}

std::shared_ptr<workspace::PathHandle> PreviewedHandles::Take(
    const std::shared_ptr<const void>& call) {
  if (!call) return nullptr;
  base::MutexLock lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != call) continue;
    std::shared_ptr<workspace::PathHandle> handle = std::move(it->second);
    kept_.erase(it);
    return handle;
  }
  return nullptr;
}

PreviewedHandles& SharedPreviewedHandles() {
  static auto* store = new PreviewedHandles();
  return *store;
}

}  // namespace quillmar::tool::builtin
