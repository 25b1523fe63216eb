// The parts of the confinement entry that its tests reach: the marker, the
// argument parser, and a switch that makes every policy unavailable.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "sandbox/confinement.h"

namespace quillmar::sandbox::detail {

// The argument that asks the program for its confinement entry.
inline constexpr const char* kConfinedEntryMarker = "__quillmar-sandbox-exec";
// For tests: while alive, CheckConfinement reports every policy unavailable
// with this reason, as on a machine without Landlock.
class ScopedConfinementUnavailable {
 public:
  explicit ScopedConfinementUnavailable(std::string reason);
  ~ScopedConfinementUnavailable();
  ScopedConfinementUnavailable(const ScopedConfinementUnavailable&) = delete;
  ScopedConfinementUnavailable& operator=(const ScopedConfinementUnavailable&) = delete;
};
// The policy and, in command, the argument list that follow the marker.
[[nodiscard]] base::Result<ConfinementPolicy> ParseConfinedArgs(
    const std::vector<std::string>& args, std::vector<std::string>* command);

}  // namespace quillmar::sandbox::detail
