// One list of (key, member) entries per record that drives both the writing
// and the reading of its JSON form, so that each key is spelled once and the
// two directions cannot drift apart. Writing goes through JsonWriter (members
// in list order, omitted ones left out); reading goes through
// JsonObjectReader (keys in any order, unknown ones ignored).
//
//   constexpr auto kProfileJson = base::JsonFields<Profile>(
//       "Profile", base::JsonOmitEmpty("model", &Profile::Model),
//       base::JsonMember("effort", &Profile::Effort));
//   base::WriteJsonFields(w, profile, kProfileJson);
//   base::Result<Profile> back = base::ReadJsonRecord(value, kProfileJson);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/result.h"
#include "base/time_format.h"

namespace quillmar::base {

// When a member is written. A std::optional member is written only when it
// holds a value, whichever is chosen.
enum class JsonPresence {
  kAlways,
  // Left out when empty (see IsEmptyJson); a list of records when it has no
  // element.
  kOmitEmpty,
  // Written as null when empty (a list with no element), else as its value.
  kNullWhenEmpty,
};

// How a member's value is written and read: as a plain value (strings,
// numbers, bool, lists of strings, times as RFC 3339 text with nanoseconds), as JSON text carried
// verbatim, by a record's own field list, or by a pair of functions.
struct JsonPlain {};
struct JsonRawText {};
inline constexpr JsonRawText kJsonRaw{};

// A value type written and read by functions of its own, for records whose
// JSON form lives elsewhere.
template <class T>
struct JsonCodec {
  void (*Write)(JsonWriter& w, const T& value);
  Result<T> (*Read)(const nlohmann::json& value);
};

// One entry of a field list.
template <class Record, class Member, class Coding>
struct JsonField {
  std::string_view Key;
  Member Record::*Pointer;
  JsonPresence Presence;
  Coding Codec;
};

namespace detail {

// The entries of a field list, one base class each. Not a std::tuple: the
// constraints on a tuple's constructors are checked for every element
// against every other, and a record of forty members spent most of its
// compile time there.
template <size_t I, class Field>
struct JsonFieldSlot {
  Field Value;
};
template <class Indices, class... Fields>
struct JsonFieldSlots;
template <size_t... I, class... Fields>
struct JsonFieldSlots<std::index_sequence<I...>, Fields...> : JsonFieldSlot<I, Fields>... {};

}  // namespace detail

// The field list of a record: its name (for error messages) and its members
// in the order they are written.
template <class Record, class... Fields>
struct JsonFieldList {
  std::string_view Name;
  detail::JsonFieldSlots<std::index_sequence_for<Fields...>, Fields...> Entries;

  // Calls visit with each entry in list order.
  template <class Visit>
  constexpr void ForEach(Visit&& visit) const {
    ForEachIn(visit, std::index_sequence_for<Fields...>{});
  }

