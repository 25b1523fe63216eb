// The description of one shell execution that the model and the user
// interface see. The record belongs to the tool contract; it lives here
// until that package exists, with the same fields and JSON keys.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quillmar::shellrun {

struct ShellExecution {
  std::string Kind;
  std::string Shell;
  std::string ShellVersion;
  std::string Platform;
  bool SupportsAndAnd = false;
  std::string State;
  std::string FailurePhase;
  std::optional<int> ExitCode;
  std::string OutputTail;
  std::string MutationRisk;
  std::string Verification;
  int64_t DurationMs = 0;

  friend bool operator==(const ShellExecution&, const ShellExecution&) = default;
};

// Keys in field order; everything but "kind" and "supportsAndAnd" is left
// out when empty or zero.
void to_json(nlohmann::ordered_json& out, const ShellExecution& execution);

}  // namespace quillmar::shellrun
