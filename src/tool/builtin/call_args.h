// Reading a built-in tool's JSON arguments leniently: unknown members are
// ignored and keys match without regard to letter case, since the model
// writes them by hand.
#pragma once

#include <functional>
#include <string_view>

#include "base/json_object_reader.h"
#include "base/result.h"

namespace quillmar::tool::builtin {

// Parses args as one JSON object and lets fill read its members. The error
// is the parse or type failure, for the caller to wrap ("invalid args: ...").
[[nodiscard]] base::Result<void> ReadCallArgs(
    std::string_view args, std::string_view record,
    const std::function<void(base::JsonObjectReader&)>& fill);

// Reading rules of call arguments, for nested records.
base::JsonReadRules CallArgRules();

}  // namespace quillmar::tool::builtin
