// The description of one shell execution that the model and the user
// interface see. The record belongs to the tool contract; it lives here
// until that package exists, with the same fields and JSON keys.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quillmar::shellrun {

struct ShellExecution {
  std::string kind;
  std::string shell;
  std::string shell_version;
  std::string platform;
  bool supports_and_and = false;
  std::string state;
  std::string failure_phase;
  std::optional<int> exit_code;
  std::string output_tail;
  std::string mutation_risk;
  std::string verification;
  int64_t duration_ms = 0;

  friend bool operator==(const ShellExecution&, const ShellExecution&) = default;
};

// Keys in field order; everything but "kind" and "supportsAndAnd" is left
// out when empty or zero.
void to_json(nlohmann::ordered_json& out, const ShellExecution& execution);

}  // namespace quillmar::shellrun
