#include "agentpreset/preset.h"

#include <gtest/gtest.h>

#include "testing/error_of.h"

namespace quillmar::agentpreset {
namespace {

TEST(NormalizeTest, FoldsEveryAcceptedWord) {
  struct Case {
    std::string_view Word;
    std::string_view Want;
  };
  const Case cases[] = {
      {"", "standard"},         {"   ", "standard"},     {"standard", "standard"},
      {"balanced", "standard"}, {"normal", "standard"},  {"light", "standard"},
      {"lite", "standard"},     {"low", "standard"},     {"eco", "standard"},
      {"economy", "standard"},  {"save", "standard"},    {"saving", "standard"},
      {"minimal", "standard"},  {"full", "standard"},    {"delivery", "delivery"},
      {"deliver", "delivery"},  {"quality", "delivery"}, {"  Delivery\t", "delivery"},
      {"QUALITY", "delivery"},  {"Light", "standard"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = Normalize(c.Word);
    ASSERT_TRUE(got) << "word \"" << c.Word << "\": " << testing::ErrorOf(got).Message();
    EXPECT_EQ(*got, c.Want) << "word \"" << c.Word << "\"";
  }
}

TEST(NormalizeTest, RejectsOtherWordsQuotingThemAsGiven) {
  struct Case {
    std::string_view Word;
    std::string_view Message;
  };
  const Case cases[] = {
      {"strict",
       R"(unknown role setting "strict" (accepted: standard, delivery; legacy light folds to standard))"},
      {" Turbo ",
       R"(unknown role setting " Turbo " (accepted: standard, delivery; legacy light folds to standard))"},
      {"say \"hi\"\n",
       R"(unknown role setting "say \"hi\"\n" (accepted: standard, delivery; legacy light folds to standard))"},
      // A near miss is still a miss: no prefix or plural matching.
      {"deliveries",
       R"(unknown role setting "deliveries" (accepted: standard, delivery; legacy light folds to standard))"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = Normalize(c.Word);
    ASSERT_FALSE(got) << "word \"" << c.Word << "\" gave " << *got;
    EXPECT_EQ(testing::ErrorOf(got).Message(), c.Message);
  }
}

}  // namespace
}  // namespace quillmar::agentpreset
