#include "base/once.h"

namespace quillmar::base {

void Once::Do(const std::function<void()>& fn) { std::call_once(flag_, fn); }

}  // namespace quillmar::base