 private:
  template <class Visit, size_t... I>
  constexpr void ForEachIn(Visit& visit, std::index_sequence<I...> /*unused*/) const {
    (visit(static_cast<const detail::JsonFieldSlot<I, Fields>&>(Entries).Value), ...);
  }
};

namespace detail {

template <class T>
struct IsJsonOptional : std::false_type {};
template <class T>
struct IsJsonOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsJsonList : std::false_type {};
template <class T>
struct IsJsonList<std::vector<T>> : std::true_type {};

template <class T>
struct IsJsonMap : std::false_type {};
template <class T, class Compare>
struct IsJsonMap<std::map<std::string, T, Compare>> : std::true_type {};

template <class T>
struct IsJsonFieldList : std::false_type {};
template <class Record, class... Fields>
struct IsJsonFieldList<JsonFieldList<Record, Fields...>> : std::true_type {};

template <class T>
inline constexpr bool kDependentFalse = false;

// Codings of a whole record (a field list or a function pair), as opposed to
// plain values and raw text.
template <class Coding>
inline constexpr bool kRecordCoding =
    !std::is_same_v<Coding, JsonPlain> && !std::is_same_v<Coding, JsonRawText>;

// A map of records is written member by member unless its coding takes the
// whole map.
template <class Member, class Coding>
inline constexpr bool kJsonMapOfRecords =
    IsJsonMap<Member>::value&& kRecordCoding<Coding> && !std::is_same_v<Coding, JsonCodec<Member>>;

// Values with an empty form (strings, numbers, lists, maps), which a record
// lacks.
template <class T>
concept HasEmptyJson = requires(const T& value) {
  IsEmptyJson(value);
};

}  // namespace detail

// A member that is always written (an optional one when it holds a value).
template <class Record, class Member, class Coding = JsonPlain>
constexpr JsonField<Record, Member, Coding> JsonMember(std::string_view key,
                                                       Member Record::*pointer, Coding codec = {}) {
  return {key, pointer, JsonPresence::kAlways, codec};
}

// A member left out when empty.
template <class Record, class Member, class Coding = JsonPlain>
constexpr JsonField<Record, Member, Coding> JsonOmitEmpty(std::string_view key,
                                                          Member Record::*pointer,
                                                          Coding codec = {}) {
  static_assert(!detail::kRecordCoding<Coding> || detail::IsJsonOptional<Member>::value ||
                    detail::IsJsonList<Member>::value || detail::HasEmptyJson<Member>,
                "a record has no empty form to leave out; make the member optional");
  return {key, pointer, JsonPresence::kOmitEmpty, codec};
}

// A member written as null when empty.
template <class Record, class Member>
constexpr JsonField<Record, Member, JsonPlain> JsonNullWhenEmpty(std::string_view key,
                                                                 Member Record::*pointer) {
  static_assert(detail::IsJsonList<Member>::value, "only a list is written as null when empty");
  return {key, pointer, JsonPresence::kNullWhenEmpty, {}};
}

// The field list of Record; name is the record's name in error messages.
template <class Record, class... Fields>
constexpr JsonFieldList<Record, Fields...> JsonFields(std::string_view name, Fields... fields) {
  return {name, {{fields}...}};
}

template <class Record, class... Fields>
void WriteJsonFields(JsonWriter& w, const Record& record,
                     const JsonFieldList<Record, Fields...>& fields);
template <class Record, class... Fields>
void ReadJsonFields(JsonObjectReader& reader, Record& record,
                    const JsonFieldList<Record, Fields...>& fields);

// ---- implementation ----------------------------------------------------------

namespace detail {

template <class T, class Coding>
void WriteJsonElement(JsonWriter& w, const T& value, const Coding& codec) {
  if constexpr (std::is_same_v<Coding, JsonPlain> &&
                std::is_same_v<T, std::chrono::system_clock::time_point>) {
    w.String(FormatRfc3339Nano(value));
  } else if constexpr (std::is_same_v<Coding, JsonPlain>) {
    WriteJsonValue(w, value);
  } else if constexpr (std::is_same_v<Coding, JsonRawText>) {
    w.Raw(value);
  } else if constexpr (IsJsonFieldList<Coding>::value) {
    WriteJsonFields(w, value, codec);
  } else {
    codec.Write(w, value);
  }
}

template <class Record, class Member, class Coding>
void WriteJsonField(JsonWriter& w, const Record& record,
                    const JsonField<Record, Member, Coding>& field) {
  const Member& value = record.*(field.Pointer);
  if constexpr (IsJsonOptional<Member>::value) {
    if (!value) return;
    w.Key(field.Key);
    WriteJsonElement(w, *value, field.Codec);
  } else if constexpr (IsJsonList<Member>::value && kRecordCoding<Coding>) {
    if (field.Presence == JsonPresence::kOmitEmpty && value.empty()) return;
    w.Key(field.Key);
    w.BeginArray();
    for (const auto& element : value) WriteJsonElement(w, element, field.Codec);
    w.EndArray();
  } else if constexpr (kJsonMapOfRecords<Member, Coding>) {
    if (field.Presence == JsonPresence::kOmitEmpty && value.empty()) return;
    w.Key(field.Key);
    w.BeginObject();
    for (const auto& [name, element] : value) {
      w.Key(name);
      WriteJsonElement(w, element, field.Codec);
    }
    w.EndObject();
  } else if constexpr (IsJsonList<Member>::value && std::is_same_v<Coding, JsonRawText>) {
    if (field.Presence == JsonPresence::kOmitEmpty && value.empty()) return;
    w.Key(field.Key);
    w.BeginArray();
    for (const auto& element : value) w.Raw(element);
    w.EndArray();
  } else {
    if constexpr (HasEmptyJson<Member>) {
      if (field.Presence == JsonPresence::kOmitEmpty && IsEmptyJson(value)) return;
      if (field.Presence == JsonPresence::kNullWhenEmpty && IsEmptyJson(value)) {
        w.Key(field.Key).Null();
        return;
      }
    }
    w.Key(field.Key);
    WriteJsonElement(w, value, field.Codec);
  }
}

template <class T, class Coding>
[[nodiscard]] Result<void> ReadJsonElement(const JsonObjectReader& parent,
                                           const nlohmann::json& value, std::string_view raw,
                                           T& out, const Coding& codec) {
  if constexpr (IsJsonFieldList<Coding>::value) {
    JsonObjectReader reader = parent.HasText()
                                  ? JsonObjectReader(value, raw, codec.Name, parent.Rules())
                                  : JsonObjectReader(value, codec.Name, parent.Rules());
    ReadJsonFields(reader, out, codec);
    return reader.Status();
  } else {
    Result<T> read = codec.Read(value);
    if (!read) return Fail(std::move(read).error());
    out = std::move(*read);
    return {};
  }
}

template <class Member>
void ReadJsonPlain(JsonObjectReader& r, std::string_view key, Member& out) {
  if constexpr (std::is_same_v<Member, std::string>) {
    r.Str(key, out);
  } else if constexpr (std::is_same_v<Member, bool>) {
    r.Bool(key, out);
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    r.Int(key, out);
  } else if constexpr (std::is_same_v<Member, std::uint64_t>) {
    r.Uint(key, out);
  } else if constexpr (std::is_same_v<Member, double>) {
    r.Double(key, out);
  } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
    r.Strings(key, out);
  } else if constexpr (std::is_same_v<Member, std::chrono::system_clock::time_point>) {
    r.Time(key, out);
  } else if constexpr (std::is_same_v<Member,
                                      std::optional<std::chrono::system_clock::time_point>>) {
    r.OptTime(key, out);
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    r.OptStr(key, out);
  } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
    r.OptBool(key, out);
  } else if constexpr (std::is_same_v<Member, std::optional<std::int64_t>>) {
    r.OptInt(key, out);
  } else if constexpr (std::is_same_v<Member, std::optional<double>>) {
    r.OptDouble(key, out);
  } else {
    static_assert(kDependentFalse<Member>, "no plain JSON reading for this member type");
  }
}

