// The grant store against every failing file operation and every power cut
// its writes can meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "fileutil/replace_hooks.h"
#include "scopedgrant/grant_store.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::scopedgrant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

Key RuleKey(std::string rule) {
  return Key{.SessionId = "s1",
             .TargetId = "dev-1",
             .WorkspaceRoot = "/srv/work",
             .Scope = "workspace",
             .PermissionRule = std::move(rule)};
}

// Whether the grants file at path holds an unexpired grant for rule; an
// unreadable file fails the test.
bool Has(const std::string& path, const std::string& rule) {
  auto found = Store(path).Match(RuleKey(rule));
  EXPECT_TRUE(found.has_value()) << "grants file unreadable: " << found.error().Message();
  return found && found->has_value();
}

class GrantStoreDurabilityTest : public ::testing::Test {
 protected:
  // A rename that keeps failing is retried with waits; the sweeps do not
  // wait for real.
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  std::string File() const { return dir_.Join("sessions/remote-scoped-grants.json"); }

  // The state before each attempt: "old" stored, "stale" expired, nothing
  // else.
  void Reset() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    Store setup(File(), clock_);
    ASSERT_TRUE(setup.Put(ctx_, Grant{.Key = RuleKey("old")}));
    ASSERT_TRUE(setup.Put(ctx_, Grant{.Key = RuleKey("stale"), .ExpiresAt = clock_.Now() + 1s}));
    clock_.Set(start_ + 1h);
  }

  testing::TempDir dir_;
  const base::WallTime start_ = base::WallTime(std::chrono::seconds(1'800'000'000));
  base::FakeClock clock_{start_};
  base::Context ctx_;
};

TEST_F(GrantStoreDurabilityTest, AFailedChangeIsReportedAndLosesNoGrant) {
  struct Change {
    const char* Name;
    base::Result<void> (*Run)(Store& store, const base::Context& ctx);
    // Rules present after the change succeeded ("stale" counts as present
    // in the file whether or not it has expired).
    std::vector<std::string> After;
    std::vector<std::string> Gone;
  };
  const Change changes[] = {
      {"put",
       [](Store& store, const base::Context& ctx) {
         return store.Put(ctx, Grant{.Key = RuleKey("new")});
       },
       {"old", "new"},
       {}},
      {"delete",
       [](Store& store, const base::Context& ctx) -> base::Result<void> {
         auto deleted = store.Delete(ctx, RuleKey("old"));
         if (!deleted) return base::Fail(deleted.error());
         return {};
       },
       {},
       {"old"}},
      {"cleanup",
       [](Store& store, const base::Context& ctx) -> base::Result<void> {
         auto removed = store.CleanupExpired(ctx);
         if (!removed) return base::Fail(removed.error());
         return {};
       },
       {"old"},
       {"stale"}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Name);
    testing::fsfault::ForEachFault(
        [&] {
          clock_.Set(start_);
          Reset();
        },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          Store store(File(), clock_, ops);
          base::Result<void> changed = change.Run(store, ctx_);
          const std::string text = testing::ReadFile(File());
          if (changed) {
            for (const std::string& rule : change.After) EXPECT_TRUE(Has(File(), rule)) << rule;
            for (const std::string& rule : change.Gone) {
              EXPECT_EQ(text.find("\"" + rule + "\""), std::string::npos) << rule;
            }
          } else {
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << changed.error().Message();
            // Either the old file or the whole new one: never a grant lost
            // that the change did not remove.
            EXPECT_TRUE(Has(File(), "old") || change.Gone == std::vector<std::string>{"old"});
          }
          for (const auto& entry : fs::directory_iterator(fs::path(File()).parent_path())) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "remote-scoped-grants.json" ||
                        name == "remote-scoped-grants.json.lock" ||
                        name.starts_with(".scoped-grants-"))
                << "left behind: " << name;
          }
          ops.Disarm();
          base::Result<void> again = change.Run(store, ctx_);
          EXPECT_TRUE(again) << "next attempt: " << again.error().Message();
          for (const std::string& rule : change.After) EXPECT_TRUE(Has(File(), rule)) << rule;
        });
  }
}

TEST_F(GrantStoreDurabilityTest, EveryAcknowledgedGrantSurvivesAPowerCut) {
  std::vector<std::string> acknowledged;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
        acknowledged.clear();
      },
      [&](PowerCutFileOps& ops) {
        // The sessions folder does not exist yet: the first grant makes it.
        Store store(File(), clock_, ops);
        for (const char* rule : {"first", "second", "third"}) {
          if (store.Put(ctx_, Grant{.Key = RuleKey(rule)})) acknowledged.push_back(rule);
        }
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::string file = after.Join("sessions/remote-scoped-grants.json");
        for (const std::string& rule : acknowledged) {
          EXPECT_TRUE(Has(file, rule)) << "acknowledged grant lost: " << rule;
        }
      });
}

}  // namespace
}  // namespace quillmar::scopedgrant
