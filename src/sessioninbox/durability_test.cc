// The inbox against every failing file operation and every power cut its
// commits can meet: a failure is reported and loses nothing, a change it
// reported done survives, and nothing half written is ever listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fileutil/replace_hooks.h"
#include "sessioninbox/inbox_test_support.h"
#include "store/sidecar_names.h"
#include "testing/fsfault/sweep.h"

namespace quillmar::sessioninbox {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

// Every item of the inbox at session with its body; fails the test when a
// listed item cannot be read or the inbox cannot be opened.
std::map<std::string, std::string> Bodies(const std::string& session) {
  std::map<std::string, std::string> bodies;
  base::Result<std::unique_ptr<Store>> store = Store::Open(session);
  EXPECT_TRUE(store) << "inbox does not open: " << store.error().Message();
  if (!store) return bodies;
  for (const InboxItemMeta& item : (*store)->Snapshot().Items) {
    base::Result<ItemRead> read = (*store)->ReadItem(item.Id);
    EXPECT_TRUE(read) << "listed but unreadable: " << item.Id << ": " << read.error().Message();
    bodies[item.Id] = read ? read->Envelope.SubmitText : "(unreadable)";
  }
  return bodies;
}

class DurabilityTest : public testsupport::InboxTest {
 protected:
  // A rename that keeps failing is retried with waits; the sweeps do not
  // wait for real.
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  // Before each attempt: "old" queued under a key, "held" claimed.
  void Reset() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    old_ = Add(*store, "old", "followup", "old-key");
    held_ = Add(*store, "held");
    ASSERT_TRUE(store->ClaimItem(held_));
  }

  std::string old_;
  std::string held_;
};

TEST_F(DurabilityTest, AFailedChangeIsReportedAndLosesNothing) {
  struct Change {
    const char* Name;
    // old and held are the ids of the items Reset made.
    std::function<base::Result<void>(Store& store, const std::string& old, const std::string& held)>
        Run;
    // The bodies after the change took effect, by the test's item ids
    // ("new" for an item it made).
    std::map<std::string, std::string> After;
  };
  const Change changes[] = {
      {"enqueue",
       [](Store& store, const std::string&, const std::string&) -> base::Result<void> {
         auto done = store.Enqueue(EnqueueRequest{.Envelope = testsupport::Text("new")});
         if (!done) return base::Fail(done.error());
         return {};
       },
       {{"old", "old"}, {"held", "held"}, {"new", "new"}}},
      {"update",
       [](Store& store, const std::string& old, const std::string&) -> base::Result<void> {
         auto done = store.UpdateItem(old, testsupport::Text("edited"));
         if (!done) return base::Fail(done.error());
         return {};
       },
       {{"old", "edited"}, {"held", "held"}}},
      {"acknowledge",
       [](Store& store, const std::string&, const std::string& held) {
         return store.AckDequeue(held);
       },
       {{"old", "old"}}},
      {"delete",
       [](Store& store, const std::string& old, const std::string&) {
         return store.DeleteItem(old);
       },
       {{"held", "held"}}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Name);
    // The bodies before and after, by item id.
    auto expect = [&](bool after) {
      std::map<std::string, std::string> want;
      if (after) {
        for (const auto& [name, body] : change.After) {
          if (name == "old") want[old_] = body;
          if (name == "held") want[held_] = body;
        }
      } else {
        want = {{old_, "old"}, {held_, "held"}};
      }
      return want;
    };
    auto without_new = [&](std::map<std::string, std::string> bodies) {
      std::erase_if(bodies, [&](const auto& e) { return e.first != old_ && e.first != held_; });
      return bodies;
    };
    testing::fsfault::ForEachFault(
        [&] { Reset(); },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          StoreOptions options = Options();
          options.Ops = &ops;
          base::Result<std::unique_ptr<Store>> store = Store::Open(Session(), options);
          base::Result<void> changed = store ? change.Run(**store, old_, held_)
                                             : base::Result<void>(base::Fail(store.error()));
          std::map<std::string, std::string> bodies = Bodies(Session());
          if (changed) {
            EXPECT_EQ(without_new(bodies), expect(true));
            if (change.After.contains("new")) EXPECT_EQ(bodies.size(), 3u);
          } else {
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << changed.error().Message();
            // Either nothing happened or all of it did (a flush that failed
            // after the new manifest was in place); never anything between.
            std::map<std::string, std::string> now = without_new(bodies);
            EXPECT_TRUE(now == expect(false) || now == expect(true)) << "a partial change";
            EXPECT_LE(bodies.size(), now.size() + 1);
          }
          ops.Disarm();
          if (!store) return;
          // The store goes on working once the disk does.
          EXPECT_TRUE((*store)->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("later")}));
        });
  }
}

