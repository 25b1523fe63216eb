#include "evidence/todos.h"

#include <gtest/gtest.h>

namespace quillmar::evidence {
namespace {

TodoItem T(const char* content, const char* status, int level = 0, const char* id = "") {
  return TodoItem{content, status, "", level, id};
}

std::vector<std::string> Statuses(const TodoList& list) {
  std::vector<std::string> out;
  for (const TodoItem& item : list) out.push_back(item.Status);
  return out;
}

TEST(SerialTodos, Validate) {
  struct Case {
    const char* Name;
    TodoList List;
    const char* Error;  // "" for valid
  } cases[] = {
      {"empty", {}, ""},
      {"one current", {T("A", "completed"), T("B", " in_progress "), T("C", "")}, ""},
      {"two current",
       {T("A", "in_progress"), T("B", "in_progress")},
       "todo 2 \"B\" is a second in_progress item; serial task lists allow exactly one current "
       "item"},
      {"no current",
       {T("A", "completed"), T("B", "pending")},
       "serial task list has pending work but no in_progress item"},
      {"current after pending",
       {T("A", "pending"), T("B", "in_progress")},
       "todo 2 \"B\" is in_progress after pending work; the current item must be the first "
       "unfinished item"},
      {"completed after current",
       {T("A", "in_progress"), T("B", "completed")},
       "todo 2 \"B\" is completed after unfinished work; serial task lists require completed items "
       "to form a prefix"},
      {"phase completed early",
       {T("P", "completed"), T("S", "pending", 1)},
       "phase 1 \"P\" is completed but sub-step 2 \"S\" is unfinished; complete every sub-step, "
       "then sign the phase off with complete_step"},
      {"phase current early",
       {T("P", "in_progress"), T("S1", "completed", 1), T("S2", "pending", 1)},
       "phase 1 \"P\" cannot be in_progress while sub-step 3 \"S2\" is unfinished; keep the phase "
       "pending, finish its sub-steps in order, then mark the phase in_progress to sign it off"},
      {"stale phase",
       {T("P", "pending"), T("S1", "completed", 1), T("S2", "completed", 1)},
       "serial task list has pending work but no in_progress item"},
      {"bad status", {T("A", "Completed")}, "todo 1 \"A\" has invalid status \"Completed\""},
      {"level-1 first",
       {T("S", "in_progress", 1)},
       "todo 1 \"S\" is a level-1 sub-step with no phase above it; add a level-0 phase header or "
       "use level 0"},
  };
  for (const Case& c : cases) {
    base::Result<void> result = ValidateSerialTodos(c.List);
    if (std::string(c.Error).empty()) {
      EXPECT_TRUE(result) << c.Name << ": " << result.error().Message();
    } else {
      ASSERT_FALSE(result) << c.Name;
      EXPECT_EQ(result.error().Message(), c.Error) << c.Name;
    }
  }
}

TEST(SerialTodos, NormaliseRepairsIntoSerialForm) {
  TodoList stale = {T("P", "pending"), T("S1", "completed", 1), T("S2", "completed", 1),
                    T("Q", "in_progress")};
  TodoList fixed = NormalizeSerialTodos(stale);
  EXPECT_EQ(Statuses(fixed),
            (std::vector<std::string>{"in_progress", "completed", "completed", "pending"}));
  EXPECT_TRUE(ValidateSerialTodos(fixed));
  EXPECT_EQ(stale[0].Status, "pending");  // input untouched

  TodoList mixed = {T("A", " completed "), T("P", "completed"),     T("S1", "completed", 1),
                    T("S2", "pending", 1), T("S3", "completed", 1), T("B", "in_progress")};
  EXPECT_EQ(Statuses(NormalizeSerialTodos(mixed)),
            (std::vector<std::string>{" completed ", "pending", "completed", "in_progress",
                                      "pending", "pending"}));
  EXPECT_TRUE(NormalizeSerialTodos({}).empty());
  TodoList lone_sub = {T("S", "pending", 1)};
  EXPECT_EQ(Statuses(NormalizeSerialTodos(lone_sub)), (std::vector<std::string>{"in_progress"}));
}

TEST(SerialTodos, AdvanceWalksPhasesInOrder) {
  TodoList list = {T("P", "pending"), T("S1", "in_progress", 1), T("S2", "pending", 1),
                   T("Q", "pending"), T("Q1", "pending", 1)};
  EXPECT_FALSE(AdvanceSerialTodo(list, 0));  // phase with unfinished sub-steps
  EXPECT_FALSE(AdvanceSerialTodo(list, 2));  // not in progress
  EXPECT_FALSE(AdvanceSerialTodo(list, 9));
  ASSERT_TRUE(AdvanceSerialTodo(list, 1));
  EXPECT_EQ(Statuses(list), (std::vector<std::string>{"pending", "completed", "in_progress",
                                                      "pending", "pending"}));
  ASSERT_TRUE(AdvanceSerialTodo(list, 2));
  EXPECT_EQ(Statuses(list), (std::vector<std::string>{"in_progress", "completed", "completed",
                                                      "pending", "pending"}));
  ASSERT_TRUE(AdvanceSerialTodo(list, 0));
  EXPECT_EQ(Statuses(list), (std::vector<std::string>{"completed", "completed", "completed",
                                                      "pending", "in_progress"}));
  EXPECT_EQ(FirstUnfinishedSubStep(list, 3), (PhaseProgress{true, 4}));
  EXPECT_EQ(FirstUnfinishedSubStep(list, 4), (PhaseProgress{false, std::nullopt}));
}

TEST(StepMatching, References) {
  TodoList list = {TodoItem{"Run the tests", "completed", "Running the tests", 0, "s1"},
                   TodoItem{"Write the parser", "in_progress", "", 0, "s2 "},
                   TodoItem{"Update parser docs", "pending", "", 0, ""}};
  struct Case {
    const char* Ref;
    int64_t Index;  // 0: no match
  } cases[] = {
      {" s1 ", 1},
      {"s2", 0 /* stored id has a space; text rules find nothing */},
      {"2.", 2},
      {" 3 .", 3},
      {"\xEF\xBC\x93", 3},  // full-width three
      {"0", 0},
      {"-1", 0},
      {"4", 0},
      {"run  the TESTS", 1},
      {"runni", 0},
      {"write the", 2},
      {"parser", 0},  // ambiguous: two items contain it
      {"", 0},
  };
  for (const Case& c : cases) {
    TodoStepMatch m = MatchTodoStep(c.Ref, list);
    EXPECT_EQ(m.Found, c.Index != 0) << c.Ref;
    EXPECT_EQ(m.Index, c.Index) << c.Ref;
  }
  EXPECT_EQ(NormalizeStepText("Run the Tests"), "runthetests");
  EXPECT_TRUE(StepTextContains("abcdef", "xabcdefx"));
  EXPECT_FALSE(StepTextContains("abcde", "xabcdex"));

  std::vector<Receipt> receipts(3);
  receipts[0].ToolName = "todo_write";
  receipts[0].Success = true;
  receipts[0].Todos = list;
  receipts[1].ToolName = "todo_write";
  receipts[1].Success = true;
  receipts[1].Todos = {T("Other", "in_progress")};
  receipts[2].ToolName = "todo_write";
  receipts[2].Success = false;
  EXPECT_FALSE(LatestTodoStep("s1", receipts).Found);  // only the newest successful list counts
  EXPECT_EQ(LatestTodoStep("1", receipts).Content, "Other");
}

TEST(StepMatching, IdentityAcrossVersions) {
  TodoList prev = {TodoItem{"Plan", "completed", "", 0, "a"}, T("Build", "in_progress")};
  EXPECT_TRUE(PreservesCompletedTodoPositions(
      prev, {TodoItem{"Plan!", "completed", "", 0, "a"}, T("New", "pending")}));
  EXPECT_FALSE(PreservesCompletedTodoPositions(
      prev, {T("Inserted", "completed"), TodoItem{"Plan", "completed", "", 0, "a"}}));
  EXPECT_FALSE(PreservesCompletedTodoPositions(prev, {TodoItem{"Plan", "pending", "", 0, "a"}}));
  std::optional<TodoStepMatch> m =
      MatchTodoIdentity(TodoItem{"x", "", "", 0, "d"},
                        {TodoItem{"one", "", "", 0, "d"}, TodoItem{"two", "", "", 0, "d"}});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Index, 1);
  EXPECT_TRUE(
      MatchTodoIdentity(T("write the parser", ""), {T("Write the parser module", "")}).has_value());

