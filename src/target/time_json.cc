#include "target/time_json.h"

#include "base/time_format.h"

namespace quillmar::target {

void WriteTimeJson(base::JsonWriter& w, const base::WallTime& time) {
  w.String(base::FormatRfc3339Nano(time));
}

base::Result<base::WallTime> ReadTimeJson(const nlohmann::json& value) {
  if (!value.is_string())
    return base::Failf("time: want an RFC 3339 string, got {}", value.type_name());
  base::Result<base::ParsedTime> parsed = base::ParseRfc3339(value.get_ref<const std::string&>());
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "time"));
  return parsed->Time;
}

}  // namespace quillmar::target
