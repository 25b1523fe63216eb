// A copy of a long transcript made on a few threads: loading keeps two
// lists of a session (the live one and the view of what the file holds),
// and for a long session one copy on one thread is a large share of the
// load.
#pragma once

#include <span>
#include <vector>

#include "transcript/message.h"

namespace quillmar::session::detail {

// A copy of messages, element for element.
std::vector<transcript::Message> CopyMessages(std::span<const transcript::Message> messages);

}  // namespace quillmar::session::detail
