// File-system checks of the inbox's private state: its folders must be real
// directories (never symbolic links that could send writes elsewhere), and
// its files are read only when they are regular files of bounded size.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::sessioninbox {

// Creates dir and its missing parents with mode 0700 (durably: the folders
// made survive a power cut), then checks it as ValidatePrivateDir does.
[[nodiscard]] base::Result<void> EnsurePrivateDir(fileutil::FileOps& ops, const std::string& dir);

// dir is a directory and not a symbolic link: "refusing non-directory or
// symlink"; a failed status query (a missing folder) is returned as it is.
[[nodiscard]] base::Result<void> ValidatePrivateDir(const std::string& dir);

// The content of the regular file at path, refusing links and other kinds
// ("refusing non-regular file"), a file swapped while it was opened ("file
// changed while opening") and, with limit > 0, one larger than limit bytes
// ("file exceeds N bytes"). A failed status query is returned as it is.
[[nodiscard]] base::Result<std::string> ReadRegularFile(const std::string& path,
                                                        std::int64_t limit);

}  // namespace quillmar::sessioninbox
