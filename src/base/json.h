// JSON as this system writes and reads it. Every JSON text the system stores
// or sends goes through JsonWriter or EncodeJson so that equal values give
// byte-identical output (transcript lines are hashed and indexed by offset):
//   - compact unless an indent is asked for (then the usual two-level layout
//     with "{}" and "[]" kept for empty containers);
//   - a record's keys in declared order (build it as nlohmann::ordered_json or
//     write it field by field), a map's keys in ascending byte order (build it
//     as nlohmann::json);
//   - strings: \" \\ \b \f \n \r \t, other control characters as \u00XX,
//     "<" ">" "&" as \u003c \u003e \u0026 (unless escape_html is off),
//     U+2028 and U+2029 as \u2028 \u2029, each invalid UTF-8 byte as \ufffd;
//   - numbers: integers exact, floats in their shortest round-trip form, plain
//     decimal from 1e-6 up to 1e21 and exponent form ("1e-7", "1e+21")
//     outside; NaN and infinities are refused with an error;
//   - raw JSON text embedded as it is, validated and with its white space
//     removed (tokens verbatim, the same escaping of < > & U+2028 U+2029).
// Reading is ParseJson, which never throws. nlohmann's own dump() follows
// none of these rules (and throws on invalid UTF-8): never use it for output.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace quillmar::base {

struct JsonOptions {
  // Write "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool EscapeHtml = true;
  // Empty for compact output; otherwise one copy per nesting level at the
  // start of each element's line ("  " for two-space indentation).
  std::string Indent;
};

// Marker subtype of the nlohmann binary values that RawJson makes.
inline constexpr std::uint64_t kRawJsonSubtype = 0x524a;  // "RJ"

