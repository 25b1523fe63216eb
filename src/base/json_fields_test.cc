#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::base {
namespace {

struct Point {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  bool operator==(const Point&) const = default;
};

// A stand-in for a record kept elsewhere with functions of its own: written
// as "x:y", read back from that text.
struct Label {
  std::string Text;
  bool operator==(const Label&) const = default;
};

void WriteLabel(JsonWriter& w, const Label& label) { w.String("<" + label.Text + ">"); }

Result<Label> ReadLabel(const nlohmann::json& value) {
  if (!value.is_string()) return Fail(New("label: want string"));
  std::string text = value.get<std::string>();
  if (text.size() < 2) return Fail(New("label: too short"));
  return Label{text.substr(1, text.size() - 2)};
}

struct Shape {
  std::string Name;
  std::string Note;
  std::uint64_t Generation = 0;
  double Scale = 0;
  bool Closed = false;
  std::vector<std::string> Tags;
  std::optional<std::int64_t> Layer;
  std::optional<double> Progress;
  Point Origin;
  std::optional<Point> Anchor;
  std::vector<Point> Corners;
  std::vector<Point> Holes;
  std::string Style;  // raw JSON
  std::optional<Label> Caption;
  bool operator==(const Shape&) const = default;
};

constexpr auto kPointJson =
    JsonFields<Point>("Point", JsonMember("x", &Point::X), JsonMember("y", &Point::Y));

constexpr JsonCodec<Label> kLabelJson{&WriteLabel, &ReadLabel};

constexpr auto kShapeJson = JsonFields<Shape>(
    "Shape", JsonMember("name", &Shape::Name), JsonOmitEmpty("note", &Shape::Note),
    JsonOmitEmpty("generation", &Shape::Generation), JsonOmitEmpty("scale", &Shape::Scale),
    JsonMember("closed", &Shape::Closed), JsonMember("tags", &Shape::Tags),
    JsonMember("layer", &Shape::Layer), JsonMember("progress", &Shape::Progress),
    JsonMember("origin", &Shape::Origin, kPointJson),
    JsonMember("anchor", &Shape::Anchor, kPointJson),
    JsonMember("corners", &Shape::Corners, kPointJson),
    JsonOmitEmpty("holes", &Shape::Holes, kPointJson),
    JsonOmitEmpty("style", &Shape::Style, kJsonRaw),
    JsonMember("caption", &Shape::Caption, kLabelJson));

constexpr JsonReadRules kWantGotRules{
    .Mismatch = JsonMismatchText::kWantGot, .NullRecordIsEmpty = true, .NullStringIsEmpty = false};
constexpr JsonReadRules kFieldPathRules{.Mismatch = JsonMismatchText::kFieldPath,
                                        .NullRecordIsEmpty = true};
constexpr JsonReadRules kFieldPlainRules{
    .Mismatch = JsonMismatchText::kFieldPlain, .NullRecordIsEmpty = true, .CaseBlindKeys = true};
constexpr JsonReadRules kDecodeMemberRules{.Mismatch = JsonMismatchText::kDecodeMember};
constexpr JsonReadRules kFieldWrongTypeRules{.Mismatch = JsonMismatchText::kFieldWrongType};
constexpr JsonReadRules kEveryCaseMatchRules{.EveryCaseBlindMatch = true};

Shape FullShape() {
  return Shape{.Name = "tri<1>",
               .Note = "n",
               .Generation = 18446744073709551615u,
               .Scale = 0.5,
               .Closed = true,
               .Tags = {"a", "b"},
               .Layer = 0,
               .Progress = 1e-7,
               .Origin = {1, -2},
               .Anchor = Point{3, 4},
               .Corners = {{0, 0}, {5, 6}},
               .Holes = {{7, 8}},
               .Style = R"({"z": 1, "a": [true]})",
               .Caption = Label{"top"}};
}

TEST(JsonFieldsTest, WritesMembersInListOrderAndLeavesOutEmptyOnes) {
  struct Case {
    const char* Name;
    Shape Shape;
    const char* Want;
  };
  const Case cases[] = {
      {"zero record: omitted members gone, lists of always-written members empty", Shape{},
       R"({"name":"","closed":false,"tags":[],"origin":{"x":0,"y":0},"corners":[]})"},
      {"every member set", FullShape(),
       R"({"name":"tri\u003c1\u003e","note":"n","generation":18446744073709551615,"scale":0.5,)"
       R"("closed":true,"tags":["a","b"],"layer":0,"progress":1e-7,"origin":{"x":1,"y":-2},)"
       R"("anchor":{"x":3,"y":4},"corners":[{"x":0,"y":0},{"x":5,"y":6}],"holes":[{"x":7,"y":8}],)"
       R"("style":{"z":1,"a":[true]},"caption":"\u003ctop\u003e"})"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MarshalJsonFields(c.Shape, kShapeJson);
    ASSERT_TRUE(got) << c.Name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
}

TEST(JsonFieldsTest, ReadsBackWhatItWrote) {
  Shape full = FullShape();
  Result<std::string> text = MarshalJsonFields(full, kShapeJson);
  ASSERT_TRUE(text) << text.error().Message();

  // With the text, a raw member keeps the bytes it was written with.
  Result<Shape> with_text = ParseJsonRecord(*text, kShapeJson);
  ASSERT_TRUE(with_text) << with_text.error().Message();
  Shape want = full;
  want.Style = R"({"z":1,"a":[true]})";
  EXPECT_EQ(*with_text, want);

  // Without it, the raw member is its value encoded again (keys sorted).
  Result<nlohmann::json> parsed = ParseJson(*text);
  ASSERT_TRUE(parsed);
  Result<Shape> from_value = ReadJsonRecord(*parsed, kShapeJson, kWantGotRules);
  ASSERT_TRUE(from_value) << from_value.error().Message();
  want.Style = R"({"a":[true],"z":1})";
  EXPECT_EQ(*from_value, want);
}

TEST(JsonFieldsTest, ReadingIgnoresOrderUnknownKeysAndNull) {
  Result<Shape> got = ParseJsonRecord(
      R"({"corners":[{"y":2}],"extra":{"deep":[1]},"name":"n","note":null,"layer":null,)"
      R"("anchor":null,"origin":{"x":9}})",
      kShapeJson);
  ASSERT_TRUE(got) << got.error().Message();
  Shape want;
  want.Name = "n";
  want.Origin = {9, 0};
  want.Corners = {{0, 2}};
  EXPECT_EQ(*got, want);
}

struct Survey {
  std::map<std::string, Point> Marks;
  std::map<std::string, Point> Extra;
  std::chrono::system_clock::time_point Taken;
  std::optional<std::chrono::system_clock::time_point> Due;
  bool operator==(const Survey&) const = default;
};

constexpr auto kSurveyJson = JsonFields<Survey>(
    "Survey", JsonMember("marks", &Survey::Marks, kPointJson),
    JsonOmitEmpty("extra", &Survey::Extra, kPointJson), JsonMember("taken", &Survey::Taken),
    JsonMember("due", &Survey::Due));

// Maps of records are objects keyed like the map; times are RFC 3339 text.
TEST(JsonFieldsTest, MapsOfRecordsAndTimes) {
  Survey survey{.Marks = {{"b", Point{1, 2}}, {"a", Point{}}},
                .Taken = std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))};
  Result<std::string> text = MarshalJsonFields(survey, kSurveyJson);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            R"({"marks":{"a":{"x":0,"y":0},"b":{"x":1,"y":2}},"taken":"1970-01-01T00:00:01.5Z"})");
  Result<Survey> back = ParseJsonRecord(*text, kSurveyJson, kFieldPathRules);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, survey);

  // An optional time is written when set, and read back as set; a null
  // reads as unset.
  survey.Due = std::chrono::system_clock::time_point(std::chrono::seconds(86400));
  text = MarshalJsonFields(survey, kSurveyJson);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_TRUE(text->ends_with(R"("taken":"1970-01-01T00:00:01.5Z","due":"1970-01-02T00:00:00Z"})"))
      << *text;
  back = ParseJsonRecord(*text, kSurveyJson, kFieldPathRules);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, survey);
  back = ParseJsonRecord(R"({"marks":{},"taken":"1970-01-01T00:00:00Z","due":null})", kSurveyJson,
                         kFieldPathRules);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Due, std::nullopt);

  const struct {
    const char* Json;
    const char* Error;
  } cases[] = {
      {R"({"marks":[]})", R"(field "marks": want object, got array)"},
      {R"({"marks":{"a":{"y":"1"}}})",
       R"(field "marks": field "a": field "y": want integer, got string)"},
      {R"({"taken":1})", R"(field "taken": want string, got number)"},
      {R"({"due":true})", R"(field "due": want string, got boolean)"},
  };
  for (const auto& c : cases) {
    Result<Survey> got = ParseJsonRecord(c.Json, kSurveyJson, kFieldPathRules);
    ASSERT_FALSE(got) << c.Json;
    EXPECT_EQ(got.error().Message(), c.Error) << c.Json;
  }
}

