#include "workspace/step_hook.h"

#include <atomic>

namespace quillmar::workspace {
namespace {

std::function<void(std::string_view)>& Hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
std::atomic<bool> hooked{false};

}  // namespace

void Step(std::string_view name) {
  if (!hooked.load(std::memory_order_acquire)) return;
  Hook()(name);
}

namespace detail {
void SetStepHookForTesting(std::function<void(std::string_view)> hook) {
  hooked.store(false, std::memory_order_release);
  Hook() = std::move(hook);
  if (Hook()) hooked.store(true, std::memory_order_release);
}
}  // namespace detail

}  // namespace quillmar::workspace
