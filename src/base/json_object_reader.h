// Reading records from JSON: one reader per JSON object that fills fields by
// key, keeps raw members byte for byte and records the first type mismatch.
// Used by every record with a JSON form, mostly through base/json_fields.h.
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

// What a member of the wrong type is reported as. Records keep the wording
// they were first stored under, since logs and callers already show it.
enum class JsonMismatchText {
  // "json: cannot unmarshal number into Usage.source of type string"
  kUnmarshal,
  // "Usage.source: want string, got number"
  kWantGot,
};

// The reading conventions of one family of records.
struct JsonReadRules {
  JsonMismatchText Mismatch = JsonMismatchText::kUnmarshal;
  // A null record reads as an empty one instead of failing.
  bool NullRecordIsEmpty = false;
  // A null element of a list of strings reads as "" instead of failing.
  bool NullStringIsEmpty = true;
};

class JsonObjectReader {
 public:
  // value: the parsed object; raw: its exact text (for raw members).
  JsonObjectReader(const nlohmann::json& value, std::string_view raw, std::string_view record,
                   JsonReadRules rules = {});
  // Without the object's text: a raw member is its value encoded again
  // compactly, and a null raw member is left empty.
  JsonObjectReader(const nlohmann::json& value, std::string_view record, JsonReadRules rules);

  // The outcome of the reads so far: the first failure (the value was no
  // object, or a member had the wrong type), or success.
  [[nodiscard]] Result<void> Status() const;

  void Str(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void Uint(std::string_view key, uint64_t& out);
  void Double(std::string_view key, double& out);
  void Bool(std::string_view key, bool& out);
  void OptDouble(std::string_view key, std::optional<double>& out);
  void OptBool(std::string_view key, std::optional<bool>& out);
  void OptInt(std::string_view key, std::optional<int64_t>& out);
  void OptStr(std::string_view key, std::optional<std::string>& out);
  void Strings(std::string_view key, std::vector<std::string>& out);
  // Raw members keep their text; JSON null is kept as "null".
  void Raw(std::string_view key, std::string& out);
  void Raws(std::string_view key, std::vector<std::string>& out);

  // Nested records, decoded by decode(value, raw, out) -> Result<void>.
  template <class T, class Decode>
  void Object(std::string_view key, T& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    Check(decode(*v, RawOf(key), out));
  }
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
    if (!v->is_array()) return Mismatch(key, Want::kArray);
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
  // Exact text of a member ("" when missing or when the reader has no text).
  std::string_view RawOf(std::string_view key);

  // The rules this reader was made with, for readers of nested records.
  const JsonReadRules& Rules() const { return rules_; }
  // Whether the reader was given the object's text.
  bool HasText() const { return has_text_; }

 private:
  // The kinds of value a member is read as, for mismatch messages.
  enum class Want { kString, kInt, kUint, kDouble, kBool, kStrings, kArray, kRaws };

  // Keeps the first failure; whether none has happened yet.
  bool Check(Result<void> read);
  void Mismatch(std::string_view key, Want want);

  const nlohmann::json& value_;
  std::string_view raw_;
  std::string_view record_;
  JsonReadRules rules_;
  bool has_text_ = true;
  bool members_ready_ = false;
  std::vector<RawMemberSpan> members_;
  Error error_;
};

// Parses text into a record with decode(value, raw, out) -> Result<void>.
template <class T, class Decode>
[[nodiscard]] Result<T> DecodeJsonText(std::string_view text, const Decode& decode) {
  Result<nlohmann::json> parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  T out{};
  if (Result<void> read = decode(*parsed, text, out); !read) return Fail(std::move(read).error());
  return out;
}

}  // namespace quillmar::base