// Under EveryCaseBlindMatch the members whose keys differ only in case are
// read in key order (upper case sorts first): the last wins, a null resets.
TEST(JsonFieldsTest, EveryCaseBlindMatchLastWins) {
  struct Case {
    const char* Json;
    std::string Name;
    std::vector<Point> Corners;
  };
  const Case cases[] = {
      {R"({"NAME":"a","name":"b"})", "b", {}},
      {R"({"name":"b","Name":"a"})", "b", {}},
      {R"({"Name":"a","name":null})", "", {}},
      {R"({"nAmE":"a","other":"b"})", "a", {}},
      {R"({"CORNERS":[{"x":1}],"corners":[{"X":2,"y":3}]})", "", {Point{2, 3}}},
  };
  for (const Case& c : cases) {
    Result<Shape> got = ParseJsonRecord(c.Json, kShapeJson, kEveryCaseMatchRules);
    ASSERT_TRUE(got) << c.Json << ": " << got.error().Message();
    EXPECT_EQ(got->Name, c.Name) << c.Json;
    EXPECT_EQ(got->Corners, c.Corners) << c.Json;
  }
}

TEST(JsonFieldsTest, MismatchesAreReportedInTheRecordsWording) {
  struct Case {
    const char* Name;
    const char* Json;
    JsonReadRules Rules;
    const char* Error;  // empty: reads without error
  };
  const Case cases[] = {
      {"string",
       R"({"name":1})",
       {},
       "json: cannot unmarshal number into Shape.name of type string"},
      {"string, want/got", R"({"name":1})", kWantGotRules, "Shape.name: want string, got number"},
      {"bool",
       R"({"closed":"yes"})",
       {},
       "json: cannot unmarshal string into Shape.closed of type bool"},
      {"bool, want/got", R"({"closed":"yes"})", kWantGotRules,
       "Shape.closed: want boolean, got string"},
      {"unsigned", R"({"generation":-1})", kWantGotRules,
       "Shape.generation: want unsigned integer, got number"},
      {"nested record names itself", R"({"origin":{"x":true}})", kWantGotRules,
       "Point.x: want integer, got boolean"},
      {"integer beyond int64 is refused, not wrapped", R"({"origin":{"x":9223372036854775808}})",
       kWantGotRules, "Point.x: want integer, got number"},
      {"list of records",
       R"({"corners":{}})",
       {},
       "json: cannot unmarshal object into Shape.corners of type array"},
      {"not an object", "[1]", {}, "json: cannot unmarshal array into Shape"},
      {"not an object, want/got", "[1]", kWantGotRules, "Shape: want object, got array"},
      {"null record", "null", {}, "json: cannot unmarshal null into Shape"},
      {"null record is empty", "null", kWantGotRules, ""},
      {"null in strings is empty", R"({"tags":[null]})", {}, ""},
      {"null in strings refused", R"({"tags":[null]})", kWantGotRules,
       "Shape.tags: want array of strings, got array"},
      {"function pair's own error", R"({"caption":"x"})", {}, "label: too short"},
      {"string, field path", R"({"name":1})", kFieldPathRules,
       R"(field "name": want string, got number)"},
      {"nested record, field path", R"({"origin":{"x":true}})", kFieldPathRules,
       R"(field "origin": field "x": want integer, got boolean)"},
      {"list element, field path", R"({"corners":[{},{"y":"1"}]})", kFieldPathRules,
       R"(field "corners": field "y": want integer, got string)"},
      {"integer beyond int64, field path", R"({"anchor":{"x":9223372036854775808}})",
       kFieldPathRules, R"(field "anchor": field "x": integer out of range)"},
      {"list of records, field path", R"({"corners":{}})", kFieldPathRules,
       R"(field "corners": want array, got object)"},
      {"function pair's own error, field path", R"({"caption":"x"})", kFieldPathRules,
       R"(field "caption": label: too short)"},
      {"not an object, field path", "[1]", kFieldPathRules, "want object, got array"},
      {"string, plain field", R"({"name":1})", kFieldPlainRules,
       "field name: want a string, got number"},
      {"key in another case, plain field", R"({"NAME":1})", kFieldPlainRules,
       "field name: want a string, got number"},
      {"bool, plain field", R"({"closed":"yes"})", kFieldPlainRules,
       "field closed: want a boolean, got string"},
      {"integer beyond int64, plain field", R"({"layer":9223372036854775808})", kFieldPlainRules,
       "field layer: want an integer, got number"},
      {"strings not a list, plain field", R"({"tags":"a"})", kFieldPlainRules,
       "field tags: want a list, got string"},
      {"element of strings, plain field", R"({"tags":["a",2]})", kFieldPlainRules,
       "field tags: want a list of strings, got number"},
      {"nested record names itself, plain field", R"({"corners":[1]})", kFieldPlainRules,
       "cannot read Point from a JSON number"},
      {"not an object, plain field", "true", kFieldPlainRules,
       "cannot read Shape from a JSON boolean"},
      {"string, decode member", R"({"name":1})", kDecodeMemberRules,
       "decode Shape: member name has the wrong type"},
      {"negative unsigned, decode member", R"({"generation":-1})", kDecodeMemberRules,
       "decode Shape: member generation has the wrong type"},
      {"nested record names itself, decode member", R"({"origin":{"x":true}})", kDecodeMemberRules,
       "decode Point: member x has the wrong type"},
      {"nested record not an object, decode member", R"({"corners":[1]})", kDecodeMemberRules,
       "decode Point: not an object"},
      {"function pair's own error, decode member", R"({"caption":"x"})", kDecodeMemberRules,
       "label: too short"},
      {"not an object, decode member", "[1]", kDecodeMemberRules, "decode Shape: not an object"},
      {"string, wrong type", R"({"name":1})", kFieldWrongTypeRules,
       "Shape: field name: wrong type"},
      {"nested record is its member, wrong type", R"({"origin":{"x":true}})", kFieldWrongTypeRules,
       "Shape: field origin: wrong type"},
      {"list element is its member, wrong type", R"({"corners":[{},{"y":"1"}]})",
       kFieldWrongTypeRules, "Shape: field corners: wrong type"},
      {"function pair's own error is its member, wrong type", R"({"caption":"x"})",
       kFieldWrongTypeRules, "Shape: field caption: wrong type"},
      {"not an object, wrong type", "[1]", kFieldWrongTypeRules, "Shape: not a JSON object"},
      {"every case-blind match type-checks", R"({"NAME":1,"name":"a"})", kEveryCaseMatchRules,
       "json: cannot unmarshal number into Shape.NAME of type string"},
      {"case-blind match inside a list", R"({"Corners":[{"X":1,"x":"2"}]})", kEveryCaseMatchRules,
       "json: cannot unmarshal string into Point.x of type int64"},
  };
  for (const Case& c : cases) {
    Result<Shape> got = ParseJsonRecord(c.Json, kShapeJson, c.Rules);
    if (*c.Error == '\0') {
      EXPECT_TRUE(got) << c.Name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.Name;
      EXPECT_EQ(got.error().Message(), c.Error) << c.Name;
    }
  }
}

}  // namespace
}  // namespace quillmar::base
