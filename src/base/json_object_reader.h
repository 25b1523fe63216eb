// Reading records from JSON: one reader per JSON object that fills fields by
// key, keeps raw members byte for byte and records the first type mismatch.
// Used by every record with a JSON form, mostly through base/json_fields.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
  // "field \"source\": want string, got number"; a failure inside a nested
  // record is prefixed with each enclosing key ("field \"quote\": field
  // \"amount\": ..."), and a value that is no object reads "want object, got
  // array".
  kFieldPath,
  // "field source: want a string, got number"; a value that is no object
  // reads "cannot read Usage from a JSON array".
  kFieldPlain,
  // "decode event record: member seq has the wrong type", the record named
  // as the reader was given it; a value that is no object reads "decode
  // event record: not an object".
  kDecodeMember,
  // "receipt: field success: wrong type"; a failure inside a nested record
  // reads as its member's ("receipt: field todos: wrong type"), a value that
  // is no object as "receipt: not a JSON object".
  kFieldWrongType,
};

// The reading conventions of one family of records.
struct JsonReadRules {
  JsonMismatchText Mismatch = JsonMismatchText::kUnmarshal;
  // A null record reads as an empty one instead of failing.
  bool NullRecordIsEmpty = false;
  // A null element of a list of strings reads as "" instead of failing.
  bool NullStringIsEmpty = true;
  // Keys match without regard to letter case when no member has the exact
  // key, for objects written by hand or by a model.
  bool CaseBlindKeys = false;
  // Every member whose key differs from the field's only in case is read, in
  // key order: each must have the right type, the last one wins and a null
  // one resets the field. For objects written by a model, read the way a
  // decoder walking the members would. Only field lists honour this.
  bool EveryCaseBlindMatch = false;
};

// Reads the members of one JSON object. Members that are absent or null
// leave their output untouched; the first failure is kept and later reads
// of the same reader do nothing that could replace it.
//
// A nested record is read by a decoder of one of two forms:
//   decode(value, raw, out) -> Result<void>  (raw: the member's exact text)
//   read(value) -> Result<T>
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
  // An RFC 3339 time written as a string.
  void Time(std::string_view key, std::chrono::system_clock::time_point& out);
  void OptTime(std::string_view key, std::optional<std::chrono::system_clock::time_point>& out);
  // Raw members keep their text; JSON null is kept as "null".
  void Raw(std::string_view key, std::string& out);
  void Raws(std::string_view key, std::vector<std::string>& out);

  // A nested record.
  template <class T, class Decode>
  void Object(std::string_view key, T& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    Check(Nested(key, DecodeNested(*v, RawOf(key), out, decode)));
  }
  // A nested record that is set only when the member is there.
  template <class T, class Decode>
  void Record(std::string_view key, std::optional<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    T record{};
    if (Check(Nested(key, DecodeNested(*v, RawOf(key), record, decode)))) out = std::move(record);
  }
  // A list of records; out is replaced.
  template <class T, class Decode>
  void Records(std::string_view key, std::vector<T>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    if (!v->is_array()) return Mismatch(key, Want::kArray);
    std::vector<std::string_view> raws = RawElements(RawOf(key));
    out.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      T record{};
      std::string_view raw = i < raws.size() ? raws[i] : std::string_view();
      if (!Check(Nested(key, DecodeNested((*v)[i], raw, record, decode)))) return;
      out.push_back(std::move(record));
    }
  }
  // An object of records by key; out is replaced.
  template <class T, class Compare, class Decode>
  void Map(std::string_view key, std::map<std::string, T, Compare>& out, const Decode& decode) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr || error_) return;
    if (!v->is_object()) return Mismatch(key, Want::kObject);
    std::string_view text = RawOf(key);
    out.clear();
    for (const auto& [name, element] : v->items()) {
      T record{};
      std::string_view raw = text.empty() ? std::string_view() : RawMember(text, name).value_or("");
      if (!Check(Nested(key, Nested(name, DecodeNested(element, raw, record, decode))))) return;
      out[name] = std::move(record);
    }
  }

  // Records a failure of member key that the caller found (a value outside
  // the record's range, say), worded like the reader's own failures.
  void Invalid(std::string_view key, Error cause);

  // The member, or nullptr when it is missing or null.
  const nlohmann::json* Find(std::string_view key) const;
  // The keys of the members that differ from key only in case, in key order.
  std::vector<std::string_view> CaseBlindMatches(std::string_view key) const;
  // Exact text of a member ("" when missing or when the reader has no text).
  std::string_view RawOf(std::string_view key);

  // The rules this reader was made with, for readers of nested records.
  const JsonReadRules& Rules() const { return rules_; }
  // Whether the reader was given the object's text.
  bool HasText() const { return has_text_; }

 private:
  // The kinds of value a member is read as, for mismatch messages.
  enum class Want { kString, kInt, kUint, kDouble, kBool, kStrings, kArray, kRaws, kObject };

  template <class T, class Decode>
  static Result<void> DecodeNested(const nlohmann::json& value, std::string_view raw, T& out,
                                   const Decode& decode) {
    if constexpr (std::is_invocable_v<const Decode&, const nlohmann::json&>) {
      Result<T> read = decode(value);
      if (!read) return Fail(std::move(read).error());
      out = *std::move(read);
      return {};
    } else {
      return decode(value, raw, out);
    }
  }

  // The key of the member that key names: key itself, or under
  // CaseBlindKeys the member Find settles on; key when there is none.
  std::string_view MemberKey(std::string_view key) const;
  // Keeps the first failure; whether none has happened yet.
  bool Check(Result<void> read);
  // A nested record's failure as seen from this record: under kFieldPath it
  // names the member it came from; otherwise it names its own record.
  Result<void> Nested(std::string_view key, Result<void> read) const;
  // cause, placed at member key.
  Error At(std::string_view key, Error cause) const;
  // element: the offending element of a list, when that is what failed.
  void Mismatch(std::string_view key, Want want, const nlohmann::json* element = nullptr);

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
