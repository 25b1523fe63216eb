// Strict readers for the records that models write as tool arguments
// (completion and review reports): keys match without regard to letter case
// (an exact match wins), unknown keys are ignored, null reads as the zero
// value and a value of the wrong type is a decoding error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::evidence::detail {

// The member named key, or nullptr.
const nlohmann::json* FindFolded(const nlohmann::json& object, std::string_view key);

// Each reader leaves out untouched and succeeds when the key is absent.
[[nodiscard]] base::Result<void> ReadStringField(const nlohmann::json& object, std::string_view key,
                                                 std::string& out);
[[nodiscard]] base::Result<void> ReadIntField(const nlohmann::json& object, std::string_view key,
                                              int64_t& out);
[[nodiscard]] base::Result<void> ReadStringListField(const nlohmann::json& object,
                                                     std::string_view key,
                                                     std::vector<std::string>& out);
// Fails unless the value is an object or null.
[[nodiscard]] base::Result<void> ExpectObject(const nlohmann::json& value, std::string_view what);

}  // namespace quillmar::evidence::detail
