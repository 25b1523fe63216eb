#include "base/json_object_reader.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/time_format.h"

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
                                   std::string_view record, JsonReadRules rules)
    : value_(value), raw_(raw), record_(record), rules_(rules) {
  if (value_.is_object() || (value_.is_null() && rules_.NullRecordIsEmpty)) return;
  switch (rules_.Mismatch) {
    case JsonMismatchText::kUnmarshal:
      error_ = Errorf("json: cannot unmarshal {} into {}", TypeName(value_), record_);
      break;
    case JsonMismatchText::kWantGot:
      error_ = Errorf("{}: want object, got {}", record_, value_.type_name());
      break;
    case JsonMismatchText::kFieldPath:
      error_ = Errorf("want object, got {}", value_.type_name());
      break;
    case JsonMismatchText::kFieldPlain:
      error_ = Errorf("cannot read {} from a JSON {}", record_, value_.type_name());
      break;
    case JsonMismatchText::kDecodeMember:
      error_ = Errorf("decode {}: not an object", record_);
      break;
    case JsonMismatchText::kFieldWrongType:
      error_ = Errorf("{}: not a JSON object", record_);
      break;
  }
}

JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string_view record,
                                   JsonReadRules rules)
    : JsonObjectReader(value, std::string_view(), record, rules) {
  has_text_ = false;
}

std::string_view JsonObjectReader::MemberKey(std::string_view key) const {
  if (!rules_.CaseBlindKeys || !value_.is_object() || value_.contains(key)) return key;
  // The first member in key order that differs only in case.
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (EqualFold(it.key(), key)) return it.key();
  }
  return key;
}

std::vector<std::string_view> JsonObjectReader::CaseBlindMatches(std::string_view key) const {
  std::vector<std::string_view> keys;
  if (!value_.is_object()) return keys;
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (EqualFold(it.key(), key)) keys.emplace_back(it.key());
  }
  return keys;
}

const nlohmann::json* JsonObjectReader::Find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(MemberKey(key));
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string_view JsonObjectReader::RawOf(std::string_view key) {
  if (!members_ready_) {
    members_ = RawMembers(raw_);
    members_ready_ = true;
  }
  std::string_view name = MemberKey(key);
  std::string_view found;
  for (const RawMemberSpan& member : members_) {
    if (QuotedKeyEquals(member.QuotedKey, name)) found = member.Value;
  }
  return found;
}

Result<void> JsonObjectReader::Status() const {
  if (error_) return Fail(error_);
  return {};
}

bool JsonObjectReader::Check(Result<void> read) {
  if (!read && !error_) error_ = std::move(read).error();
  return !error_;
}

Result<void> JsonObjectReader::Nested(std::string_view key, Result<void> read) const {
  if (read) return read;
  switch (rules_.Mismatch) {
    case JsonMismatchText::kFieldPath:
      return Fail(At(key, std::move(read).error()));
    case JsonMismatchText::kFieldWrongType:
      return Failf("{}: field {}: wrong type", record_, key);
    default:
      return read;
  }
}

Error JsonObjectReader::At(std::string_view key, Error cause) const {
  switch (rules_.Mismatch) {
    case JsonMismatchText::kFieldPath:
      return Wrap(cause, "field " + Quote(key));
    case JsonMismatchText::kFieldPlain:
      return Wrapf(cause, "field {}", key);
    case JsonMismatchText::kDecodeMember:
      return Wrapf(cause, "decode {}: member {}", record_, key);
    case JsonMismatchText::kFieldWrongType:
      return Wrapf(cause, "{}: {}", record_, key);
    default:
      return Wrapf(cause, "{}.{}", record_, key);
  }
}

void JsonObjectReader::Invalid(std::string_view key, Error cause) {
  Check(Fail(At(key, std::move(cause))));
}

