// Sleep: a wait for a duration on a clock that ends early with the context,
// so no blocking pause outlives a cancellation.
#pragma once

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quillmar::base {

// Waits d on clock; fails with ctx.Err() when ctx ends first.
Result<void> Sleep(const Context& ctx, Duration d, const Clock& clock = SystemClock());

}  // namespace quillmar::base
