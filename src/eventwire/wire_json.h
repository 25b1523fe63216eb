// The JSON of the wire Event: keys in the order front ends expect, optional
// keys left out when empty, lists that are always written as arrays ([] when
// empty), < > & written as \u003c \u003e \u0026. Reading accepts keys in any
// order, ignores unknown ones and fails on members of the wrong type.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "eventwire/wire_event.h"

namespace quillmar::eventwire {

void WriteEvent(base::JsonWriter& w, const Event& event);
// The compact JSON of one event. Fails only on raw JSON members that are not
// valid JSON and on numbers JSON cannot carry (NaN, infinities).
[[nodiscard]] base::Result<std::string> MarshalEvent(const Event& event);

// Reads an event from a parsed value.
[[nodiscard]] base::Result<Event> ReadEvent(const nlohmann::json& value);
[[nodiscard]] base::Result<Event> UnmarshalEvent(std::string_view json);

// The nested records, for callers that embed them elsewhere.
void WriteUsage(base::JsonWriter& w, const Usage& usage);
void WriteTool(base::JsonWriter& w, const Tool& tool);

}  // namespace quillmar::eventwire
