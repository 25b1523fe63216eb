// Reading a whole file, or the rest of an open descriptor, into memory. A
// read a signal interrupts is retried; errors are OsErrors naming the path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::base {

// Everything left to read from fd, up to its end. path names the file in
// errors. A regular file is read into one buffer of its size.
[[nodiscard]] Result<std::string> ReadAll(int fd, std::string_view path);

// ReadAll, or nothing when fd holds more than max_bytes: no more than
// max_bytes + 1 bytes are ever read or held.
[[nodiscard]] Result<std::optional<std::string>> ReadAllAtMost(int fd, std::string_view path,
                                                               size_t max_bytes);

// The whole file at path.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// The whole file at path, or nothing when there is no file there (ENOENT).
[[nodiscard]] Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

}  // namespace quillmar::base
