#include "evidence/context_values.h"

#include <gtest/gtest.h>

namespace quillmar::evidence {
namespace {

TEST(ContextValues, AttachAndRead) {
  base::Context empty;
  EXPECT_EQ(FromContext(empty), nullptr);
  EXPECT_FALSE(SessionMessagesFromContext(empty).has_value());
  EXPECT_FALSE(ClosedLoopExecutionFromContext(empty));
  EXPECT_TRUE(TodoStateFromContext(empty).empty());
  EXPECT_TRUE(AcceptanceCriteriaFromContext(empty).empty());

  auto ledger = std::make_shared<Ledger>();
  base::Context ctx = WithLedger(empty, ledger);
  ctx = WithSessionMessages(ctx, [] {
    transcript::Message m;
    m.Role = "user";
    return std::vector<transcript::Message>{m};
  });
  ctx = WithClosedLoopExecution(ctx, true);
  ctx = WithTodoState(ctx, {TodoItem{"a", "pending"}});
  ctx = WithAcceptanceCriteria(ctx, {"ac1"});
  EXPECT_EQ(FromContext(ctx), ledger);
  std::optional<std::vector<transcript::Message>> messages = SessionMessagesFromContext(ctx);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_TRUE(ClosedLoopExecutionFromContext(ctx));
  EXPECT_EQ(TodoStateFromContext(ctx).size(), 1u);
  EXPECT_EQ(AcceptanceCriteriaFromContext(ctx), (std::vector<std::string>{"ac1"}));
}

transcript::Message Call(const char* id, const char* name, const char* args) {
  transcript::Message m;
  m.Role = "assistant";
  transcript::ToolCall call;
  call.Id = id;
  call.Name = name;
  call.Arguments = args;
  m.ToolCalls.push_back(call);
  return m;
}

transcript::Message Result(const char* id, const char* content) {
  transcript::Message m;
  m.Role = "tool";
  m.ToolCallId = id;
  m.Content = content;
  return m;
}

TEST(PathsProvenInSession, OnlyCallsThatDidNotFail) {
  std::vector<transcript::Message> transcript = {
      Call("1", "read_file", R"({"path":"A.go"})"),   Result("1", "package a"),
      Call("2", "write_file", R"({"path":"b.go"})"),  Result("2", "blocked: needs approval"),
      Call("3", "edit_file", R"({"path":"./c.go"})"), Result("3", "ok"),
  };
  EXPECT_TRUE(PathsProvenInSession(transcript, {"a.go", "c.go"}, false));
  EXPECT_FALSE(PathsProvenInSession(transcript, {"a.go"}, true));
  EXPECT_TRUE(PathsProvenInSession(transcript, {"c.go"}, true));
  EXPECT_FALSE(PathsProvenInSession(transcript, {"b.go"}, false));
  EXPECT_FALSE(PathsProvenInSession(transcript, {" ", ""}, false));
}

}  // namespace
}  // namespace quillmar::evidence
