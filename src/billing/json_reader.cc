#include "billing/json_reader.h"

#include <limits>

#include "base/text.h"
#include "base/time_format.h"

namespace quillmar::billing::detail {
namespace {

base::Error TypeError(std::string_view want, const nlohmann::json& got) {
  return base::Errorf("want {}, got {}", want, JsonTypeName(got));
}

}  // namespace

std::string_view JsonTypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

base::Result<void> FirstFailure(std::initializer_list<base::Result<void>> reads) {
  for (const base::Result<void>& read : reads) {
    if (!read) return read;
  }
  return {};
}

base::Error FieldError(std::string_view key, const base::Error& cause) {
  return base::Wrap(cause, "field " + base::Quote(key));
}

base::Result<JsonObjectReader> JsonObjectReader::Open(const nlohmann::json& value) {
  if (value.is_null()) return JsonObjectReader(nullptr);
  if (!value.is_object()) return base::Fail(TypeError("object", value));
  return JsonObjectReader(&value);
}

const nlohmann::json* JsonObjectReader::Find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const auto found = object_->find(key);
  if (found == object_->end() || found->is_null()) return nullptr;
  return &*found;
}

base::Result<void> JsonObjectReader::String(std::string_view key, std::string* out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr) return {};
  if (!value->is_string()) return base::Fail(FieldError(key, TypeError("string", *value)));
  *out = value->get_ref<const std::string&>();
  return {};
}

base::Result<void> JsonObjectReader::Bool(std::string_view key, bool* out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return base::Fail(FieldError(key, TypeError("boolean", *value)));
  *out = value->get<bool>();
  return {};
}

base::Result<void> JsonObjectReader::Int(std::string_view key, std::int64_t* out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr) return {};
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    *out = value->get<std::int64_t>();
    return {};
  }
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      *out = static_cast<std::int64_t>(unsigned_value);
      return {};
    }
    return base::Fail(FieldError(key, base::New("integer out of range")));
  }
  return base::Fail(FieldError(key, TypeError("integer", *value)));
}

base::Result<void> JsonObjectReader::Double(std::string_view key, double* out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr) return {};
  if (!value->is_number()) return base::Fail(FieldError(key, TypeError("number", *value)));
  *out = value->get<double>();
  return {};
}

base::Result<void> JsonObjectReader::Time(std::string_view key, base::WallTime* out) const {
  std::string text;
  if (auto read = String(key, &text); !read) return read;
  if (Find(key) == nullptr) return {};
  const base::Result<base::ParsedTime> time = base::ParseRfc3339(text);
  if (!time) return base::Fail(FieldError(key, time.error()));
  *out = time->Time;
  return {};
}

}  // namespace quillmar::billing::detail
