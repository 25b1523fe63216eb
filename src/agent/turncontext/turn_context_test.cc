#include "agent/turncontext/turn_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"

namespace quillmar::agent::turncontext {
namespace {

using transcript::Message;

// A stand-in for the session context's block: "[session-context <digest>]",
// the four sections on lines of their own and a line of framing text; the
// digest covers them all.
std::string Body(const SessionContextSections& s, std::string_view frame) {
  return s.Environment + "\n" + s.Workspace + "\n" + s.BackgroundMemory + "\n" + s.SkillsCatalog +
         "\n" + std::string(frame);
}

SessionContextSnapshot Snapshot(std::string env, std::string ws, std::string mem,
                                std::string skills, std::string frame = "v1") {
  SessionContextSections sections{std::move(env), std::move(ws), std::move(mem), std::move(skills)};
  const std::string body = Body(sections, frame);
  const std::string digest = base::Sha256Hex(body);
  return {.Version = 1,
          .Digest = digest,
          .Content = "[session-context " + digest + "]\n" + body,
          .Sections = std::move(sections)};
}

std::optional<SessionContextSnapshot> ParseBlock(std::string_view content) {
  constexpr std::string_view kHead = "[session-context ";
  if (!content.starts_with(kHead) || content.size() < kHead.size() + 66) return std::nullopt;
  const std::string digest(content.substr(kHead.size(), 64));
  std::vector<std::string> lines(1);
  for (char c : content.substr(kHead.size() + 66)) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  if (lines.size() != 5) return std::nullopt;
  SessionContextSnapshot s{.Version = 1,
                           .Digest = digest,
                           .Content = std::string(content),
                           .Sections = {lines[0], lines[1], lines[2], lines[3]}};
  if (base::Sha256Hex(Body(s.Sections, lines[4])) != digest) return std::nullopt;
  return s;
}

const SessionContextCodec kCodec{.Parse = ParseBlock};

class TurnContextTest : public ::testing::Test {
 protected:
  TurnContextTest()
      : session_(std::make_shared<session::Session>(
            std::vector<Message>{Message{.Role = "system", .Content = "prompt"}})),
        turn_(TurnContext::Host{.Session = [this] { return session_; },
                                .ModelVisibleMessages = [this] { return session_->Snapshot(); },
                                .Codec = kCodec}) {}

  // Runs a turn: the block when due, then the user's message.
  bool Turn(const TurnContextBundle& bundle, std::string text,
            TurnContextRole role = TurnContextRole::kExecutor) {
    base::Context ctx =
        WithTurnContextRole(WithTurnContextBundle(base::Background(), bundle), role);
    bool sent =
        turn_.AppendTurnContextAndUser(ctx, Message{.Role = "user", .Content = std::move(text)});
    session_->Add(Message{.Role = "assistant", .Content = "ok"});
    return sent;
  }

  std::vector<std::string> Reasons() const { return turn_.Diagnostics().Reasons; }

  std::shared_ptr<session::Session> session_;
  TurnContext turn_;
  const SessionContextSnapshot base_ = Snapshot("linux", "/work", "likes tabs", "skill-a");
};

TEST_F(TurnContextTest, SentOnceThenOnlyWhenItChanges) {
  EXPECT_TRUE(Turn({.Executor = base_}, "first"));
  EXPECT_EQ(Reasons(), std::vector<std::string>{"first_seen"});
  std::vector<Message> messages = session_->Snapshot();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].Content, base_.Content) << "the block goes before the user's message";
  EXPECT_EQ(messages[1].Origin, "host");
  EXPECT_EQ(messages[2].Content, "first");

  EXPECT_FALSE(Turn({.Executor = base_}, "second"));
  EXPECT_TRUE(Reasons().empty());
  EXPECT_EQ(session_->Len(), 6u);

  struct Case {
    const char* Name;
    SessionContextSnapshot Next;
    std::vector<std::string> Reasons;
  };
  const Case cases[] = {
      {"skills", Snapshot("linux", "/work", "likes tabs", "skill-b"), {"skills_changed"}},
      {"memory and workspace",
       Snapshot("linux", "/work2", "likes spaces", "skill-b"),
       {"runtime_changed", "memory_changed"}},
      {"environment", Snapshot("darwin", "/work2", "likes spaces", "skill-b"), {"runtime_changed"}},
      {"only the framing",
       Snapshot("darwin", "/work2", "likes spaces", "skill-b", "v2"),
       {"snapshot_changed"}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Turn({.Executor = c.Next}, c.Name)) << c.Name;
    EXPECT_EQ(Reasons(), c.Reasons) << c.Name;
  }
}

