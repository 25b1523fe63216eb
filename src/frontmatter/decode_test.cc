#include "frontmatter/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillmar::frontmatter {
namespace {

struct Skill {
  std::string Name = "unset";
  std::string Description;
  bool Hidden = false;
  int64_t Priority = 0;
  std::vector<std::string> Tools;
  std::map<std::string, std::string> Env;

  Record Fields() {
    Record record;
    record.Text("name", &Name)
        .Text("description", &Description)
        .Bool("hidden", &Hidden)
        .Int("priority", &Priority)
        .TextList("tools", &Tools)
        .TextMap("env", &Env);
    return record;
  }
};

TEST(DecodeTest, FillsDeclaredFieldsAndReturnsTheBody) {
  Skill skill;
  base::Result<std::string> body = Decode(
      "---\nname: review\ndescription: 'Check a diff'\nhidden: yes\npriority: -3\n"
      "tools: [read, grep]\nenv: {A: '1'}\nextra: ignored\n---\nDo it.\r\n",
      skill.Fields(), /*strict=*/false);
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, "Do it.\n");
  EXPECT_EQ(skill.Name, "review");
  EXPECT_EQ(skill.Description, "Check a diff");
  EXPECT_TRUE(skill.Hidden);
  EXPECT_EQ(skill.Priority, -3);
  EXPECT_EQ(skill.Tools, (std::vector<std::string>{"read", "grep"}));
  EXPECT_EQ(skill.Env, (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST(DecodeTest, NothingToDecodeLeavesTheRecordAlone) {
  for (const char* text : {"plain body", "---\n\n---\nplain body", "---\n# c\n---\nplain body",
                           "---\nnot closed\nplain body"}) {
    Skill skill;
    base::Result<std::string> body = Decode(text, skill.Fields(), /*strict=*/true);
    ASSERT_TRUE(body) << text;
    EXPECT_EQ(skill.Name, "unset") << text;
    EXPECT_THAT(*body, testing::HasSubstr("plain body")) << text;
  }
}

TEST(DecodeTest, BadFrontMatterIsAnErrorNotAnException) {
  struct Case {
    const char* Name;
    const char* Text;
    bool Strict;
    const char* ErrorPart;
  };
  const Case cases[] = {
      {"undeclared key when strict", "---\nname: a\nunknown: 1\n---\nb", true,
       "line 2: field unknown not found"},
      {"invalid yaml", "---\nname: [a\n---\nb", false, "yaml: line"},
      {"list into text", "---\nname: [a]\n---\nb", false, "cannot unmarshal !!seq into string"},
      {"word into bool", "---\nhidden: maybe\n---\nb", false, "`maybe` into bool"},
      {"quoted bool", "---\nhidden: 'true'\n---\nb", false, "into bool"},
      {"overflowing int", "---\npriority: 99999999999999999999\n---\nb", false, "into int"},
      {"scalar into list", "---\ntools: read\n---\nb", false, "into []string"},
      {"list at the top", "---\n- a\n---\nb", false, "cannot unmarshal !!seq into a record"},
  };
  for (const Case& c : cases) {
    Skill skill;
    base::Result<std::string> body = Decode(c.Text, skill.Fields(), c.Strict);
    ASSERT_FALSE(body) << c.Name;
    EXPECT_THAT(body.error().Message(), testing::HasSubstr(c.ErrorPart)) << c.Name;
  }
}

TEST(DecodeTest, NullsClearFieldsAndCustomDecodersSeeTheNode) {
  Skill skill;
  skill.Tools = {"old"};
  std::string seen;
  Record record = skill.Fields();
  record.Custom("meta", [&](const YamlNode& value) -> base::Result<void> {
    seen = std::string(YamlKindName(value));
    return {};
  });
  ASSERT_TRUE(Decode("---\nname: ~\ntools:\nmeta: {a: b}\n---\n", record, true));
  EXPECT_EQ(skill.Name, "");
  EXPECT_TRUE(skill.Tools.empty());
  EXPECT_EQ(seen, "!!map");
}

}  // namespace
}  // namespace quillmar::frontmatter
