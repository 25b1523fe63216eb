// The agent role setting (preset) of a session: the many words users,
// configuration files and front ends write for it, folded into the two
// quality floors of the task contract, "standard" and "delivery". The
// session controller applies the result as the session's floor; runtime
// assembly, the editor protocol's session option and the terminal's
// "/preset" command call it too.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::agentpreset {

inline constexpr std::string_view kStandard = "standard";
inline constexpr std::string_view kDelivery = "delivery";

// "standard" or "delivery" for an accepted word (blanks around it and
// letter case ignored; the empty word is "standard"). Any other word fails
// with a message that quotes the caller's word as given.
[[nodiscard]] base::Result<std::string> Normalize(std::string_view word);

}  // namespace quillmar::agentpreset