void JsonObjectReader::Mismatch(std::string_view key, Want want, const nlohmann::json* element) {
  if (error_) return;
  const nlohmann::json* v = Find(key);
  if (rules_.Mismatch == JsonMismatchText::kFieldPath && want == Want::kInt && v != nullptr &&
      v->is_number_integer()) {
    // An integer beyond int64.
    error_ = At(key, New("integer out of range"));
    return;
  }
  if (rules_.Mismatch == JsonMismatchText::kDecodeMember) {
    error_ = Errorf("decode {}: member {} has the wrong type", record_, key);
    return;
  }
  if (rules_.Mismatch == JsonMismatchText::kFieldWrongType) {
    error_ = Errorf("{}: field {}: wrong type", record_, key);
    return;
  }
  if (rules_.Mismatch == JsonMismatchText::kFieldPlain) {
    std::string_view name;
    switch (want) {
      case Want::kString:
        name = "a string";
        break;
      case Want::kInt:
        name = "an integer";
        break;
      case Want::kUint:
        name = "a non-negative integer";
        break;
      case Want::kDouble:
        name = "a number";
        break;
      case Want::kBool:
        name = "a boolean";
        break;
      case Want::kStrings:
        name = element != nullptr ? "a list of strings" : "a list";
        break;
      case Want::kArray:
      case Want::kRaws:
        name = "a list";
        break;
      case Want::kObject:
        name = "an object";
        break;
    }
    const nlohmann::json* got = element != nullptr ? element : v;
    error_ = Errorf("field {}: want {}, got {}", key, name, got ? got->type_name() : "null");
    return;
  }
  if (rules_.Mismatch == JsonMismatchText::kWantGot ||
      rules_.Mismatch == JsonMismatchText::kFieldPath) {
    std::string_view name;
    switch (want) {
      case Want::kString:
        name = "string";
        break;
      case Want::kInt:
        name = "integer";
        break;
      case Want::kUint:
        name = "unsigned integer";
        break;
      case Want::kDouble:
        name = "number";
        break;
      case Want::kBool:
        name = "boolean";
        break;
      case Want::kStrings:
        name = "array of strings";
        break;
      case Want::kArray:
      case Want::kRaws:
        name = "array";
        break;
      case Want::kObject:
        name = "object";
        break;
    }
    std::string_view got = v ? v->type_name() : "null";
    if (rules_.Mismatch == JsonMismatchText::kFieldPath) {
      error_ = Errorf("field {}: want {}, got {}", Quote(key), name, got);
    } else {
      error_ = Errorf("{}.{}: want {}, got {}", record_, key, name, got);
    }
    return;
  }
  std::string_view name;
  switch (want) {
    case Want::kString:
      name = "string";
      break;
    case Want::kInt:
      name = "int64";
      break;
    case Want::kUint:
      name = "uint64";
      break;
    case Want::kDouble:
      name = "float64";
      break;
    case Want::kBool:
      name = "bool";
      break;
    case Want::kStrings:
      name = "[]string";
      break;
    case Want::kArray:
      name = "array";
      break;
    case Want::kRaws:
      name = "[]json.RawMessage";
      break;
    case Want::kObject:
      name = "object";
      break;
  }
  error_ = Errorf("json: cannot unmarshal {} into {}.{} of type {}", v ? TypeName(*v) : "value",
                  record_, key, name);
}

void JsonObjectReader::Str(std::string_view key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, Want::kString);
  out = v->get<std::string>();
}

void JsonObjectReader::OptStr(std::string_view key, std::optional<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, Want::kString);
  out = v->get<std::string>();
}

void JsonObjectReader::Int(std::string_view key, int64_t& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return Mismatch(key, Want::kInt);
    out = static_cast<int64_t>(v->get<uint64_t>());
    return;
  }
  if (!v->is_number_integer()) return Mismatch(key, Want::kInt);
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
  // Parsed text holds every non-negative integer as unsigned; a value built
  // in code may hold one as signed.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v->get<int64_t>());
    return;
  }
  if (!v->is_number_unsigned()) return Mismatch(key, Want::kUint);
  out = v->get<uint64_t>();
}

void JsonObjectReader::Double(std::string_view key, double& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_number()) return Mismatch(key, Want::kDouble);
  out = v->get<double>();
}

void JsonObjectReader::OptDouble(std::string_view key, std::optional<double>& out) {
  if (Find(key) == nullptr) return;
  double value = 0;
  Double(key, value);
  if (!error_) out = value;
}

void JsonObjectReader::Bool(std::string_view key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Mismatch(key, Want::kBool);
  out = v->get<bool>();
}

void JsonObjectReader::OptBool(std::string_view key, std::optional<bool>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Mismatch(key, Want::kBool);
  out = v->get<bool>();
}

void JsonObjectReader::Strings(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Mismatch(key, Want::kStrings);
  std::vector<std::string> values;
  for (const auto& item : *v) {
    if (item.is_null() && rules_.NullStringIsEmpty) {
      values.emplace_back();
      continue;
    }
    if (!item.is_string()) return Mismatch(key, Want::kStrings, &item);
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
}

void JsonObjectReader::Raw(std::string_view key, std::string& out) {
  if (has_text_) {
    if (value_.is_object() && value_.contains(MemberKey(key))) out = std::string(RawOf(key));
    return;
  }
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  Result<std::string> text = EncodeJson(*v);
  if (!text) return Invalid(key, text.error());
  out = std::move(*text);
}

void JsonObjectReader::Time(std::string_view key, std::chrono::system_clock::time_point& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, Want::kString);
  Result<ParsedTime> time = ParseRfc3339(v->get_ref<const std::string&>());
  if (!time) return Invalid(key, time.error());
  out = time->Time;
}

void JsonObjectReader::OptTime(std::string_view key,
                               std::optional<std::chrono::system_clock::time_point>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, Want::kString);
  Result<ParsedTime> time = ParseRfc3339(v->get_ref<const std::string&>());
  if (!time) return Invalid(key, time.error());
  out = time->Time;
}

void JsonObjectReader::Raws(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Mismatch(key, Want::kRaws);
  out.clear();
  for (std::string_view element : RawElements(RawOf(key))) out.emplace_back(element);
}

}  // namespace quillmar::base
