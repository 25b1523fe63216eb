#include "base/sleep.h"

#include <optional>

#include "base/timer.h"

namespace quillmar::base {

Result<void> Sleep(const Context& ctx, Duration d, const Clock& clock) {
  if (Error err = ctx.Err()) return Fail(err);
  if (d <= Duration::zero()) return {};
  Timer timer(clock, d);
  std::optional<WallTime> fired;
  if (Select({OnDone(ctx), OnRecv(timer.C(), fired)}) == 0) return Fail(ctx.Err());
  return {};
}

}  // namespace quillmar::base
