#include "event/record_reader.h"

#include <limits>

#include "base/json.h"

namespace quillmar::event {

RecordReader::RecordReader(const nlohmann::json& value, std::string_view record) : record_(record) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    error_ = base::Errorf("{}: want object, got {}", record_, value.type_name());
  }
}

const nlohmann::json* RecordReader::Find(std::string_view key) const {
  if (object_ == nullptr || error_) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool RecordReader::Check(base::Error err) {
  if (!err) return true;
  if (!error_) error_ = std::move(err);
  return false;
}

void RecordReader::Mismatch(std::string_view key, std::string_view want) {
  if (error_) return;
  const nlohmann::json* v = &object_->at(std::string(key));
  error_ = base::Errorf("{}.{}: want {}, got {}", record_, key, want, v->type_name());
}

void RecordReader::Str(std::string_view key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Mismatch(key, "string");
  out = v->get_ref<const std::string&>();
}

void RecordReader::Int(std::string_view key, int64_t& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return;
  }
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return;
    }
  }
  Mismatch(key, "integer");
}

void RecordReader::Uint(std::string_view key, uint64_t& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
    return;
  }
  if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v->get<int64_t>());
    return;
  }
  Mismatch(key, "unsigned integer");
}

void RecordReader::Double(std::string_view key, double& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_number()) return Mismatch(key, "number");
  out = v->get<double>();
}

void RecordReader::Bool(std::string_view key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Mismatch(key, "boolean");
  out = v->get<bool>();
}

void RecordReader::OptInt(std::string_view key, std::optional<int64_t>& out) {
  if (Find(key) == nullptr) return;
  int64_t value = 0;
  Int(key, value);
  if (!error_) out = value;
}

void RecordReader::OptDouble(std::string_view key, std::optional<double>& out) {
  if (Find(key) == nullptr) return;
  double value = 0;
  Double(key, value);
  if (!error_) out = value;
}

void RecordReader::Strings(std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Mismatch(key, "array of strings");
  std::vector<std::string> values;
  values.reserve(v->size());
  for (const nlohmann::json& element : *v) {
    if (!element.is_string()) return Mismatch(key, "array of strings");
    values.push_back(element.get<std::string>());
  }
  out = std::move(values);
}

void RecordReader::Raw(std::string_view key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  base::Result<std::string> text = base::EncodeJson(*v);
  if (!text) {
    Check(base::Wrapf(text.error(), "{}.{}", record_, key));
    return;
  }
  out = std::move(*text);
}

}  // namespace quillmar::event
