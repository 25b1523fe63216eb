// Ablation switches: single modules of the agent switched off for one run,
// for experiments. The headless run parses its "ablate" option with Parse
// and hands the Set to runtime assembly; the agent, the session controller
// and runtime assembly ask it whether a module is off, and the run's reports
// name the experiment arm with Arm.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::ablation {

// One switchable module.
using Module = std::string_view;

inline constexpr Module kEvidence = "evidence";
inline constexpr Module kPlanner = "planner";
inline constexpr Module kSubagent = "subagent";
inline constexpr Module kRetrieval = "retrieval";
inline constexpr Module kCompaction = "compaction";
inline constexpr Module kFullFold = "full-fold";

// The six modules in their canonical order.
inline constexpr std::array<Module, 6> kModules = {kEvidence,  kPlanner,    kSubagent,
                                                   kRetrieval, kCompaction, kFullFold};

// The modules that are off; the empty set means nothing is off.
class Set {
 public:
  Set() = default;

  bool Off(Module module) const;
  bool Empty() const { return off_.empty(); }
  // "full" for the empty set, else "no-<module>" joined by "+" in canonical
  // order: "no-evidence+no-planner".
  std::string Arm() const;
  // "none" for the empty set, else the modules joined by ",": "evidence,planner".
  std::string String() const;

 private:
  friend base::Result<Set> Parse(std::string_view text);
  // Indexes into kModules, so iteration follows the canonical order.
  std::set<size_t> off_;
};

// "" or "none" (any case): nothing off; "all" (any case, the whole text):
// every module; else modules separated by commas and blanks, each matched
// after lower-casing. An unknown piece fails with
// "unknown ablation module "x" (want evidence, ..., or none/all)".
[[nodiscard]] base::Result<Set> Parse(std::string_view text);

}  // namespace quillmar::ablation
