// The program's version, shown by --version and sent where peers ask for it.
#pragma once

#include <string_view>

namespace quillmar::base {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace quillmar::base
