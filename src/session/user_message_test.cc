// How user-role messages are told apart: visible text, host-generated
// messages, turn starts, steers, previews and the older stored layout.
#include "session/user_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/host_prompts.h"

namespace quillmar::session {
namespace {

Message User(std::string content, std::string origin = "", std::string raw = "") {
  Message m;
  m.Role = "user";
  m.Content = std::move(content);
  m.Origin = std::move(origin);
  m.RawContent = std::move(raw);
  return m;
}

const std::string kSteer = std::string(kMidTurnSteerMarker);
const std::string kDelivery = std::string(kDeliveryRuntimeBlock);

TEST(UserMessageTest, StrippingLeavesWhatTheUserTyped) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Stripped;
  };
  const Case cases[] = {
      {"attribute on the opening tag, two blocks",
       "<hook-context source=\"x\">\nctx\n</hook-context>\n<active-goal>g</active-goal>\nfix it",
       "fix it"},
      {"block closed by another block's tag", "<active-goal>g\n</background-jobs>  do it", "do it"},
      {"unknown block stays", "<other>x</other> do it", "<other>x</other> do it"},
      {"unclosed block stays", "<active-goal>g do it", "<active-goal>g do it"},
      {"name must end at the tag", "<active-goalx>g</active-goal> do",
       "<active-goalx>g</active-goal> do"},
      {"delivery trailer after a blank line", "do it\n\n" + kDelivery + "\n", "do it"},
      {"delivery block in the middle stays", "a\n" + kDelivery + "\nb", "a\n" + kDelivery + "\nb"},
      {"execution policy trailer",
       "do it\n\n<execution-policy mode=\"x\">rules</execution-policy>\n", "do it"},
      {"execution policy not at the end stays", "do <execution-policy>r</execution-policy> it",
       "do <execution-policy>r</execution-policy> it"},
      {"memory recall trailer", "do it \n<memory-recall>m</memory-recall>", "do it"},
      {"envelope replaced by its planner source event",
       "<memory-compiler-execution> {\"source_event\":\"outer\",\"planner_ir\":{\"source_event\":"
       "\" inner \"}} </memory-compiler-execution>",
       "inner"},
      {"envelope falls back to the top-level source event",
       "<memory-compiler-execution>{\"source_event\":\"outer\",\"planner_ir\":{}}"
       "</memory-compiler-execution>",
       "outer"},
      {"envelope that is not JSON is replaced by nothing",
       "x <memory-compiler-execution>nope</memory-compiler-execution>", "x "},
      {"unclosed envelope cuts the text", "keep  <memory-compiler-execution>{", "keep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripTransientUserBlocks(c.Text), c.Stripped) << c.Name;
  }
}

TEST(UserMessageTest, VisibleTextOfHandoffsAndRecordedPrompts) {
  EXPECT_EQ(UserPreviewText("<active-goal>g</active-goal># Quillmar executor handoff\n"
                            "Original task:\n  the task \n\nPlanner output:\nplan"),
            "the task");
  EXPECT_EQ(UserMessageText(User("wrapped", "", "  typed  ")), "typed");
  EXPECT_EQ(UserMessageText(User("  <active-goal>g</active-goal> shown ")), "shown");
}

TEST(UserMessageTest, Classification) {
  const std::string guidance = "\u21aa A tool failed. Use read-only diagnosis as needed, then go";
  struct Case {
    const char* Name;
    Message M;
    bool HostGenerated;
    bool TurnStart;
  };
  const Case cases[] = {
      {"plain prompt", User("fix the bug"), false, true},
      {"origin user beats a synthetic prefix", User("Host progress check: mine", "user"), false,
       true},
      {"origin host", User("fix the bug", "host"), true, false},
      {"recovery guidance behind an arrow", User(guidance), true, false},
      {"synthetic prefix", User("Summary of earlier conversation (compacted up to here): x"), true,
       false},
      {"synthetic prefix behind a language block",
       User("<response-language>en</response-language>Host progress redirect: x"), true, false},
      {"steer", User(kSteer + "\nalso check tests"), false, false},
      {"steer carrying guidance",
       User(kSteer + "\nThe tool timed out or hit a transient execution limit. retry"), true,
       false},
      {"only transient blocks",
       User("<active-goal>g</active-goal>\n<hook-context>h</hook-context>"), false, false},
      {"assistant", Message{.Role = "assistant", .Content = "fix the bug"}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHostGeneratedUserMessage(c.M), c.HostGenerated) << c.Name;
    EXPECT_EQ(IsUserAuthoredTurnMessage(c.M), c.TurnStart) << c.Name;
  }
}

TEST(UserMessageTest, SteersAreRecognisedBehindLanguageBlocks) {
  EXPECT_EQ(SteerText(kSteer + "\ninner"), "inner");
  EXPECT_EQ(SteerText("<reasoning-language>de</reasoning-language>\n " + kSteer + "\ninner\n\n" +
                      kDelivery),
            "inner");
  // Any ASCII white space may follow a language block, a vertical tab too.
  EXPECT_EQ(SteerText("<response-language>en</response-language>\v\f\r\t" + kSteer + "\ninner"),
            "inner");
  EXPECT_FALSE(SteerText("<active-goal>g</active-goal>" + kSteer).has_value());
  EXPECT_FALSE(SteerText("x" + kSteer).has_value());
  EXPECT_EQ(ReplaySteerText(kSteer + "\nlook again"), "look again");
  EXPECT_EQ(ReplaySteerText(kSteer + "\nA tool failed. Use read-only diagnosis as needed"), "");
  EXPECT_FALSE(ReplaySteerText("plain").has_value());
}

TEST(UserMessageTest, PreviewAndTurnCount) {
  const std::string eighty(80, 'x');
  const std::string eighty_one = std::string(80, 'x') + "\u00e9";
  struct Case {
    const char* Name;
    std::vector<Message> Messages;
    std::string Preview;
    int Turns;
  };
  const Case cases[] = {
      {"80 code points stay", {User(eighty)}, eighty, 1},
      {"81 code points are clipped", {User(eighty_one)}, std::string(77, 'x') + "\u2026", 1},
      {"references before the instruction go",
       {User("@src/a.cc @src/b.cc  explain these")},
       "explain these",
       1},
      {"only references stay as written", {User("@src/a.cc @src/b.cc")}, "@src/a.cc @src/b.cc", 1},
      {"the first prompt previews, every prompt counts",
       {User("first"), User("second")},
       "first",
       2},
      {"host messages do not count",
       {User("Host progress check: x"), User("first real"), User(kSteer + "\nsteer")},
       "first real",
       1},
  };
  for (const Case& c : cases) {
    SessionPreview preview = SessionPreviewFromMessages(c.Messages);
    EXPECT_EQ(preview.Preview, c.Preview) << c.Name;
    EXPECT_EQ(preview.Turns, c.Turns) << c.Name;
  }
}

TEST(UserMessageTest, OlderLayoutIsMigratedOnlyWhereNeeded) {
  const std::vector<Message> current = {User("plain"), User("x", "", "typed")};
  EXPECT_FALSE(MigrateLegacyProviderContent(current).has_value());

  Message provider = User("typed text");
  provider.ProviderContent = "<active-goal>g</active-goal>typed text";
  const std::vector<Message> stored = {provider, User("<active-goal>g</active-goal> wrapped"),
                                       User("plain")};
  std::optional<std::vector<Message>> migrated = MigrateLegacyProviderContent(stored);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ((*migrated)[0].Content, "<active-goal>g</active-goal>typed text");
  EXPECT_EQ((*migrated)[0].RawContent, "typed text");
  EXPECT_EQ((*migrated)[0].ProviderContent, "");
  EXPECT_EQ((*migrated)[1].RawContent, "wrapped");
  EXPECT_EQ((*migrated)[2].RawContent, "");
  // The input is never edited.
  EXPECT_EQ(stored[0].ProviderContent, "<active-goal>g</active-goal>typed text");

  // In a long list (checked on several threads) exactly the wrapped
  // messages change, wherever they are.
  std::vector<Message> long_list(5000, User("plain"));
  for (size_t i : {size_t{0}, size_t{2499}, size_t{2500}, size_t{4999}}) {
    long_list[i] = User("<active-goal>g</active-goal> wrapped " + std::to_string(i));
  }
  migrated = MigrateLegacyProviderContent(long_list);
  ASSERT_TRUE(migrated.has_value());
  for (size_t i = 0; i < long_list.size(); ++i) {
    const bool wrapped = i == 0 || i == 2499 || i == 2500 || i == 4999;
    EXPECT_EQ((*migrated)[i].RawContent, wrapped ? "wrapped " + std::to_string(i) : "") << i;
  }
}

}  // namespace
}  // namespace quillmar::session
