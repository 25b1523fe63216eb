#include "base/json_object_reader.h"

#include <fmt/format.h>

namespace quillmar::base {
namespace {

std::string_view TypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string_view raw,
                                   std::string_view record)
    : value_(value), raw_(raw), record_(record) {
  if (!value_.is_object()) {
    error_ = Errorf("json: cannot unmarshal {} into {}", TypeName(value_), record_);
  }
}

const nlohmann::json* JsonObjectReader::Find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string_view JsonObjectReader::RawOf(std::string_view key) {
  if (!members_ready_) {
    members_ = RawMembers(raw_);
    members_ready_ = true;
  }
  std::string_view found;
  for (const RawMemberSpan& member : members_) {
    if (QuotedKeyEquals(member.quoted_key, key)) found = member.value;
  }
  return found;
}

bool JsonObjectReader::Check(Error err) {
  if (err && !error_) error_ = std::move(err);
  return !error_;
}

void JsonObjectReader::Mismatch(std::string_view key, std::string_view want) {
  if (error_) return;
  const nlohmann::json* v = Find(key);
  error_ = Errorf("json: cannot unmarshal {} into {}.{} of type {}", v ? TypeName(*v) : "value",
                  record_, key, want);
}

void JsonObjectReader::Str(std::string_view key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, "string");
  out = v->get<std::string>();
}

void JsonObjectReader::OptStr(std::string_view key, std::optional<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, "string");
  out = v->get<std::string>();
}

void JsonObjectReader::Int(std::string_view key, int64_t& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return Mismatch(key, "int64");
    out = static_cast<int64_t>(v->get<uint64_t>());
    return;
  }
  if (!v->is_number_integer()) return Mismatch(key, "int64");
  out = v->get<int64_t>();
}

void JsonObjectReader::OptInt(std::string_view key, std::optional<int64_t>& out) {
  if (Find(key) == nullptr) return;
  int64_t value = 0;
  Int(key, value);
  if (!error_) out = value;
}

void JsonObjectReader::Uint(std::string_view key, uint64_t& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_number_unsigned()) return Mismatch(key, "uint64");
  out = v->get<uint64_t>();
}

void JsonObjectReader::Double(std::string_view key, double& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_number()) return Mismatch(key, "float64");
  out = v->get<double>();
}

void JsonObjectReader::Bool(std::string_view key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Mismatch(key, "bool");
  out = v->get<bool>();
}

void JsonObjectReader::OptBool(std::string_view key, std::optional<bool>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Mismatch(key, "bool");
  out = v->get<bool>();
}

void JsonObjectReader::Strings(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Mismatch(key, "[]string");
  std::vector<std::string> values;
  for (const auto& item : *v) {
    if (item.is_null()) {
      values.emplace_back();
      continue;
    }
    if (!item.is_string()) return Mismatch(key, "[]string");
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
}

void JsonObjectReader::Raw(std::string_view key, std::string& out) {
  if (value_.is_object() && value_.contains(key)) out = std::string(RawOf(key));
}

void JsonObjectReader::Raws(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Mismatch(key, "[]json.RawMessage");
  out.clear();
  for (std::string_view element : RawElements(RawOf(key))) out.emplace_back(element);
}

}  // namespace quillmar::base
