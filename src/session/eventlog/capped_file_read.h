// Reading a whole file of a known size into memory, as replaying an event
// log needs: a large file is read in parts on a few threads (a copy out of
// the page cache is most of the cost), whatever it grew by since its size
// was taken is read after, and the read stops at a cap.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::session::eventlog::detail {

// Reads fd from its current offset (0 for the parallel part) to its end,
// at most cap bytes, checking ctx between chunks. expected is the size the
// caller saw; the file may have grown or shrunk since.
[[nodiscard]] base::Result<std::string> ReadFileCapped(const base::Context& ctx, int fd,
                                                       const std::string& path, int64_t expected,
                                                       int64_t cap);

}  // namespace quillmar::session::eventlog::detail
