#include "ablation/ablation.h"

#include <gtest/gtest.h>

namespace quillmar::ablation {
namespace {

TEST(AblationTest, Parse) {
  struct Case {
    const char* text;
    const char* want_string;
    const char* want_arm;
  } cases[] = {
      {"", "none", "full"},
      {"  NONE ", "none", "full"},
      {" , ,", "none", "full"},
      {"All", "evidence,planner,subagent,retrieval,compaction,full-fold",
       "no-evidence+no-planner+no-subagent+no-retrieval+no-compaction+no-full-fold"},
      {"planner, evidence", "evidence,planner", "no-evidence+no-planner"},
      {"Compaction compaction", "compaction", "no-compaction"},
      {"full-fold\tRETRIEVAL,subagent", "subagent,retrieval,full-fold",
       "no-subagent+no-retrieval+no-full-fold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto set = Parse(c.text);
    ASSERT_TRUE(set) << set.error().Message();
    EXPECT_EQ(set->String(), c.want_string);
    EXPECT_EQ(set->Arm(), c.want_arm);
    EXPECT_EQ(set->Empty(), std::string(c.want_string) == "none");
  }
}

TEST(AblationTest, OffAsksByModule) {
  auto set = Parse("planner,evidence");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->Off(kPlanner));
  EXPECT_TRUE(set->Off("evidence"));
  EXPECT_FALSE(set->Off(kCompaction));
  EXPECT_FALSE(set->Off("Planner")) << "modules are asked for by their canonical name";
  Set none;
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none.Off(kEvidence));
  EXPECT_EQ(none.String(), "none");
}

TEST(AblationTest, UnknownModulesFail) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"cache",
       "unknown ablation module \"cache\" (want evidence, planner, subagent, retrieval, "
       "compaction, full-fold, or none/all)"},
      {"all,evidence",
       "unknown ablation module \"all\" (want evidence, planner, subagent, retrieval, "
       "compaction, full-fold, or none/all)"},
      {"evidence Cache",
       "unknown ablation module \"Cache\" (want evidence, planner, subagent, retrieval, "
       "compaction, full-fold, or none/all)"},
  };
  for (const Case& c : cases) {
    auto set = Parse(c.text);
    ASSERT_FALSE(set) << c.text;
    EXPECT_EQ(set.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace quillmar::ablation
