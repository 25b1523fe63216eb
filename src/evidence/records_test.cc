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

// Keys differing only in case are all read in key order ("CONTENT" sorts
// before "content"): each must type-check, the last wins, a null one resets.
TEST(Records, TodoItemsFromJson) {
  struct Case {
    const char* Name;
    const char* Json;
    std::optional<std::vector<TodoItem>> Items;
  };
  const Case cases[] = {
      {"null list", "null", std::vector<TodoItem>{}},
      {"not a list", R"({"content":"a"})", std::nullopt},
      {"null item is empty", "[null]", std::vector<TodoItem>{TodoItem{}}},
      {"item not an object", R"([{"content":"a"},"b"])", std::nullopt},
      {"null member is the zero value", R"([{"content":null,"level":null}])",
       std::vector<TodoItem>{TodoItem{}}},
      {"last case-blind match wins", R"([{"CONTENT":"a","content":"b","Level":2}])",
       std::vector<TodoItem>{TodoItem{.Content = "b", .Level = 2}}},
      {"a later null match resets", R"([{"Content":"a","content":null}])",
       std::vector<TodoItem>{TodoItem{}}},
      {"every match type-checks", R"([{"CONTENT":1,"content":"b"}])", std::nullopt},
      {"level beyond int64", R"([{"level":9223372036854775808}])", std::nullopt},
      {"fractional level", R"([{"level":1.5}])", std::nullopt},
      {"unknown keys ignored", R"([{"Step_ID":"s","other":[]}])",
       std::vector<TodoItem>{TodoItem{.StepId = "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeTodoItems(nlohmann::json::parse(c.Json)), c.Items);
  }
}

// A receipt member of the wrong type is named, whatever inside it is wrong;
// nulls read as zero values and keys are exact.
TEST(Records, ReceiptFromJson) {
  struct Case {
    const char* Name;
    const char* Json;
    const char* Error;  // empty: reads
  };
  const Case cases[] = {
      {"not an object", "[]", "receipt: not a JSON object"},
      {"string", R"({"tool_name":1})", "receipt: field tool_name: wrong type"},
      {"bool", R"({"success":"yes"})", "receipt: field success: wrong type"},
      {"integer", R"({"output_bytes":1.5})", "receipt: field output_bytes: wrong type"},
      {"exit code", R"({"exit_code":"0"})", "receipt: field exit_code: wrong type"},
      {"paths element", R"({"paths":["a",1]})", "receipt: field paths: wrong type"},
      {"todo step not an object", R"({"todo_step":[]})", "receipt: field todo_step: wrong type"},
      {"todo step member", R"({"todo_step":{"Index":"2"}})",
       "receipt: field todo_step: wrong type"},
      {"todos not a list", R"({"todos":{}})", "receipt: field todos: wrong type"},
      {"todo item member", R"({"todos":[{"level":"1"}]})", "receipt: field todos: wrong type"},
      {"nulls", R"({"tool_name":null,"success":null,"todo_step":null,"todos":null,"args":null})",
       ""},
      {"keys are exact", R"({"Success":"yes","TOOL_NAME":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<Receipt> r = DecodeReceipt(nlohmann::json::parse(c.Json), c.Json);
    if (*c.Error == '\0') {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.Error);
    }
  }
  const std::string_view text =
      R"({"args":{ "b" : [1, 2.0], "a": 1 },"exit_code":-1,"todo_step":{"StepID":"s","Found":true},)"
      R"("todos":[{"status":"done"}],"paths":[null,"p"]})";
  base::Result<Receipt> r = DecodeReceipt(nlohmann::json::parse(text), text);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The arguments exactly as the caller's text holds them.
  EXPECT_EQ(r->Args, R"({ "b" : [1, 2.0], "a": 1 })");
  EXPECT_EQ(r->ExitCode, std::optional<int64_t>(-1));
  ASSERT_NE(r->TodoStep, nullptr);
  EXPECT_EQ(*r->TodoStep, (TodoStepMatch{.Found = true, .StepId = "s"}));
  EXPECT_EQ(r->Todos, std::vector<TodoItem>{TodoItem{.Status = "done"}});
  EXPECT_EQ(r->Paths, (std::vector<std::string>{"", "p"}));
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
