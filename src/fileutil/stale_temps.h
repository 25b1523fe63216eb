// Removal of the temporary files that atomic writers leave when they die (a
// crash, SIGKILL) between naming a temporary file and renaming it over its
// target. Only the owner of a folder calls it, for a folder the program alone
// writes (its own state), never for a user's workspace, where another
// program's ".atomic-N.tmp" may be in use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace quillmar::fileutil {

// How old (by modification time) a temporary file must be before a sweep
// removes it. A live writer holds a lock on its temporary file, but a writer
// that falls back to a named file creates it a moment before it can lock it,
// and every writer closes (and so unlocks) it a moment before renaming it;
// the age keeps a sweep from taking such a file for debris. A sweep that
// still wins that race costs the writer its write, never the target.
inline constexpr base::Duration kStaleTempAge = std::chrono::minutes(1);

// Removes the ".atomic-N.tmp" files directly in dir that were last modified
// at least kStaleTempAge before clock.Now() and that no live writer holds.
// Best effort: a file that cannot be examined is kept. Returns the number of
// files removed.
size_t SweepStaleTemps(const std::string& dir, const base::Clock& clock = base::SystemClock());

// The same for an owner whose writers name their temporary files otherwise:
// the files directly in dir whose names is_temp accepts. Those writers must
// hold an open-file-description lock on their temporary file from soon
// after creating it until they have written and flushed it, as the atomic
// writes do; the rename that follows at once is covered by the minimum age.
size_t SweepStaleTempsNamed(const std::string& dir,
                            const std::function<bool(std::string_view name)>& is_temp,
                            const base::Clock& clock = base::SystemClock());

}  // namespace quillmar::fileutil
