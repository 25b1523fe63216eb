// Host verification commands that a project lists in its instruction
// documents as "- verify: <command>" bullets under a heading "Quillmar host
// checks". Runtime assembly extracts them once, the turn loop hands them to
// each tool call's context, and the step-completion tool runs them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "instruction/document.h"

namespace quillmar::instruction {

struct VerifyCheck {
  std::string Command;
  std::string SourcePath;  // Path of the document it came from
  int Line = 0;            // 1-based line in that document's Body

  friend bool operator==(const VerifyCheck&, const VerifyCheck&) = default;
};

// The checks of every document in document and line order; a command listed
// again (in any document) is taken once, from its first place.
std::vector<VerifyCheck> ExtractHostChecks(std::span<const Document> documents);

// A child of ctx holding a copy of checks; ctx itself for an empty list.
base::Context WithChecks(const base::Context& ctx, std::vector<VerifyCheck> checks);

// A copy of the checks WithChecks stored; empty when there are none.
std::vector<VerifyCheck> FromContext(const base::Context& ctx);

}  // namespace quillmar::instruction
