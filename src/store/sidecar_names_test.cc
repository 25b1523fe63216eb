#include "store/sidecar_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quillmar::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SidecarNamesTest, NamesDeriveFromTheTranscriptBase) {
  struct Case {
    const char* Transcript;
    const char* Base;
  } cases[] = {
      {"/s/a.jsonl", "/s/a"},
      {"/s/a", "/s/a"},
      {"  /s/a.jsonl\t", "/s/a"},
      {"/s/a.backup.jsonl", "/s/a.backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Transcript);
    std::string base = c.Base;
    EXPECT_EQ(SessionRecoveryState(c.Transcript), base + ".recovery.json");
    EXPECT_EQ(SessionContext(c.Transcript), base + ".context.json");
    EXPECT_EQ(SessionPinnedContext(c.Transcript), base + ".pinned-context.json");
    EXPECT_EQ(SessionJobsDir(c.Transcript), base + ".jobs");
    EXPECT_EQ(SessionInboxDir(c.Transcript), base + ".inbox");
    EXPECT_EQ(SessionCleanupPending(c.Transcript), base + ".cleanup-pending.json");
    EXPECT_EQ(SessionEventLog(c.Transcript), base + ".events.jsonl");
    EXPECT_EQ(SessionCheckpointDir(c.Transcript), base + ".ckpt");
  }
  for (const char* blank : {"", "   "}) {
    EXPECT_EQ(SessionRecoveryState(blank), "");
    EXPECT_EQ(SessionJobsDir(blank), "");
    EXPECT_THAT(SessionSidecarFiles(blank), IsEmpty());
  }
}

TEST(SidecarNamesTest, SidecarFilesInOrder) {
  EXPECT_THAT(SessionSidecarFiles(" d/a.jsonl "),
              ElementsAre("d/a.jsonl.meta", "d/a.goal-state.json", "d/a.events.jsonl",
                          "d/a.events.jsonl.damaged", "d/a.turns.jsonl", "d/a.turns.jsonl.damaged",
                          "d/a.event-index.json", "d/a.display-index.json", "d/a.conflicts.jsonl",
                          "d/a.recovery.json", "d/a.context.json", "d/a.pinned-context.json"));
  auto bare = SessionSidecarFiles("d/a");
  ASSERT_EQ(bare.size(), 12u);
  EXPECT_EQ(bare[0], "d/a.meta");
  EXPECT_EQ(bare[9], "d/a.recovery.json");
}

TEST(SidecarNamesTest, TranscriptNames) {
  struct Case {
    const char* Name;
    bool Want;
  } cases[] = {
      {"x.jsonl", true},           {"x.backup.jsonl", true},  {" x.jsonl ", true},
      {"x.turns.jsonl", false},    {"x.events.jsonl", false}, {"x.conflicts.jsonl", false},
      {"x.guardian.jsonl", false}, {"x.json", false},         {"x.jsonl.meta", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSessionTranscriptName(c.Name), c.Want) << c.Name;
}

TEST(RemoteWorkspaceSlugTest, Table) {
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {
      // FNV-1a 64 of "" is cbf29ce484222325.
      {"/", "root-cbf29ce484222325"},           {"", "root-cbf29ce484222325"},
      {"/srv/app", "srv-app-148a99b954e2c46f"}, {"/srv/app/", "srv-app-148a99b954e2c46f"},
      {"C:/work", "C--work-5ab7049d9bce0130"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoteWorkspaceSlug(c.Path), c.Want) << c.Path;

  std::string app = RemoteWorkspaceSlug("/srv/app");
  std::string doubled = RemoteWorkspaceSlug("/srv/app//");
  EXPECT_NE(doubled, app) << "only one trailing slash is dropped";
  EXPECT_TRUE(doubled.starts_with("srv-app-"));
}

TEST(RemoteWorkspaceSlugTest, LongNamesAreCutAtCharacterBoundaries) {
  // The slugged name of "/" + 300 x "a" is 300 bytes.
  std::string long_path = "/" + std::string(300, 'a');
  std::string slug = RemoteWorkspaceSlug(long_path);
  ASSERT_EQ(slug.size(), 180u + 17u);
  EXPECT_EQ(slug.substr(0, 163), std::string(163, 'a'));
  EXPECT_EQ(slug[163], '-');
  EXPECT_EQ(slug.substr(164, 16), "ee7717eba7a17e21") << "the hash of the name itself";
  EXPECT_NE(slug.substr(181), "ee7717eba7a17e21");

  // A two-byte character across byte 163 is left out whole.
  std::string accented = "/" + std::string(162, 'b') + "é" + std::string(200, 'c');
  std::string cut = RemoteWorkspaceSlug(accented);
  EXPECT_EQ(cut.substr(0, 163), std::string(162, 'b') + "-");
  EXPECT_EQ(cut.size(), 179u + 17u);
}

}  // namespace
}  // namespace quillmar::store
