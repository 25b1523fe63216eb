#include "transcript/transcript_normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/transcript_test_util.h"

namespace quillmar::transcript {
namespace {

using testutil::Assistant;
using testutil::Call;
using testutil::LocalOnly;
using testutil::Receipt;
using testutil::Result;
using testutil::Summary;
using testutil::User;
using Lines = std::vector<std::string>;

std::string Placeholder(const std::string& id, const std::string& name) {
  return "tool " + id + "/" + name + " " + std::string(kInterruptedToolResult);
}

TEST(NormalizeMessagesTest, ValidTranscriptIsReturnedItself) {
  const std::vector<transcript::Message> messages = {
      User("hi"),
      Assistant("", {Call("c1", "read", R"({"path":"a"})"), Call("c2", "list", "")}),
      Result("c1", "read"),
      Result("c2", "list"),
      Assistant("done"),
  };
  for (bool provider_mode : {true, false}) {
    MessageList out = NormalizeMessages(messages, provider_mode);
    EXPECT_FALSE(out.Changed()) << "provider mode " << provider_mode;
    EXPECT_EQ(&out.Get(), &messages) << "provider mode " << provider_mode;
  }
  EXPECT_EQ(&SanitizeToolPairing(messages).Get(), &messages);
  EXPECT_EQ(&NormalizeSessionMessages(messages).Get(), &messages);
}

TEST(NormalizeMessagesTest, Repairs) {
  const transcript::Message two_calls = Assistant("", {Call("c1", "read"), Call("c2", "write")});
  const transcript::Message same_ids = Assistant("", {Call("c", "read"), Call("c", "write")});
  const transcript::Message no_ids = Assistant("", {Call("", "read"), Call("", "write")});
  struct Case {
    const char* Name;
    std::vector<transcript::Message> Input;
    Lines Provider;
    Lines Session;
  } cases[] = {
      {"two calls without results",
       {User("go"), two_calls, User("next")},
       {"user go", "assistant [c1/read {}] [c2/write {}]", Placeholder("c1", "read"),
        Placeholder("c2", "write"), "user next"},
       {"user go", "assistant [c1/read {}] [c2/write {}]", Placeholder("c1", "read"),
        Placeholder("c2", "write"), "user next"}},
      {"results in reverse order",
       {two_calls, Result("c2", "write", "w"), Result("c1", "read", "r")},
       {"assistant [c1/read {}] [c2/write {}]", "tool c1/read r", "tool c2/write w"},
       {"assistant [c1/read {}] [c2/write {}]", "tool c2/write w", "tool c1/read r"}},
      {"one result missing by id",
       {two_calls, Result("c2", "write")},
       {"assistant [c1/read {}] [c2/write {}]", Placeholder("c1", "read"), "tool c2/write ok"},
       {"assistant [c1/read {}] [c2/write {}]", "tool c2/write ok", Placeholder("c1", "read")}},
      {"same id twice pairs by position",
       {same_ids, Result("c", "other")},
       {"assistant [c/read {}] [c/write {}]", "tool c/read ok", Placeholder("c", "write")},
       {"assistant [c/read {}] [c/write {}]", "tool c/other ok", Placeholder("c", "write")}},
      {"no ids pair by position, surplus dropped",
       {no_ids, Result("x", "a", "1"), Result("y", "b", "2"), Result("z", "c", "3")},
       {"assistant [/read {}] [/write {}]", "tool /read 1", "tool /write 2"},
       {"assistant [/read {}] [/write {}]", "tool x/a 1", "tool y/b 2", "tool z/c 3"}},
      {"result answering no call",
       {Assistant("", {Call("c1", "read")}), Result("c9", "read"), Result("c1", "read")},
       {"assistant [c1/read {}]", "tool c1/read ok"},
       {"assistant [c1/read {}]", "tool c9/read ok", "tool c1/read ok"}},
      {"result name differs from the call",
       {Assistant("", {Call("c1", "read")}), Result("c1", "cat")},
       {"assistant [c1/read {}]", "tool c1/read ok"},
       {"assistant [c1/read {}]", "tool c1/cat ok"}},
      {"tool message at the start",
       {Result("c0", "read"), User("hi")},
       {"user hi"},
       {"tool c0/read ok", "user hi"}},
      {"local-only receipt ends the result run",
       {User("go"), Assistant("", {Call("c1", "write")}), Receipt("r1"), Result("c1", "write")},
       {"user go", "assistant [c1/write {}]", Placeholder("c1", "write")},
       {"user go", "assistant [c1/write {}]", Placeholder("c1", "write"), "user(local)",
        "tool c1/write ok"}},
      {"local-only assistant is no call group",
       {LocalOnly(Assistant("", {Call("c1", "read")})), Result("c1", "read"), User("q")},
       {"user q"},
       {"assistant(local) [c1/read {}]", "tool c1/read ok", "user q"}},
      {"local-only result is not taken",
       {Assistant("", {Call("c1", "read")}), LocalOnly(Result("c1", "read"))},
       {"assistant [c1/read {}]", Placeholder("c1", "read")},
       {"assistant [c1/read {}]", Placeholder("c1", "read"), "tool(local) c1/read ok"}},
      {"missing name filled by id, last named result wins",
       {Assistant("", {Call("c1", ""), Call("c2", "write")}), Result("c2", "write"),
        Result("c1", "cat"), Result("c1", ""), Result("c1", "read")},
       {"assistant [c1/read {}] [c2/write {}]", "tool c1/read ok", "tool c2/write ok"},
       {"assistant [c1/read {}] [c2/write {}]", "tool c2/write ok", "tool c1/cat ok", "tool c1/ ok",
        "tool c1/read ok"}},
      {"missing name filled by position, even when empty",
       {Assistant("", {Call("", ""), Call("", "")}), Result("a", "read"), Result("b", "")},
       {"assistant [/read {}] [/ {}]", "tool /read ok", "tool / ok"},
       {"assistant [/read {}] [/ {}]", "tool a/read ok", "tool b/ ok"}},
      {"truncated arguments closed",
       {Assistant("", {Call("c1", "write", R"({"path":"a.txt","text":"line\)"),
                       Call("c2", "read", R"({"path":)"), Call("c3", "grep", "")}),
        Result("c1", "write"), Result("c2", "read"), Result("c3", "grep")},
       {R"(assistant [c1/write {"path":"a.txt","text":"line"}] [c2/read {"path":null}] [c3/grep ])",
        "tool c1/write ok", "tool c2/read ok", "tool c3/grep ok"},
       {R"(assistant [c1/write {"path":"a.txt","text":"line"}] [c2/read {"path":null}] [c3/grep ])",
        "tool c1/write ok", "tool c2/read ok", "tool c3/grep ok"}},
      {"local-only message between groups",
       {Assistant("", {Call("c1", "read")}), Result("c1", "read"), LocalOnly(User("marker")),
        Assistant("ok")},
       {"assistant [c1/read {}]", "tool c1/read ok", "assistant ok"},
       {"assistant [c1/read {}]", "tool c1/read ok", "user(local) marker", "assistant ok"}},
  };
  for (const auto& c : cases) {
    const std::vector<transcript::Message> before = c.Input;
    EXPECT_EQ(Summary(NormalizeMessages(c.Input, true).Get()), c.Provider) << c.Name;
    EXPECT_EQ(Summary(NormalizeMessages(c.Input, false).Get()), c.Session) << c.Name;
    EXPECT_EQ(c.Input, before) << c.Name << ": input changed";
  }
}

TEST(NormalizeMessagesTest, PlaceholderCarriesOnlyTheCall) {
  const std::vector<transcript::Message> messages = {Assistant("", {Call("c1", "read")})};
  const std::vector<transcript::Message> out = NormalizeMessages(messages).Get();
  ASSERT_EQ(out.size(), 2u);
  transcript::Message want;
  want.Role = "tool";
  want.ToolCallId = "c1";
  want.Name = "read";
  want.Content = std::string(kInterruptedToolResult);
  EXPECT_EQ(out[1], want);
}

TEST(NormalizeMessagesTest, SessionModeKeepsWhatProviderModeDrops) {
  // Valid for a session (local-only markers and all) but not for a vendor.
  const std::vector<transcript::Message> messages = {User("hi"), LocalOnly(User("marker")),
                                                     Assistant("a")};
  MessageList session = NormalizeMessages(messages, false);
  EXPECT_EQ(&session.Get(), &messages);
  MessageList provider = NormalizeMessages(messages, true);
  EXPECT_TRUE(provider.Changed());
  EXPECT_EQ(Summary(provider.Get()), (Lines{"user hi", "assistant a"}));
}

TEST(NormalizeMessagesTest, TooDeepArgumentsBecomeEmptyObject) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::vector<transcript::Message> messages = {Assistant("", {Call("c1", "run", deep)}),
                                                     Result("c1", "run")};
  MessageList out = NormalizeMessages(messages);
  ASSERT_TRUE(out.Changed());
  EXPECT_EQ(out->at(0).ToolCalls.at(0).Arguments, "{}");
}

TEST(AttachStandaloneDecisionReceiptsTest, FoldsReceiptsIntoTheirAssistantMessage) {
  struct Case {
    const char* Name;
    std::vector<transcript::Message> Input;
    Lines Want;  // empty: the input itself
  } cases[] = {
      {"two receipts after the answer",
       {User("go"), Assistant("a1"), Receipt("r1"), Receipt("r2"), User("next")},
       {"user go", "assistant a1 +r1 +r2", "user next"}},
      {"receipt after a tool result goes to the latest assistant",
       {User("go"), Assistant("", {Call("c1", "w")}), Result("c1", "w"), Assistant("a2"),
        Receipt("r1")},
       {"user go", "assistant [c1/w {}]", "tool c1/w ok", "assistant a2 +r1"}},
      {"receipt before any assistant stays", {User("go"), Receipt("r1"), Assistant("a")}, {}},
      {"a user message forgets the assistant", {Assistant("a"), User("next"), Receipt("r1")}, {}},
      {"local-only assistant is not remembered",
       {User("go"), LocalOnly(Assistant("x")), Receipt("r1")},
       {}},
      {"local-only user message does not forget",
       {User("go"), Assistant("a"), LocalOnly(User("marker")), Receipt("r1")},
       {"user go", "assistant a +r1", "user(local) marker"}},
  };
  for (const auto& c : cases) {
    MessageList out = AttachStandaloneDecisionReceipts(c.Input);
    if (c.Want.empty()) {
      EXPECT_EQ(&out.Get(), &c.Input) << c.Name;
      continue;
    }
    EXPECT_TRUE(out.Changed()) << c.Name;
    EXPECT_EQ(Summary(out.Get()), c.Want) << c.Name;
  }
}

TEST(NormalizeSessionMessagesTest, AttachesReceiptsThenRepairs) {
  std::vector<transcript::Message> messages = {User("go"), Assistant("", {Call("c1", "write")}),
                                               Receipt("r1")};
  messages[1].DecisionReceipts.push_back(
      transcript::DecisionReceipt{"r0", "approval", "", "", "allowed"});
  const std::vector<transcript::Message> before = messages;
  EXPECT_EQ(Summary(NormalizeSessionMessages(messages).Get()),
            (Lines{"user go", "assistant [c1/write {}] +r0 +r1", Placeholder("c1", "write")}));
  EXPECT_EQ(messages, before);

  // Attaching alone is enough: the attached list comes back whole.
  const std::vector<transcript::Message> attach_only = {User("go"), Assistant("a"), Receipt("r1")};
  MessageList out = NormalizeSessionMessages(attach_only);
  EXPECT_TRUE(out.Changed());
  EXPECT_EQ(Summary(out.Get()), (Lines{"user go", "assistant a +r1"}));
}

}  // namespace
}  // namespace quillmar::transcript
