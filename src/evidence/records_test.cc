#include "evidence/records.h"

#include <gtest/gtest.h>

namespace quillmar::evidence {
namespace {

TEST(Records, FieldReaders) {
  ArgMap args =
      DecodeArgMap(
          R"({"s":" text ","n":3,"q":"3","f":1.5,"z":null,"list":["a"," b"],"mixed":["a",1]})")
          .value();
  EXPECT_EQ(StringField(args, "s"), "text");
  EXPECT_EQ(StringField(args, "n"), "");
  EXPECT_EQ(StringField(args, "z"), "");
  EXPECT_EQ(StringField(args, "missing"), "");
  EXPECT_EQ(StringField(args, "S"), "");  // keys are exact
  EXPECT_EQ(IntField(args, "n"), std::optional<int64_t>{3});
  EXPECT_EQ(IntField(args, "q"), std::nullopt);
  EXPECT_EQ(IntField(args, "f"), std::nullopt);
  EXPECT_EQ(IntField(args, "z"), std::optional<int64_t>{0});
  EXPECT_EQ(StringSliceField(args, "list"), (std::vector<std::string>{"a", " b"}));
  EXPECT_TRUE(StringSliceField(args, "mixed").empty());
  EXPECT_TRUE(StringSliceField(args, "z").empty());
  EXPECT_FALSE(DecodeArgMap("[1]"));
  EXPECT_FALSE(DecodeArgMap("{"));
}

TEST(Records, TodoItemsField) {
  struct Case {
    const char* Json;
    size_t Count;
  } cases[] = {
      {R"({"todos":[{"content":" a ","status":" pending ","activeForm":" A ","level":1,"step_id":" x "}]})",
       1},
      {R"({"todos":[1,2]})", 0},
      {R"({"todos":"a"})", 0},
      {R"({"todos":[{"content":"a","level":"1"}]})", 0},
      {R"({"todos":[{"CONTENT":"a","Other":true}]})", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TodoItemsField(DecodeArgMap(c.Json).value(), "todos").size(), c.Count) << c.Json;
  }
  std::vector<TodoItem> items = TodoItemsField(DecodeArgMap(cases[0].Json).value(), "todos");
  EXPECT_EQ(items[0], (TodoItem{"a", "pending", "A", 1, " x "}));
}

TEST(Records, PathForms) {
  EXPECT_EQ(NormalizePath("  "), "");
  EXPECT_EQ(NormalizePath("./Src//Util.go "), "src/util.go");
  EXPECT_EQ(NormalizePath("src\\util.go"), "src/util.go");
  EXPECT_EQ(NormalizePath("a/b/.."), "a");
  EXPECT_EQ(NormalizePath("./"), ".");
  EXPECT_EQ(NormalizePaths({"A", " ", "a", ""}), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(NormalizeRiskPath(" "), "");
  EXPECT_EQ(NormalizeRiskPath("a\\b/../c"), "a/c");
  EXPECT_EQ(NormalizeRiskPath("C:/"), "C:/");
  EXPECT_EQ(NormalizeRiskPath("C:\\Work\\"), "C:/Work");
  EXPECT_EQ(String(WriteScope::kScratch), "scratch");
  EXPECT_EQ(String(static_cast<WriteScope>(9)), "workspace");
}

TEST(Records, ToolCallPathsOrderAndKeys) {
  EXPECT_EQ(
      ToolCallPaths(
          R"({"destination_path":"d","source_path":"s","file_paths":["f"," s "],"path":"p"})"),
      (std::vector<std::string>{"p", "s", "d", "f"}));
  EXPECT_TRUE(ToolCallPaths(R"({"path":3})").empty());
  EXPECT_TRUE(ToolCallPaths("oops").empty());
}

}  // namespace
}  // namespace quillmar::evidence
