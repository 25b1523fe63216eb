// The JSON form of an instant in the records of remote work (target
// profiles, facts, scoped grants): RFC 3339 text in UTC with up to nine
// fraction digits; an unset time (kZeroTime) is "0001-01-01T00:00:00Z".
#pragma once

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/result.h"

namespace quillmar::target {

void WriteTimeJson(base::JsonWriter& w, const base::WallTime& time);
// Accepts any RFC 3339 offset; fails on other values and texts.
[[nodiscard]] base::Result<base::WallTime> ReadTimeJson(const nlohmann::json& value);

inline constexpr base::JsonCodec<base::WallTime> kTimeJson{&WriteTimeJson, &ReadTimeJson};

}  // namespace quillmar::target
