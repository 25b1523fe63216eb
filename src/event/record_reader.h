// Reading records back from parsed JSON, for the records of the event and
// event-wire packages that have a JSON form. Missing members and null leave
// a field at its zero value; a member of the wrong type is an error, the
// first of which sticks. Unknown members are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quillmar::event {

class RecordReader {
 public:
  // record names the record in errors. A null value reads as an empty
  // object; any other non-object is an error.
  RecordReader(const nlohmann::json& value, std::string_view record);

  const base::Error& error() const { return error_; }

  void Str(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void Uint(std::string_view key, uint64_t& out);
  void Double(std::string_view key, double& out);
  void Bool(std::string_view key, bool& out);
  void OptInt(std::string_view key, std::optional<int64_t>& out);
  void OptDouble(std::string_view key, std::optional<double>& out);
  void Strings(std::string_view key, std::vector<std::string>& out);
  // Any JSON value, re-encoded compactly; absent or null leaves it empty.
  void Raw(std::string_view key, std::string& out);

  // Nested records through decode(value, out) -> base::Error.
  template <class T, class Decode>
  void Object(std::string_view key, T& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    Check(decode(*v, out));
  }
  template <class T, class Decode>
  void Optional(std::string_view key, std::optional<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    T record{};
    if (Check(decode(*v, record))) out = std::move(record);
  }
  template <class T, class Decode>
  void List(std::string_view key, std::vector<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return Mismatch(key, "array");
    out.clear();
    for (const nlohmann::json& element : *v) {
      T record{};
      if (!Check(decode(element, record))) return;
      out.push_back(std::move(record));
    }
  }

  // The member, or nullptr when it is missing or null, or after an error.
  const nlohmann::json* Find(std::string_view key) const;

 private:
  bool Check(base::Error err);
  void Mismatch(std::string_view key, std::string_view want);

  const nlohmann::json* object_ = nullptr;
  std::string record_;
  base::Error error_;
};

}  // namespace quillmar::event
