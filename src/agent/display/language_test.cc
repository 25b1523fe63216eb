#include "agent/display/language.h"

#include <gtest/gtest.h>

namespace quillmar::agent::display {
namespace {

TEST(LanguageTest, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {" Chinese ", "zh"}, {"中文", "zh"}, {"CN", "zh"}, {"zh", "zh"},      {"English", "en"},
      {"en", "en"},        {"fr", "auto"}, {"", "auto"}, {"zh-TW", "auto"}, {"auto", "auto"},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(NormalizeResponseLanguage(input), want) << input;
    EXPECT_EQ(NormalizeReasoningLanguage(input), want) << input;
  }
}

TEST(LanguageTest, InferFromText) {
  const std::pair<std::string, const char*> cases[] = {
      {"请帮我看看这个问题", "zh"},
      {"修复 the test", "zh"},     // two Han characters and a cue
      {"这个，please", "zh"},      // two Han characters and full-width punctuation
      {"OK 好", "auto"},           // one Han character
      {"测试 the build", "auto"},  // two Han characters, no cue, no punctuation
      {"Please fix the failing test", "auto"},
      {"", "auto"},
      // Only the user's words count: host blocks in front are ignored.
      {"<memory-update>\n记忆内容很多中文\n</memory-update>\nfix the build", "auto"},
      // Reference blocks after "Referenced context:" are not the user's words.
      {"Referenced context: <file path=\"a.md\">中文文件内容很长很长</file>\n"
       "<dir path=\"x\">目录</dir> explain this file",
       "auto"},
      // A reference tag of another name stops the dropping.
      {"Referenced context: <note>中文笔记</note> rest", "zh"},
      // An unclosed reference block stops the dropping too.
      {"Referenced context: <file>中文文件内容", "zh"},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(InferReasoningLanguageFromText(input), want) << input;
  }
}

TEST(LanguageTest, BlocksAreExact) {
  EXPECT_EQ(ResponseLanguageBlock("en").size(), 273u);
  EXPECT_EQ(ResponseLanguageBlock("zh").size(), 284u);
  EXPECT_EQ(ReasoningLanguageBlock("en").size(), 339u);
  EXPECT_EQ(ReasoningLanguageBlock("zh").size(), 437u);
  EXPECT_EQ(ResponseLanguageBlock("auto"), "");
  EXPECT_EQ(ResponseLanguageBlock("en"),
            "<response-language>\nFinal answer language preference: use English for "
            "user-facing replies unless the user explicitly asks for another language. Keep "
            "code, identifiers, file paths, shell commands, and untranslated technical terms in "
            "their original form.\n</response-language>");
  EXPECT_EQ(
      ReasoningLanguageBlock("zh"),
      "<reasoning-language>\n"
      "必须使用简体中文书写全部可见思考/推理文本：从第一个字开始就用中文，并在整轮内保持中文，"
      "即使系统提示词、工具说明、工具输出或引用的代码是英文。代码、标识符、文件路径、shell "
      "命令和未翻译的技术术语保持原文。此要求只约束可见思考文本，不覆盖用户对最终回答语言的明确"
      "要求。\n</reasoning-language>");
}

TEST(LanguageTest, WrappingOrderAndIdempotence) {
  const std::string wrapped = WithTurnPreferences("请帮我看看这个问题", "en", "auto");
  EXPECT_EQ(wrapped, ReasoningLanguageBlock("zh") + "\n\n" + ResponseLanguageBlock("en") +
                         "\n\n请帮我看看这个问题");
  EXPECT_EQ(WithTurnPreferences(wrapped, "en", "auto"), wrapped);
  EXPECT_EQ(WithTurnPreferences("fix it", "auto", "auto"), "fix it");
  EXPECT_EQ(WithTurnPreferences("fix it", "auto", "en"),
            ReasoningLanguageBlock("en") + "\n\nfix it");
}

TEST(LanguageTest, LeadingBlockTest) {
  const std::string reasoning = ReasoningLanguageBlock("en");
  const struct {
    const char* Name;
    std::string Text;
    bool Want;
  } cases[] = {
      {"at the head", reasoning + "\n\nhi", true},
      {"behind white space", " \r\n\t" + reasoning, true},
      {"behind another host block", "<memory-update>\nm\n</memory-update>\n" + reasoning, true},
      {"tag with attributes", "<reasoning-language lang=\"en\">x</reasoning-language>", true},
      {"unclosed", "<reasoning-language>\nbody without end", false},
      {"other block unclosed", "<memory-update>\nm\n" + reasoning, false},
      {"behind user text", "hi\n" + reasoning, false},
      {"prefix of a longer name", "<reasoning-languages>x</reasoning-language>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasLeadingInjectedBlock(c.Text, "reasoning-language"), c.Want) << c.Name;
  }
  // An unclosed block does not count, so a whole block goes in front.
  const std::string unclosed = "<reasoning-language>\nbody";
  EXPECT_EQ(WithReasoningLanguageForSource(unclosed, "en", unclosed),
            reasoning + "\n\n" + unclosed);
}

TEST(LanguageTest, ContextCarriers) {
  const base::Context bare;
  EXPECT_EQ(ResponseLanguageFromContext(bare), "auto");
  EXPECT_EQ(ReasoningLanguageFromContext(bare), "auto");
  const base::Context ctx =
      WithReasoningLanguagePreference(WithResponseLanguagePreference(bare, " English"), "中文");
  EXPECT_EQ(ResponseLanguageFromContext(ctx), "en");
  EXPECT_EQ(ReasoningLanguageFromContext(ctx), "zh");
}

}  // namespace
}  // namespace quillmar::agent::display