template <class Member, class Coding>
void ReadJsonMember(JsonObjectReader& r, std::string_view key, Member& out, const Coding& codec) {
  if constexpr (std::is_same_v<Coding, JsonPlain>) {
    ReadJsonPlain(r, key, out);
  } else if constexpr (std::is_same_v<Coding, JsonRawText>) {
    if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
      r.Raws(key, out);
    } else {
      static_assert(std::is_same_v<Member, std::string>, "raw JSON is held in a std::string");
      r.Raw(key, out);
    }
  } else {
    auto decode = [&r, &codec](const nlohmann::json& value, std::string_view raw, auto& element) {
      return ReadJsonElement(r, value, raw, element, codec);
    };
    if constexpr (IsJsonOptional<Member>::value) {
      r.Record(key, out, decode);
    } else if constexpr (IsJsonList<Member>::value) {
      r.Records(key, out, decode);
    } else if constexpr (kJsonMapOfRecords<Member, Coding>) {
      r.Map(key, out, decode);
    } else {
      r.Object(key, out, decode);
    }
  }
}

template <class Record, class Member, class Coding>
void ReadJsonField(JsonObjectReader& r, Record& record,
                   const JsonField<Record, Member, Coding>& field) {
  Member& out = record.*(field.Pointer);
  if (!r.Rules().EveryCaseBlindMatch) return ReadJsonMember(r, field.Key, out, field.Codec);
  for (std::string_view key : r.CaseBlindMatches(field.Key)) {
    if (r.Find(key) == nullptr) {
      out = Member{};
    } else {
      ReadJsonMember(r, key, out, field.Codec);
    }
  }
}

}  // namespace detail

