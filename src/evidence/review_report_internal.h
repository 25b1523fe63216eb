// The argument tests behind the content commands of review_report.h,
// shared by its source file only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/review_report.h"

namespace quillmar::evidence {

// The arguments of a content command name target (comparison form).
bool ContentArgvShowsPath(const std::vector<std::string>& argv, std::string_view target);
// The argument names target: as a path, or as the path after "REV:".
bool ArgNamesPath(std::string_view arg, std::string_view target);
// The argument is "REV:path" with a path that names target.
bool ArgNamesGitRevisionPath(std::string_view arg, std::string_view target);

}  // namespace quillmar::evidence
