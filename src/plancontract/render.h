// The Markdown texts the user and the model read: a plan, and the changes of
// one revision. Both go into tool results and messages of the plan
// submission tool and the planner/executor coordinator.
#pragma once

#include <string>

#include "plancontract/diff.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {

// The normalised plan as Markdown: the objective, the assumptions and
// non-goals (list markers the model wrote stripped), then the steps in
// execution order, numbered at the top level, each with its files,
// criteria, verifications and risks. Trimmed at both ends.
std::string Render(const Plan& plan);

// The revision line, a changed objective and the Added, Removed, Changed and
// Preserved sections; empty when nothing but preserved steps is present.
std::string RenderDiff(const Diff& diff);

namespace detail {
// text without one leading list marker ("- ", "* ", "+ ", or digits with
// "." or ")" and a space), trimmed; unchanged when it has none.
std::string StripListMarker(const std::string& text);
}  // namespace detail

}  // namespace quillmar::plancontract