// A value that the encoder writes as the given JSON text (compacted) rather
// than as a string: for members that carry JSON from elsewhere verbatim,
// such as tool-call arguments. Empty text is written as null.
template <class Json = nlohmann::ordered_json>
Json RawJson(std::string_view text) {
  typename Json::binary_t::container_type bytes(text.begin(), text.end());
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

// A streaming writer. Values are appended in order; keys go before each
// member of an object. The first failure (an unsupported number, invalid raw
// JSON) sticks and is returned by Finish. Misuse (a value where a key is due,
// unbalanced Begin/End) is a bug and asserts.
class JsonWriter {
 public:
  explicit JsonWriter(JsonOptions options = {});

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Uint(std::uint64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // JSON text from elsewhere; must be one valid JSON value. Empty is null.
  JsonWriter& Raw(std::string_view json);
  JsonWriter& Value(const nlohmann::json& value);
  JsonWriter& Value(const nlohmann::ordered_json& value);

  // Key then value. Supported values: strings, bool, integers, floats,
  // nlohmann values, std::vector and std::map<std::string, T> of those.
  template <class T>
  JsonWriter& Field(std::string_view key, const T& value);
  // Like Field, but writes nothing when the value is empty (see IsEmptyJson).
  template <class T>
  JsonWriter& FieldOmitEmpty(std::string_view key, const T& value);
  JsonWriter& RawField(std::string_view key, std::string_view json);
  JsonWriter& RawFieldOmitEmpty(std::string_view key, std::string_view json);

  // The first failure so far, if any.
  const Error& error() const { return error_; }
  // The finished text (indented when asked), or the first failure.
  [[nodiscard]] Result<std::string> Finish();

 private:
  void BeforeValue();
  void Fail(Error err);
  template <class Json>
  void WriteTree(const Json& root);
  void AppendString(std::string_view value);

  JsonOptions options_;
  std::string out_;
  // Closing characters of the open containers, innermost last.
  std::string open_;
  bool need_comma_ = false;
  bool after_key_ = false;
  Error error_;
};

// Encodes a whole value by the rules above.
[[nodiscard]] Result<std::string> EncodeJson(const nlohmann::ordered_json& value,
                                             const JsonOptions& options = {});
[[nodiscard]] Result<std::string> EncodeJson(const nlohmann::json& value,
                                             const JsonOptions& options = {});

// Appends the JSON string form of text (quotes included) to out.
void AppendJsonString(std::string& out, std::string_view text, bool escape_html = true);

// Re-lays compact JSON with the given indent ("{}" and "[]" stay empty, one
// space after each colon, no leading prefix, no final line feed).
std::string IndentJson(std::string_view compact, std::string_view indent);

// Validates one JSON value and returns it with insignificant white space
// removed, tokens otherwise verbatim, < > & (when escape_html) and U+2028
// U+2029 inside strings escaped.
[[nodiscard]] Result<std::string> CompactJson(std::string_view json, bool escape_html = true);
// Validates one JSON value and removes only its insignificant white space:
// every token, each string byte for byte, stays as it was.
[[nodiscard]] Result<std::string> StripJsonSpace(std::string_view json);

// Parses one JSON value. Never throws. Invalid UTF-8 inside strings and
// unpaired \u surrogate escapes become U+FFFD rather than failing; nesting
// deeper than 10000 levels is refused.
[[nodiscard]] Result<nlohmann::json> ParseJson(std::string_view text);

// "Empty" for members left out when empty: false, zero, "", an empty list or
// map, null, and raw JSON of length zero.
inline bool IsEmptyJson(std::string_view value) { return value.empty(); }
inline bool IsEmptyJson(const std::string& value) { return value.empty(); }
inline bool IsEmptyJson(const char* value) { return value == nullptr || *value == '\0'; }
template <class T>
requires std::is_arithmetic_v<T>
bool IsEmptyJson(T value) { return value == T{}; }
template <class T>
bool IsEmptyJson(const std::vector<T>& value) {
  return value.empty();
}
template <class T>
bool IsEmptyJson(const std::map<std::string, T, std::less<>>& value) {
  return value.empty();
}
template <class T>
bool IsEmptyJson(const std::map<std::string, T>& value) {
  return value.empty();
}
bool IsEmptyJson(const nlohmann::json& value);
bool IsEmptyJson(const nlohmann::ordered_json& value);

// Sets object[key] = value unless the value is empty (for records built as
// nlohmann::ordered_json with "omitted when empty" members).
template <class Json, class T>
void SetOmitEmpty(Json& object, std::string_view key, T&& value) {
  if (IsEmptyJson(value)) return;
  object[std::string(key)] = std::forward<T>(value);
}

// ---- implementation of the Field templates ---------------------------------

namespace detail {

// Declared together so that nested containers find each other.
template <class T>
void WriteJsonValue(JsonWriter& writer, const T& value);
template <class T>
void WriteJsonValue(JsonWriter& writer, const std::vector<T>& values);
template <class T, class Less>
void WriteJsonValue(JsonWriter& writer, const std::map<std::string, T, Less>& values);

template <class T>
void WriteJsonValue(JsonWriter& writer, const std::vector<T>& values) {
  writer.BeginArray();
  for (const T& v : values) WriteJsonValue(writer, v);
  writer.EndArray();
}

template <class T, class Less>
void WriteJsonValue(JsonWriter& writer, const std::map<std::string, T, Less>& values) {
  // A std::map of std::string iterates in byte order already.
  writer.BeginObject();
  for (const auto& [key, v] : values) {
    writer.Key(key);
    WriteJsonValue(writer, v);
  }
  writer.EndObject();
}

template <class T>
void WriteJsonValue(JsonWriter& writer, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    writer.Bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    static_assert(!std::is_same_v<T, char>, "write a char as a string");
    writer.Int(value);
  } else if constexpr (std::is_integral_v<T>) {
    writer.Uint(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    writer.Double(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                       !std::is_same_v<T, nlohmann::json> &&
                       !std::is_same_v<T, nlohmann::ordered_json>) {
    writer.String(value);
  } else {
    writer.Value(value);
  }
}

}  // namespace detail

template <class T>
JsonWriter& JsonWriter::Field(std::string_view key, const T& value) {
  Key(key);
  detail::WriteJsonValue(*this, value);
  return *this;
}

template <class T>
JsonWriter& JsonWriter::FieldOmitEmpty(std::string_view key, const T& value) {
  if (IsEmptyJson(value)) return *this;
  return Field(key, value);
}

}  // namespace quillmar::base