// Writes the members of fields in list order into the object w has open, for
// lines that carry members of their own around the record's.
template <class Record, class... Fields>
void WriteJsonMembers(JsonWriter& w, const Record& record,
                      const JsonFieldList<Record, Fields...>& fields) {
  fields.ForEach([&](const auto& field) { detail::WriteJsonField(w, record, field); });
}

// Writes record as one JSON object: the members of fields in list order.
template <class Record, class... Fields>
void WriteJsonFields(JsonWriter& w, const Record& record,
                     const JsonFieldList<Record, Fields...>& fields) {
  w.BeginObject();
  WriteJsonMembers(w, record, fields);
  w.EndObject();
}

// Reads the members of fields from reader's object into record; members that
// are absent or null keep their value. The first failure stays in reader.
template <class Record, class... Fields>
void ReadJsonFields(JsonObjectReader& reader, Record& record,
                    const JsonFieldList<Record, Fields...>& fields) {
  fields.ForEach([&](const auto& field) { detail::ReadJsonField(reader, record, field); });
}

// The compact JSON text of record.
template <class Record, class... Fields>
[[nodiscard]] Result<std::string> MarshalJsonFields(
    const Record& record, const JsonFieldList<Record, Fields...>& fields) {
  JsonWriter w;
  WriteJsonFields(w, record, fields);
  return w.Finish();
}

// Reads a record from a parsed value without its text (raw members are their
// values encoded again).
template <class Record, class... Fields>
[[nodiscard]] Result<Record> ReadJsonRecord(const nlohmann::json& value,
                                            const JsonFieldList<Record, Fields...>& fields,
                                            JsonReadRules rules = {}) {
  JsonObjectReader reader(value, fields.Name, rules);
  Record out{};
  ReadJsonFields(reader, out, fields);
  if (Result<void> read = reader.Status(); !read) return Fail(std::move(read).error());
  return out;
}

// Reads a record from a parsed value and its exact text (raw members keep
// their bytes).
template <class Record, class... Fields>
[[nodiscard]] Result<Record> ReadJsonRecord(const nlohmann::json& value, std::string_view text,
                                            const JsonFieldList<Record, Fields...>& fields,
                                            JsonReadRules rules = {}) {
  JsonObjectReader reader(value, text, fields.Name, rules);
  Record out{};
  ReadJsonFields(reader, out, fields);
  if (Result<void> read = reader.Status(); !read) return Fail(std::move(read).error());
  return out;
}

// Parses text and reads a record from it (raw members keep their bytes).
template <class Record, class... Fields>
[[nodiscard]] Result<Record> ParseJsonRecord(std::string_view text,
                                             const JsonFieldList<Record, Fields...>& fields,
                                             JsonReadRules rules = {}) {
  Result<nlohmann::json> parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  return ReadJsonRecord(*parsed, text, fields, rules);
}

}  // namespace quillmar::base
