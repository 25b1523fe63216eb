// The sub-agent runs of a session: found by the parent named in their
// record, and deleted with their sidecars without touching other parents'
// runs or files that only look like runs.
#include "session/recovery/subagent_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(SubagentRefTest, RefsAreSaPrefixedWordsOnly) {
  struct Case {
    const char* Ref;
    bool Valid;
  } cases[] = {{"sa_1", true},    {"sa_A-b_9", true}, {"sa_", true},   {"sb_1", false},
               {"sa_a.b", false}, {"sa_a/b", false},  {"sa_é", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsSubagentRef(c.Ref), c.Valid) << c.Ref;
}

class SubagentRunsTest : public ::testing::Test {
 protected:
  void Run(const std::string& ref, const std::string& record) {
    dir_.WriteFile("subagents/" + ref + ".meta.json", record);
    dir_.WriteFile("subagents/" + ref + ".jsonl", "{}\n");
    dir_.WriteFile("subagents/" + ref + ".events.jsonl", "{}\n");
    dir_.WriteFile("subagents/" + ref + ".jsonl.meta", "{}\n");
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_.Join("subagents/" + name)); }

  testing::TempDir dir_;
};

TEST_F(SubagentRunsTest, RunsAreFoundAndDeletedByTheirParentOnly) {
  Run("sa_mine", R"({"parentSession":"chat"})");
  Run("sa_padded", R"({"parentSession":"  chat "})");
  Run("sa_other", R"({"parentSession":"chat2"})");
  Run("sa_broken", "{not json");
  Run("not_a_run", R"({"parentSession":"chat"})");

  base::Result<std::vector<SubagentArtifact>> runs =
      ListSubagentsByParent(dir_.Path().string(), " chat ");
  ASSERT_TRUE(runs.has_value()) << ErrorOf(runs).Message();
  std::vector<std::string> refs;
  for (const SubagentArtifact& run : *runs) refs.push_back(run.Ref);
  EXPECT_THAT(refs, UnorderedElementsAre("sa_mine", "sa_padded"));

  ASSERT_TRUE(DeleteSubagentsByParent(dir_.Path().string(), "chat").has_value());
  for (const char* ref : {"sa_mine", "sa_padded"}) {
    for (const char* suffix : {".meta.json", ".jsonl", ".events.jsonl", ".jsonl.meta"}) {
      EXPECT_FALSE(Exists(std::string(ref) + suffix)) << ref << suffix;
    }
  }
  for (const char* ref : {"sa_other", "sa_broken", "not_a_run"}) {
    for (const char* suffix : {".meta.json", ".jsonl", ".events.jsonl", ".jsonl.meta"}) {
      EXPECT_TRUE(Exists(std::string(ref) + suffix)) << ref << suffix;
    }
  }
}

TEST_F(SubagentRunsTest, NothingToFindIsNoError) {
  for (auto [folder, parent] : {std::pair{dir_.Path().string(), std::string("chat")},
                                {dir_.Path().string(), std::string(" ")},
                                {std::string(""), std::string("chat")}}) {
    base::Result<std::vector<SubagentArtifact>> runs = ListSubagentsByParent(folder, parent);
    ASSERT_TRUE(runs.has_value()) << ErrorOf(runs).Message();
    EXPECT_THAT(*runs, IsEmpty());
    EXPECT_TRUE(DeleteSubagentsByParent(folder, parent).has_value());
  }
}

}  // namespace
}  // namespace quillmar::session::recovery
