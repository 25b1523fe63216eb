#include "evidence/tool_argument_fields.h"

#include "base/text.h"

namespace quillmar::evidence::detail {

namespace {

const char* TypeName(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

const nlohmann::json* FindFolded(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  std::string lowered = base::ToLower(key);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::ToLower(it.key()) == lowered) return &it.value();
  }
  return nullptr;
}

base::Result<void> ExpectObject(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return {};
  return base::Failf("cannot read {} from a JSON {}", what, TypeName(value));
}

base::Result<void> ReadStringField(const nlohmann::json& object, std::string_view key,
                                   std::string& out) {
  const nlohmann::json* value = FindFolded(object, key);
  if (value == nullptr) return {};
  if (value->is_null()) {
    out.clear();
    return {};
  }
  if (!value->is_string()) {
    return base::Failf("field {}: want a string, got {}", key, TypeName(*value));
  }
  out = value->get<std::string>();
  return {};
}

base::Result<void> ReadIntField(const nlohmann::json& object, std::string_view key, int64_t& out) {
  const nlohmann::json* value = FindFolded(object, key);
  if (value == nullptr) return {};
  if (value->is_null()) {
    out = 0;
    return {};
  }
  bool fits =
      value->is_number_integer() &&
      !(value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX));
  if (!fits) {
    return base::Failf("field {}: want an integer, got {}", key, TypeName(*value));
  }
  out = value->get<int64_t>();
  return {};
}

base::Result<void> ReadStringListField(const nlohmann::json& object, std::string_view key,
                                       std::vector<std::string>& out) {
  const nlohmann::json* value = FindFolded(object, key);
  if (value == nullptr) return {};
  out.clear();
  if (value->is_null()) return {};
  if (!value->is_array()) {
    return base::Failf("field {}: want a list, got {}", key, TypeName(*value));
  }
  for (const nlohmann::json& entry : *value) {
    if (entry.is_null()) {
      out.emplace_back();
    } else if (entry.is_string()) {
      out.push_back(entry.get<std::string>());
    } else {
      return base::Failf("field {}: want a list of strings, got {}", key, TypeName(entry));
    }
  }
  return {};
}

}  // namespace quillmar::evidence::detail