TEST_F(TurnContextTest, AResumedConversationGetsItAsLegacyResume) {
  session_->Add(Message{.Role = "user", .Content = "old question"});
  session_->Add(Message{.Role = "assistant", .Content = "old answer"});
  EXPECT_TRUE(Turn({.Executor = base_}, "resumed"));
  EXPECT_EQ(Reasons(), std::vector<std::string>{"legacy_resume"});
}

TEST_F(TurnContextTest, BootstrapOnlyNeverResends) {
  EXPECT_TRUE(Turn({.Executor = base_, .BootstrapOnly = true}, "first"));
  EXPECT_EQ(Reasons(), std::vector<std::string>{"legacy_resume"});
  EXPECT_FALSE(
      Turn({.Executor = Snapshot("linux", "/work", "x", "y"), .BootstrapOnly = true}, "changed"));
  EXPECT_TRUE(Reasons().empty());
}

TEST_F(TurnContextTest, AMismatchedBundleIsIgnored) {
  EXPECT_TRUE(Turn({.Executor = base_}, "first"));
  const TurnContextDiagnostics before = turn_.Diagnostics();
  SessionContextSnapshot forged = Snapshot("linux", "/other", "m", "s");
  forged.Digest = base_.Digest;  // the stored digest does not match the content
  EXPECT_FALSE(Turn({.Executor = forged}, "second"));
  EXPECT_EQ(turn_.Diagnostics(), before) << "no diagnostics update";
  EXPECT_EQ(session_->Len(), 6u);

  // A bundle without content is not attached at all.
  TurnContextRead none = TurnContextFromContext(
      WithTurnContextBundle(base::Background(), {.BootstrapOnly = true}), kCodec);
  EXPECT_TRUE(none.Snapshot.Content.empty());
  EXPECT_FALSE(none.BootstrapOnly);
}

TEST_F(TurnContextTest, APlannerTurnUsesThePlannerSnapshot) {
  SessionContextSnapshot planner = Snapshot("linux", "/work", "likes tabs", "planner skills");
  EXPECT_TRUE(Turn({.Executor = base_, .Planner = planner}, "plan", TurnContextRole::kPlanner));
  EXPECT_EQ(session_->Snapshot()[1].Content, planner.Content);
  TurnContextDiagnostics d = turn_.Diagnostics();
  EXPECT_EQ(d.Target, "planner");

  event::CacheDiagnostics cache;
  turn_.AttachSessionContextDiagnostics(cache);
  ASSERT_TRUE(cache.SessionContext.has_value());
  EXPECT_EQ(cache.SessionContext->TargetRole, "planner");
  EXPECT_EQ(cache.SessionContext->Digest, planner.Digest);
  EXPECT_EQ(cache.SessionContext->Version, 1);
  EXPECT_EQ(cache.SessionContext->Reasons, std::vector<std::string>{"first_seen"});
  EXPECT_EQ(cache.SessionContext->SkillsCatalog.Chars, 14);
  EXPECT_EQ(cache.SessionContext->SkillsCatalog.Digest, base::Sha256Hex("planner skills"));

  // The executor then compares against what the model saw last.
  EXPECT_TRUE(Turn({.Executor = base_, .Planner = planner}, "execute"));
  EXPECT_EQ(Reasons(), std::vector<std::string>{"skills_changed"});
  EXPECT_EQ(turn_.Diagnostics().Target, "executor");
}

TEST(TurnContextShapeTest, TheNewestVisibleBlockJoinsThePrefixHash) {
  SessionContextSnapshot older = Snapshot("a", "b", "c", "d");
  SessionContextSnapshot newer = Snapshot("a", "b", "c", "e");
  std::vector<Message> visible = {
      Message{.Role = "system", .Content = "p"},
      Message{.Role = "user", .Origin = "host", .Content = older.Content},
      Message{.Role = "user", .Content = "q"},
      Message{.Role = "user", .Origin = "host", .Content = newer.Content}};
  auto shape = CaptureTurnContextShape("0123456789abcdef", visible, kCodec);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->SessionContextDigest, newer.Digest);
  const std::string json =
      R"({"session_context":")" + newer.Digest + R"(","stable":"0123456789abcdef"})";
  EXPECT_EQ(shape->PrefixHash, base::Sha256Hex(json).substr(0, 16));
  EXPECT_FALSE(CaptureTurnContextShape("x", {visible[0], visible[2]}, kCodec).has_value());

  EXPECT_TRUE(IsSessionContextMessage(visible[1], kCodec));
  Message not_host = visible[1];
  not_host.Origin = "";
  EXPECT_FALSE(IsSessionContextMessage(not_host, kCodec));
  EXPECT_FALSE(EventSessionContextDiagnostics({}).has_value());
}

}  // namespace
}  // namespace quillmar::agent::turncontext
