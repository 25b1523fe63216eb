#include "runtimepolicy/constraints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmar::runtimepolicy {
namespace {

TEST(StripQuotedConstraintsTest, DropsCodeAndQuotedPassages) {
  struct Case {
    std::string Name;
    std::string_view Text;
    std::string_view Want;
  };
  const Case cases[] = {
      {"fence", "before\n```\ndon't push\n```\nafter", "before\nafter"},
      {"indented fence with a language", "a\n  ```bash\ngit push\n  ```\nb", "a\nb"},
      {"unclosed fence hides the rest", "a\n```\ndon't push", "a"},
      {"inline code", "run `don't push` now", "run  now"},
      {"ascii quotes", R"(he said "don't push" twice)", "he said  twice"},
      {"curly quotes", "say \u201cdon't push\u201d ok", "say  ok"},
      {"corner brackets", "\u300c\u4e0d\u8981push\u300d\u597d", "\u597d"},
      {"two pairs", R"("a" b "c" d)", "b  d"},
      {"a stray close mark stays", "x \u201d y", "x \u201d y"},
      {"apostrophes are no quotes", "it's Bob's", "it's Bob's"},
      {"invalid bytes become replacement characters", "a\xff\"q\"b",
       "a\xef\xbf\xbd"
       "b"},
      {"a stray double quote removes only itself", "5\" screen. don't push",
       "5 screen. don't push"},
      {"a stray backquote removes only itself", "use ` then don't push", "use  then don't push"},
      {"a stray curly quote removes only itself", "\u201cso don't push", "so don't push"},
      {"empty", "  \n ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripQuotedConstraints(c.Text), c.Want) << c.Name;
  }
}

// The set fields of the constraints as words, in the notes' order.
std::vector<std::string> Flags(const Constraints& c) {
  std::vector<std::string> out;
  if (c.ForbidMutation) out.push_back("mutation");
  if (c.ForbidTests) out.push_back("tests");
  if (c.RequireFullVerification) out.push_back("full");
  for (const std::string& check : c.AllowedChecks) out.push_back("check:" + check);
  if (c.ForbidExternal) out.push_back("external");
  return out;
}

TEST(ParseConstraintsTest, ReadsLimitsFromThePrompt) {
  struct Case {
    std::string_view Text;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      // Read-only clauses and their continuations.
      {"Analyze only, then fix the failing test", {}},
      {"Analyze only. Then fix it.", {"mutation"}},
      {"analysis only please", {"mutation"}},
      {"Read-only: look at the parser", {}},
      {"read-only review of the parser", {"mutation"}},
      {"Read only", {"mutation"}},
      {"- read-only pass over src", {"mutation"}},
      {"1) reproduce but don't fix", {"mutation"}},
      {"reproduce only and then write a report", {}},
      // Negated mutations and their targets.
      {"Don't modify anything.", {"mutation"}},
      {"don't modify", {"mutation"}},
      {"Don't modify the parser.", {}},
      {"Do not change: the config", {}},
      {"do not edit the repo, just tell me", {"mutation"}},
      {"without modifying any files", {"mutation"}},
      {"Sub-agent is read only, don't modify anything", {}},
      {"The reviewer is read-only. Don't modify anything.", {"mutation"}},
      {"don't fix anything else", {"mutation"}},
      {"don't fix the typo", {}},
      {"Make no changes at all", {"mutation"}},
      {"no changes to the tests", {}},
      {"only explain; make no changes", {"mutation"}},
      // Chinese.
      {"只读分析这个仓库", {"mutation"}},
      {"不要修改任何文件", {"mutation"}},
      {"不要修改这个函数", {}},
      {"不要修改：配置文件", {}},
      {"只分析，然后修复", {}},
      {"只分析，再修复", {}},
      {"只分析，不要再修改", {"mutation"}},
      {"只复现问题，不要再修改代码", {"mutation"}},
      {"别修复任何问题", {"mutation"}},
      // Tests.
      {"There are no tests yet", {}},
      {"No tests, just fix it", {"tests"}},
      {"fix the bug, no tests", {"tests"}},
      {"fix the bug and no tests please", {"tests"}},
      {"don't run tests", {"tests"}},
      {"skip tests this time", {"tests"}},
      {"don't testify", {}},
      {"跳过测试", {"tests"}},
      // Full verification.
      {"do a full verification before you finish", {"full"}},
      {"完整验证后交付", {"full"}},
      // Allowed checks, from the text as written.
      {"only run go test ./..., then report", {"check:go test ./"}},
      {"只跑 go vet，然后汇报", {"check:go vet"}},
      {"Just  Run `make lint`.", {"check:make lint"}},
      {"only run go vet; just run \"go test\"", {"check:go vet", "check:go test"}},
      // External.
      {"fix it but don't push", {"external"}},
      {"no push until I say", {"external"}},
      {"不要push", {"external"}},
      {"别 push 到远端", {"external"}},
      {"don't pushback on reviews", {}},
      {"do not deploy", {"external"}},
      {"Don't Push, don't run tests, full verification, only run make check",
       {"tests", "full", "check:make check", "external"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Constraints got = ParseConstraints(c.Text);
    EXPECT_THAT(Flags(got), ::testing::ElementsAreArray(c.Want)) << c.Text;
    EXPECT_FALSE(got.PlanModeReadOnly);
    EXPECT_EQ(got.PolicyFloor, taskcontract::kPolicyFloorStandard);
  }
}

TEST(ParseConstraintsTest, NotesFollowTheFieldsInOrder) {
  Constraints got =
      ParseConstraints("Read-only. No tests. Full verification. Only run go vet. Don't publish.");
  EXPECT_THAT(got.Notes, ::testing::ElementsAre("user_forbid_mutation", "user_forbid_tests",
                                                "user_require_full_verification",
                                                "user_allowed_checks", "user_forbid_external"));
  EXPECT_TRUE(ParseConstraints("hello").Notes.empty());
}

TEST(ParseConstraintsTest, QuotedPhrasesAreNotObeyedAfterStripping) {
  for (std::string_view text :
       {"explain `don't push`", "what does \"don't push\" mean", "the rule \u201cdon't push\u201d",
        "\u300c\u4e0d\u8981push\u300d\u662f\u4ec0\u4e48"}) {
    EXPECT_FALSE(ParseConstraints(StripQuotedConstraints(text)).ForbidExternal) << text;
  }
  // A stray quote no longer swallows the ban that follows it.
  EXPECT_TRUE(ParseConstraints(StripQuotedConstraints("the 5\" one. don't push")).ForbidExternal);
}

TEST(AllowsCommandTest, AllowlistMatchesWholeCommandsOrLeadingWords) {
  struct Case {
    std::string Name;
    Constraints Limits;
    std::string_view Command;
    bool Want;
  };
  const Constraints go_test{.AllowedChecks = {" go test "}};
  const Case cases[] = {
      {"no allowlist", {}, "make test", true},
      {"blank command", go_test, "  ", true},
      {"word prefix, case folded", go_test, "GO TEST ./pkg -run X", true},
      {"exact match, case folded", {.AllowedChecks = {"Make Check"}}, " make check ", true},
      {"exact match of a line that is not one plain command",
       {.AllowedChecks = {"go test ./... && go vet ./..."}},
       "go test ./... && go vet ./...",
       true},
      {"a list is not one plain command", go_test, "go test ./a && rm x", false},
      {"other program", go_test, "go vet ./...", false},
      {"prefix is longer than the command", {.AllowedChecks = {"go test ./a"}}, "go test", false},
      {"an allowed check that is no plain command allows nothing else",
       {.AllowedChecks = {"go test $PKG"}},
       "go test ./a",
       false},
      {"the allowlist narrowed by a later check",
       {.AllowedChecks = {"go vet"}},
       "go test ./...",
       false},
      {"tests forbidden overrides the allowlist",
       {.ForbidTests = true, .AllowedChecks = {"go test"}},
       "go test",
       false},
      {"tests forbidden even without an allowlist", {.ForbidTests = true}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Limits.AllowsCommand(c.Command), c.Want) << c.Name;
  }
}

TEST(ConstraintsTest, AllowsFollowTheFlags) {
  EXPECT_TRUE(Constraints{}.AllowsMutation());
  EXPECT_FALSE(Constraints{.ForbidMutation = true}.AllowsMutation());
  EXPECT_FALSE(Constraints{.PlanModeReadOnly = true}.AllowsMutation());
  EXPECT_FALSE(Constraints{.ForbidTests = true}.AllowsTests());
  EXPECT_FALSE(Constraints{.ForbidExternal = true}.AllowsExternal());
  EXPECT_TRUE(Constraints{.ForbidMutation = true}.AllowsExternal());
}

}  // namespace
}  // namespace quillmar::runtimepolicy
