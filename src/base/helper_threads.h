// Threads for work that must not run on the thread that triggers it (the
// callbacks of context AfterFunc). Each runs on a thread of its own, owned by
// a process-wide registry that joins finished threads as new ones start and
// the remaining ones when the program ends.
#pragma once

#include <functional>

namespace quillmar::base::detail {

void RunOnOwnThread(std::function<void()> fn);

}  // namespace quillmar::base::detail
