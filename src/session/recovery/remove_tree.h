// Deleting a file or a whole folder of session files without following
// links: used when a session is removed and when old trash is let go.
#pragma once

#include <string>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

// Deletes path and, for a folder, everything below it, without following
// links. A path that does not exist is no error; the first failure is
// returned after every other entry was tried.
[[nodiscard]] base::Result<void> RemoveTree(fileutil::FileOps& ops, const std::string& path);

}  // namespace quillmar::session::recovery
