// Finds an executable on the search path. Only absolute PATH entries are
// searched: an empty or relative entry would make the working directory (a
// workspace the model controls) decide which program runs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::proc {

// A name holding "/" is checked as it stands; any other name is searched in
// the absolute entries of $PATH. Fails with "exec: %q: executable file not
// found in $PATH" (or the file's own error for a name with "/").
[[nodiscard]] base::Result<std::string> LookPath(std::string_view name);
// The same with an explicit search path.
[[nodiscard]] base::Result<std::string> LookPathIn(std::string_view name,
                                                   std::string_view search_path);

}  // namespace quillmar::proc
