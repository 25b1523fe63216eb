// The program's command-line entry: dispatches on the first argument.
// Exit codes: 0 success, 1 failure, 2 usage error ("error:" and the usage
// on standard error).
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace quillmar::cmd::quillmar {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace quillmar::cmd::quillmar
