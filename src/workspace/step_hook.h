// A seam for race tests: the file tools announce each step of a call
// (resolved, judged, read, recorded, about to write), and a test may run
// code at a step, such as swapping a folder for a link, to prove that no
// change between two steps redirects the call. Unset, it costs one load.
#pragma once

#include <functional>
#include <string_view>

namespace quillmar::workspace {

// Runs the test hook, when one is set, with the step's name.
void Step(std::string_view name);

namespace detail {
// Sets (or, with an empty function, clears) the hook. Not for concurrent
// use with Step: tests set it before the calls they drive.
void SetStepHookForTesting(std::function<void(std::string_view)> hook);
}  // namespace detail

}  // namespace quillmar::workspace
