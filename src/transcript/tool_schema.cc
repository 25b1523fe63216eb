#include "transcript/tool_schema.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace quillmar::transcript {
namespace {

using nlohmann::json;

constexpr std::string_view kEmptyObjectSchema = R"({"properties":{},"type":"object"})";

// Numbers pass through double precision, so that 1.0 and 1 are one form.
void NumbersToDouble(json& value) {
  if (value.is_number()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (json& element : value) NumbersToDouble(element);
  }
}

std::string CompactText(const json& value) {
  base::Result<std::string> text = base::EncodeJson(value);
  return text ? *text : std::string();
}

void SortByText(json& array) {
  std::vector<std::pair<std::string, json>> keyed;
  keyed.reserve(array.size());
  for (json& element : array) keyed.emplace_back(CompactText(element), std::move(element));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json sorted = json::array();
  for (auto& [text, element] : keyed) sorted.push_back(std::move(element));
  array = std::move(sorted);
}

bool IsSchemaMapKey(std::string_view key) {
  return key == "$defs" || key == "properties" || key == "definitions" ||
         key == "dependentSchemas" || key == "patternProperties";
}

void CanonicalizeValue(json& value) {
  if (value.is_array()) {
    for (json& element : value) CanonicalizeValue(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    if (IsSchemaMapKey(key) && member.is_object()) {
      // A map of named schemas: a member called "required" is a schema here,
      // not a list to sort.
      for (auto& [name, schema] : member.items()) CanonicalizeValue(schema);
    } else if (key == "dependentRequired" && member.is_object()) {
      for (auto it = member.begin(); it != member.end();) {
        if (!it->is_array()) {
          it = member.erase(it);
          continue;
        }
        SortByText(*it);
        ++it;
      }
    } else {
      CanonicalizeValue(member);
    }
  }
  auto required = value.find("required");
  if (required != value.end()) {
    if (required->is_array()) {
      SortByText(*required);
    } else {
      value.erase(required);
    }
  }
  auto dependent = value.find("dependentRequired");
  if (dependent != value.end() && !dependent->is_object()) value.erase(dependent);
}

}  // namespace

RawJson CanonicalizeSchema(std::string_view raw) {
  if (raw.empty()) return RawJson(kEmptyObjectSchema);
  base::Result<json> decoded = base::ParseJson(raw);
  if (!decoded) return RawJson(raw);
  if (decoded->is_null()) return RawJson(kEmptyObjectSchema);
  json value = std::move(*decoded);
  NumbersToDouble(value);
  CanonicalizeValue(value);
  if (value.is_object()) {
    if (!value.contains("type")) value["type"] = "object";
    const json& type = value["type"];
    if (type.is_string() && type.get_ref<const std::string&>() == "object" &&
        !value.contains("properties")) {
      value["properties"] = json::object();
    }
  }
  base::Result<std::string> encoded = base::EncodeJson(value);
  if (!encoded) return RawJson(raw);
  return *encoded;
}

}  // namespace quillmar::transcript
