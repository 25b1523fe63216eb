// Turning the references frozen into a queued prompt back into prompt text,
// with a check that each frozen content is the one that was taken.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sessioninbox/records.h"

namespace quillmar::sessioninbox {

struct MaterializedRefs {
  // Why the references cannot be used; empty when they can.
  std::string StaleReason;
  // Content by reference key (display path, else path, trimmed).
  std::map<std::string, std::string> Contents;
};

// Checks and gathers the snapshots in order, stopping at a legacy
// "clean_git" snapshot or a content whose digest differs from contentSha;
// the contents gathered before the stop are kept.
MaterializedRefs MaterializeRefs(const std::vector<RefSnapshot>& refs);

// submit_text followed by the contents in key order, each under "### @key"
// in a fenced block; submit_text unchanged when there are none.
std::string ApplyFrozenRefs(std::string_view submit_text,
                            const std::map<std::string, std::string>& contents);

}  // namespace quillmar::sessioninbox
