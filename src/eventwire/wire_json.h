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

// Writes one event as a JSON object.
void WriteEvent(base::JsonWriter& w, const Event& event);
// The compact JSON of one event. Fails only on raw JSON members that are not
// valid JSON and on numbers JSON cannot carry (NaN, infinities).
[[nodiscard]] base::Result<std::string> MarshalEvent(const Event& event);

// Reads an event from a parsed value.
[[nodiscard]] base::Result<Event> ReadEvent(const nlohmann::json& value);
// Parses one event's JSON text; errors start with "eventwire: decode event".
[[nodiscard]] base::Result<Event> UnmarshalEvent(std::string_view json);

// The nested records, for callers that embed them elsewhere.
// Writes the usage record as the "usage" member of an event holds it.
void WriteUsage(base::JsonWriter& w, const Usage& usage);
// Writes the tool record as the "tool" member of an event holds it.
void WriteTool(base::JsonWriter& w, const Tool& tool);

}  // namespace quillmar::eventwire