TEST_F(DurabilityTest, EverythingAcknowledgedSurvivesAPowerCut) {
  std::map<std::string, std::string> acknowledged;  // id -> body, "" once removed
  std::string leaving;  // an item whose removal had begun when the power went
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
        acknowledged.clear();
        leaving.clear();
      },
      [&](PowerCutFileOps& ops) {
        StoreOptions options = Options();
        options.Ops = &ops;
        base::Result<std::unique_ptr<Store>> opened = Store::Open(Session(), options);
        if (!opened) return;
        Store& store = **opened;
        std::string first;
        for (const char* text : {"first", "second"}) {
          auto receipt = store.Enqueue(EnqueueRequest{.Envelope = testsupport::Text(text),
                                                      .Idempotency = std::string(text) + "-key"});
          if (!receipt) return;
          acknowledged[receipt->ItemId] = text;
          if (first.empty()) first = receipt->ItemId;
        }
        leaving = first;
        if (!store.ClaimItem(first) || !store.AckDequeue(first)) return;
        leaving.clear();
        acknowledged[first] = "";
        for (auto& [id, body] : acknowledged) {
          if (body == "second" && store.UpdateItem(id, testsupport::Text("second, edited"))) {
            body = "second, edited";
          }
        }
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        std::map<std::string, std::string> bodies = Bodies(after.Join("s1.jsonl"));
        for (const auto& [id, body] : acknowledged) {
          if (id == leaving) {
            EXPECT_TRUE(!bodies.contains(id) || bodies[id] == body) << bodies[id];
          } else if (body.empty()) {
            EXPECT_FALSE(bodies.contains(id)) << "acknowledged removal undone: " << id;
          } else if (body == "second") {
            // An edit cut short leaves the old body or the new one.
            EXPECT_TRUE(bodies[id] == "second" || bodies[id] == "second, edited") << bodies[id];
          } else {
            EXPECT_EQ(bodies[id], body) << "acknowledged item lost: " << id;
          }
        }
        // The manifest came through whole: the store needs no recovery, and
        // its idempotency keys still answer a repeated request.
        base::Result<std::unique_ptr<Store>> reopened = Store::Open(after.Join("s1.jsonl"));
        ASSERT_TRUE(reopened) << reopened.error().Message();
        EXPECT_FALSE((*reopened)->Snapshot().Recovered);
        for (const auto& [id, body] : acknowledged) {
          if (body != "second" && body != "second, edited") continue;
          auto again = (*reopened)->Enqueue(
              EnqueueRequest{.Envelope = testsupport::Text("second"), .Idempotency = "second-key"});
          ASSERT_TRUE(again) << again.error().Message();
          EXPECT_TRUE(again->Idempotent);
          EXPECT_EQ(again->ItemId, id) << "a keyed enqueue no longer replays";
        }
      });
}

// A damaged manifest is linked into the quarantine before its repair
// replaces it, and the link is made durable first: no power cut leaves the
// repaired manifest without the damaged one it was made from.
TEST_F(DurabilityTest, TheQuarantinedManifestOutlivesItsRepair) {
  const std::string damaged = "{\"schema_version\": 1, \"items\": [ damaged";
  const std::string inbox = store::SessionInboxDir(Session());
  const std::string manifest_rel =
      fs::relative(fs::path(inbox) / "manifest.json", dir_.Path()).string();
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
        fs::create_directories(inbox);
        fs::permissions(inbox, fs::perms::owner_all, fs::perm_options::replace);
        dir_.WriteFile(manifest_rel, damaged);
      },
      [&](PowerCutFileOps& ops) {
        StoreOptions options = Options();
        options.Ops = &ops;
        (void)Store::Open(Session(), options);
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        auto manifest = tree.Files.find(manifest_rel);
        if (manifest == tree.Files.end() || manifest->second == damaged) return;
        bool kept = false;
        for (const auto& [path, content] : tree.Files) {
          kept = kept || (path.find("/quarantine/") != std::string::npos && content == damaged);
        }
        EXPECT_TRUE(kept) << "the repaired manifest survived, the damaged one did not";
      });
}

}  // namespace
}  // namespace quillmar::sessioninbox
