#include "ablation/ablation.h"

#include <gtest/gtest.h>

namespace quillmar::ablation {
namespace {

TEST(AblationTest, Parse) {
  struct Case {
    const char* Text;
    const char* WantString;
    const char* WantArm;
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
    SCOPED_TRACE(c.Text);
    auto set = Parse(c.Text);
    ASSERT_TRUE(set) << set.error().Message();
    EXPECT_EQ(set->String(), c.WantString);
    EXPECT_EQ(set->Arm(), c.WantArm);
    EXPECT_EQ(set->Empty(), std::string(c.WantString) == "none");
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
    const char* Text;
    const char* Want;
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
    auto set = Parse(c.Text);
    ASSERT_FALSE(set) << c.Text;
    EXPECT_EQ(set.error().Message(), c.Want);
  }
}

}  // namespace
}  // namespace quillmar::ablation
