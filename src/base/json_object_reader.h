// Reading records from JSON: one reader per JSON object that fills fields by
// key, keeps raw members byte for byte and records the first type mismatch.
// Used by the records of the transcript vocabulary and the provider requests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_raw.h"
#include "base/result.h"

namespace quillmar::base {

class JsonObjectReader {
 public:
  // value: the parsed object; raw: its exact text (for raw members).
  JsonObjectReader(const nlohmann::json& value, std::string_view raw, std::string_view record);

  // The first failure: the value was no object, or a member had the wrong type.
  const Error& error() const { return error_; }

  void Str(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void Uint(std::string_view key, uint64_t& out);
  void Double(std::string_view key, double& out);
  void Bool(std::string_view key, bool& out);
  void OptBool(std::string_view key, std::optional<bool>& out);
  void OptInt(std::string_view key, std::optional<int64_t>& out);
  void OptStr(std::string_view key, std::optional<std::string>& out);
  void Strings(std::string_view key, std::vector<std::string>& out);
  // Raw members keep their text; JSON null is kept as "null".
  void Raw(std::string_view key, std::string& out);
  void Raws(std::string_view key, std::vector<std::string>& out);

  // Nested records, decoded by decode(value, raw, out) -> Error.
  template <class T, class Decode>
  void Record(std::string_view key, std::optional<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    T record{};
    if (Check(decode(*v, RawOf(key), record))) out = std::move(record);
  }
  template <class T, class Decode>
  void Records(std::string_view key, std::vector<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    if (!v->is_array()) return Mismatch(key, "array");
    std::vector<std::string_view> raws = RawElements(RawOf(key));
    out.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      T record{};
      if (!Check(decode((*v)[i], i < raws.size() ? raws[i] : std::string_view(), record))) return;
      out.push_back(std::move(record));
    }
  }

  // The member, or nullptr when it is missing or null.
  const nlohmann::json* Find(std::string_view key) const;
  // Exact text of a member ("" when missing).
  std::string_view RawOf(std::string_view key);

 private:
  bool Check(Error err);
  void Mismatch(std::string_view key, std::string_view want);

  const nlohmann::json& value_;
  std::string_view raw_;
  std::string_view record_;
  bool members_ready_ = false;
  std::vector<RawMemberSpan> members_;
  Error error_;
};

// Parses text into a record with decode(value, raw, out) -> Error.
template <class T, class Decode>
Result<T> DecodeJsonText(std::string_view text, const Decode& decode) {
  Result<nlohmann::json> parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  T out{};
  if (Error err = decode(*parsed, text, out)) return Fail(err);
  return out;
}

}  // namespace quillmar::base