  std::vector<TodoStepMatch> open =
      IncompleteTodos({T("A", "completed"), TodoItem{"B", " ", "b", 0, "id"}});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], (TodoStepMatch{true, 2, "B", "pending", "b", ""}));
}

TEST(CompleteStepArgs, IdentityAndProof) {
  auto args = [](const char* json) { return DecodeArgMap(json).value(); };
  EXPECT_EQ(CompleteStepIdentity(args(R"({"step_id":"","step_index":3,"step":"x"})")), "3");
  EXPECT_EQ(CompleteStepIdentity(args(R"({"step_index":0,"step":" x "})")), "x");
  EXPECT_EQ(CompleteStepIdentity(args(R"({"step_id":"id","step_index":3})")), "id");
  struct Case {
    const char* Json;
    bool Proof;
  } cases[] = {
      {R"({"result":"ok","evidence":[{"kind":"manual","summary":"looked"}]})", true},
      {R"({"result":"ok","evidence":[{"kind":"diff","summary":"s","paths":["a.go"]}]})", true},
      {R"({"result":"ok","evidence":[{"kind":"verification","summary":"s","command":"go test ./..."}]})",
       true},
      {R"({"result":"ok","evidence":[{"kind":"Diff","summary":"s","paths":["a.go"]}]})", false},
      {R"({"result":"ok","evidence":[{"kind":"diff","summary":"s","paths":[" "]}]})", false},
      {R"({"result":"ok","evidence":[{"kind":"verification","summary":"s"}]})", false},
      {R"({"result":"ok","evidence":[{"kind":"manual","summary":" "}]})", false},
      {R"({"result":"ok","evidence":[]})", false},
      {R"({"result":"","evidence":[{"kind":"manual","summary":"s"}]})", false},
      {R"({"result":"ok","evidence":"manual"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CompleteStepHasProof(args(c.Json)), c.Proof) << c.Json;
}

}  // namespace
}  // namespace quillmar::evidence
