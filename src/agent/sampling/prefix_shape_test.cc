#include "agent/sampling/prefix_shape.h"

#include <gtest/gtest.h>

namespace quillmar::agent::sampling {
namespace {

using transcript::Message;
using transcript::ToolSchema;

TEST(PrefixShapeTest, SystemPromptJoinsSystemMessagesInOrder) {
  std::vector<Message> messages(4);
  messages[0] = {.Role = "system", .Content = "A"};
  messages[1] = {.Role = "user", .Content = "question"};
  messages[2] = {.Role = "system", .Content = "B"};
  EXPECT_EQ(SystemPrompt(messages), "A\nB");
  EXPECT_EQ(SystemPrompt(std::span(&messages[1], 1)), "");
}

TEST(PrefixShapeTest, ShapeFollowsContentNotRegistrationOrder) {
  const ToolSchema read{.Name = "read_file", .Parameters = R"({"type":"object"})"};
  const ToolSchema grep{.Name = "grep", .Parameters = R"({"type":"object"})"};
  const PrefixShape a = CaptureShape("sys", {read, grep}, 3);
  const PrefixShape b = CaptureShape("sys", {grep, read}, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.SystemHash.size(), 16u);
  EXPECT_EQ(a.LogRewriteVersion, 3);
  EXPECT_GT(a.ToolSchemaTokens, 0);
  ToolSchema changed = read;
  changed.Parameters = R"({"type":"object","properties":{}})";
  EXPECT_NE(CaptureShape("sys", {changed, grep}, 3).ToolsHash, a.ToolsHash);
  EXPECT_EQ(ShortHash("x"), ShortHash(std::string("x")));
  EXPECT_NE(ShortHash("x"), ShortHash("y"));
}

TEST(PrefixShapeTest, CompareShapeNamesWhatChanged) {
  const ToolSchema read{.Name = "read_file", .Parameters = "{}"};
  const PrefixShape base = CaptureShape("sys", {read}, 0);
  const PrefixShape new_system = CaptureShape("sys2", {read}, 0);
  const PrefixShape no_tools = CaptureShape("sys", {}, 0);
  const PrefixShape with_context = WithSessionContextDigest(base, "digest-1");
  struct Case {
    std::string Name;
    PrefixShape Previous;
    PrefixShape Current;
    std::vector<std::string> Extra;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"first round compares with itself", base, base, {}, {}},
      {"first round with pending rewrites", base, base, {"tool_guard_before_sampling"},
       {"tool_guard_before_sampling"}},
      {"system prompt", base, new_system, {}, {"system"}},
      {"tool set", base, no_tools, {}, {"tools"}},
      {"session context shows up", base, with_context, {}, {"session_context"}},
      {"everything, extras last", new_system, WithSessionContextDigest(no_tools, "d"), {"r"},
       {"system", "tools", "session_context", "r"}},
      {"unknown previous hashes never count", PrefixShape{}, base, {}, {}},
  };
  for (const Case& c : cases) {
    event::CacheDiagnostics d = CompareShape(std::nullopt, c.Extra, c.Previous, c.Current);
    EXPECT_EQ(d.PrefixChangeReasons, c.Want) << c.Name;
    EXPECT_EQ(d.PrefixChanged, !c.Want.empty()) << c.Name;
    EXPECT_EQ(d.PrefixHash, c.Current.PrefixHash) << c.Name;
  }
  EXPECT_NE(with_context.PrefixHash, base.PrefixHash);

  transcript::Usage usage;
  usage.CacheHitTokens = 70;
  usage.CacheMissTokens = 30;
  event::CacheDiagnostics d = CompareShape(usage, {}, base, base);
  EXPECT_EQ(d.CacheHitTokens, 70);
  EXPECT_EQ(d.CacheMissTokens, 30);
}

}  // namespace
}  // namespace quillmar::agent::sampling
