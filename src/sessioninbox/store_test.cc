// The inbox folder, its transactions, loading and repair, and the views.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/crypto.h"
#include "base/mutex.h"
#include "filelock/file_lock.h"
#include "fileutil/file_ops.h"
#include "sessioninbox/errors.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/inbox_test_support.h"
#include "sessioninbox/manifest.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/fsfault/sweep.h"

namespace quillmar::sessioninbox {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

// A run id that no process holds.
const std::string kGoneRun = "00000000-0000-4000-8000-000000000001";

class StoreTest : public testsupport::InboxTest {
 protected:
  // Writes manifest as the inbox's "manifest.json".
  void WriteManifest(const Manifest& manifest) {
    fs::create_directories(InboxDir());
    std::ofstream(ManifestFile()) << MarshalManifest(manifest).value();
  }

  // Writes a body into "blobs" and answers its size and checksum.
  InboxItemMeta WriteBlob(const std::string& id, const std::string& text,
                          const std::string& state = "queued") {
    PromptEnvelope body = testsupport::Text(text);
    CompleteEnqueueEnvelope(body);  // as an enqueue stores it
    EncodedBlob blob = EncodeEnvelope(body).value();
    fs::create_directories(InboxDir() + "/blobs");
    std::ofstream(InboxDir() + "/blobs/" + id + ".json") << blob.Bytes;
    return InboxItemMeta{.Id = id,
                         .Intent = "followup",
                         .State = state,
                         .ByteSize = blob.Size,
                         .Checksum = blob.Checksum};
  }

  std::vector<std::string> Quarantined() {
    std::vector<std::string> names;
    if (!fs::exists(InboxDir() + "/quarantine")) return names;
    for (const auto& e : fs::directory_iterator(InboxDir() + "/quarantine")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StoreTest, OpeningANewSessionMakesOnlyTheFolderAndTheLock) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  struct stat st {};
  ASSERT_EQ(::stat(InboxDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(InboxDir() + "/transaction.lock"));
  EXPECT_FALSE(fs::exists(ManifestFile()));
  InboxSnapshot view = store->Snapshot();
  EXPECT_EQ(view.SchemaVersion, 2);
  EXPECT_EQ(view.Revision, 0);
  EXPECT_FALSE(view.Paused);
  EXPECT_EQ(view.Capacity.MaxItems, 64);
  EXPECT_EQ(view.Capacity.MaxBytes, 67108864);
  EXPECT_EQ(view.Capacity.MaxItemBytes, 4194304);
  EXPECT_EQ(view.SessionPath, Session());

  Add(*store, "first");
  Manifest on_disk = DecodeManifest(testing::ReadFile(ManifestFile())).value();
  EXPECT_EQ(on_disk.Revision, 1);
  EXPECT_EQ(on_disk.RunId, ProcessRunId());
  ASSERT_EQ(::stat(ManifestFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, ABlankSessionPathIsRefused) {
  for (const char* path : {"", "  "}) {
    auto store = Store::Open(path, Options());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Message(), "sessioninbox: empty session path");
  }
}

TEST_F(StoreTest, AManifestThatCannotBeReadFailsOpenAndStaysPut) {
  struct Case {
    const char* Name;
    std::function<void()> Make;
    std::string Error;
  } cases[] = {
      {"symbolic link",
       [&] {
         fs::create_directories(InboxDir());
         std::ofstream(dir_.Join("elsewhere.json")) << "{}";
         fs::create_symlink(dir_.Join("elsewhere.json"), ManifestFile());
       },
       "sessioninbox: read manifest: refusing non-regular file"},
      {"too large",
       [&] {
         fs::create_directories(InboxDir());
         std::ofstream(ManifestFile()) << std::string(kMaxManifestBytes + 1, ' ');
       },
       "sessioninbox: read manifest: file exceeds 8388608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(InboxDir());
    c.Make();
    auto store = Store::Open(Session(), Options());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Message(), c.Error);
    EXPECT_TRUE(Quarantined().empty());
    EXPECT_TRUE(fs::is_symlink(ManifestFile()) || fs::is_regular_file(ManifestFile()));
  }
}

TEST_F(StoreTest, ACorruptManifestIsQuarantinedAndTheBodiesComeBackUncertain) {
  WriteBlob("b-one", "first prompt");
  WriteBlob("b-two", "  second\nprompt ");
  std::ofstream(InboxDir() + "/blobs/b-bad.json") << "not an envelope";
  std::ofstream(ManifestFile()) << "{ not json";

  auto store = OpenStore();
  ASSERT_TRUE(store);
  InboxSnapshot view = store->CachedSnapshot();
  EXPECT_EQ(testsupport::InboxTest::States(view),
            (std::vector<std::string>{"b-one:uncertain", "b-two:uncertain"}));
  EXPECT_EQ(view.Items[1].Preview, "second prompt");
  EXPECT_EQ(view.Items[0].BlockReason, "salvaged after corrupt manifest");
  EXPECT_TRUE(view.Paused);
  EXPECT_TRUE(view.Recovered);
  EXPECT_EQ(view.RecoveredCount, 2);
  EXPECT_EQ(view.Revision, 1);
  std::vector<std::string> moved = Quarantined();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].starts_with("manifest.json.manifest-corrupt.")) << moved[0];
  EXPECT_EQ(testing::ReadFile(InboxDir() + "/quarantine/" + moved[0]), "{ not json");
  // The unreadable body is swept aside by the next load.
  EXPECT_TRUE(fs::exists(InboxDir() + "/blobs/b-bad.json"));
  base::Result<ItemRead> read = store->ReadItem("b-one");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Envelope.SubmitText, "first prompt");
  EXPECT_FALSE(fs::exists(InboxDir() + "/blobs/b-bad.json"));
}

TEST_F(StoreTest, StrayFilesInBlobsAreMovedAsideAndFoldersStay) {
  auto store = OpenStore();
  std::string kept = Add(*store, "kept");
  std::ofstream(InboxDir() + "/blobs/orphan.json") << "{}";
  std::ofstream(InboxDir() + "/blobs/.atomic-7.tmp") << "half";
  fs::create_directories(InboxDir() + "/blobs/folder");
  store->Snapshot();
  EXPECT_TRUE(fs::exists(InboxDir() + "/blobs/" + kept + ".json"));
  EXPECT_TRUE(fs::exists(InboxDir() + "/blobs/folder"));
  EXPECT_FALSE(fs::exists(InboxDir() + "/blobs/orphan.json"));
  EXPECT_FALSE(fs::exists(InboxDir() + "/blobs/.atomic-7.tmp"));
  std::vector<std::string> moved = Quarantined();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(moved[0].starts_with(".atomic-7.tmp.")) << moved[0];
  EXPECT_TRUE(moved[1].starts_with("orphan.json.")) << moved[1];
}

TEST_F(StoreTest, ANewerSchemaMakesTheInboxReadOnlyAndPaused) {
  Manifest newer;
  newer.SchemaVersion = 3;
  newer.Items.push_back(WriteBlob("n1", "from the future", "someday"));
  newer.Items[0].Intent = "later";
  WriteManifest(newer);
  const std::string before = testing::ReadFile(ManifestFile());

  auto store = OpenStore();
  ASSERT_TRUE(store);
  InboxSnapshot view = store->Snapshot();
  EXPECT_TRUE(view.Readonly);
  EXPECT_TRUE(view.Paused);
  EXPECT_EQ(ErrorOf(store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("x")})),
            kErrReadOnly);
  EXPECT_EQ(ErrorOf(store->SetPaused(false)), kErrReadOnly);
  EXPECT_TRUE(store->ForcePause(true, 1));
  EXPECT_FALSE(store->NextQueued());
  base::Result<ItemRead> read = store->ReadItem("n1");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Envelope.SubmitText, "from the future");
  store->Close();
  EXPECT_TRUE(store->ForcePause(false, 0)) << "read-only answers success even when closed";
  EXPECT_EQ(testing::ReadFile(ManifestFile()), before);
}

TEST_F(StoreTest, AManifestLeftByAGoneRunIsRecoveredOnLoad) {
  Manifest left;
  left.RunId = kGoneRun;
  left.Revision = 4;
  left.Items.push_back(WriteBlob("r1", "was running", "running"));
  left.Items.push_back(WriteBlob("q1", "was queued"));
  WriteManifest(left);

  auto store = OpenStore();
  ASSERT_TRUE(store);
  InboxSnapshot view = store->CachedSnapshot();
  EXPECT_EQ(States(view), (std::vector<std::string>{"r1:uncertain", "q1:queued"}));
  EXPECT_TRUE(view.Paused);
  EXPECT_TRUE(view.Recovered);
  EXPECT_EQ(view.RecoveredCount, 2);
  Manifest on_disk = DecodeManifest(testing::ReadFile(ManifestFile())).value();
  EXPECT_EQ(on_disk.Revision, 5);
  EXPECT_EQ(on_disk.RunId, ProcessRunId());
}

TEST_F(StoreTest, AnEmptyManifestOfAnotherRunIsNotRewritten) {
  Manifest left;
  left.RunId = kGoneRun;
  left.Revision = 2;
  WriteManifest(left);
  const std::string before = testing::ReadFile(ManifestFile());
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->CachedSnapshot().Paused);
  EXPECT_EQ(testing::ReadFile(ManifestFile()), before);
}

TEST_F(StoreTest, ItemsHeldByALiveRunAreNotRecoveredOnLoad) {
  // Another run that still has the inbox open (its presence held) wrote
  // the manifest and holds an item in flight.
  const std::string other = "00000000-0000-4000-8000-0000000000aa";
  fs::create_directories(InboxDir());
  RunPresence presence = RunPresence::Hold(fileutil::SystemFileOps(), InboxDir(), other).value();
  Manifest shared;
  shared.RunId = other;
  shared.Items.push_back(WriteBlob("r1", "its turn", "running"));
  shared.Items[0].RunId = other;
  shared.Items.push_back(WriteBlob("q1", "waiting"));
  WriteManifest(shared);

  auto store = OpenStore();
  ASSERT_TRUE(store);
  InboxSnapshot view = store->Snapshot();
  EXPECT_EQ(States(view), (std::vector<std::string>{"r1:running", "q1:queued"}));
  EXPECT_FALSE(view.Paused);
  // Nor by this run's own recovery of items it does not hold.
  EXPECT_EQ(store->RecoverOrphanedInFlight({}).value(), 0);
  EXPECT_EQ(States(store->Snapshot())[0], "r1:running");

  presence.Release();
  view = store->Snapshot();
  EXPECT_EQ(States(view), (std::vector<std::string>{"r1:uncertain", "q1:queued"}));
  EXPECT_TRUE(view.Paused);
  EXPECT_TRUE(view.Recovered);
}

TEST_F(StoreTest, AnOlderSchemaIsMigratedFromTheStoredBodies) {
  Manifest older;
  older.SchemaVersion = 1;
  older.Items.push_back(WriteBlob("o1", "old prompt"));
  older.Idempotency["key-1"] = "o1";
  WriteManifest(older);
  auto store = OpenStore();
  ASSERT_TRUE(store);
  Manifest on_disk = DecodeManifest(testing::ReadFile(ManifestFile())).value();
  EXPECT_EQ(on_disk.SchemaVersion, 2);
  PromptEnvelope stored = testsupport::Text("old prompt");
  CompleteEnqueueEnvelope(stored);
  EXPECT_EQ(on_disk.IdempotencyHashes.at("key-1"), IdempotencyRequestHash(stored).value());

  // The migrated key replays for the same request.
  base::Result<InboxReceipt> again = store->Enqueue(
      EnqueueRequest{.Envelope = testsupport::Text("old prompt"), .Idempotency = "key-1"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ItemId, "o1");
}

TEST_F(StoreTest, AMigrationWhoseBodyDoesNotMatchFailsOpen) {
  Manifest older;
  older.SchemaVersion = 1;
  older.Items.push_back(WriteBlob("o1", "old prompt"));
  older.Items[0].Checksum = std::string(64, '0');
  older.Idempotency["key-1"] = "o1";
  WriteManifest(older);
  auto store = Store::Open(Session(), Options());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(),
            "sessioninbox: migrate idempotency body: sessioninbox: blob checksum mismatch");
}

TEST_F(StoreTest, ABusyLockRefusesFreshSnapshotsAndDelaysOthers) {
  auto store = OpenStore();
  std::string id = Add(*store, "queued");
  base::Result<filelock::Lock> held =
      filelock::Acquire(base::Background(), InboxDir() + "/transaction.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(ErrorOf(store->TryFreshSnapshot()), kErrSnapshotBusy);
  InboxSnapshot view = store->Snapshot();  // waits for the lock, then the cache
  EXPECT_EQ(view.Items.size(), 1u);
  base::Result<void> claimed = store->ClaimItem(id);
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(claimed.error().Message().starts_with("sessioninbox: acquire disk lock: "))
      << claimed.error().Message();
  EXPECT_EQ(store->NextQueued().value_or(InboxItemMeta{}).Id, id) << "answers from the cache";
  held->Release();
  EXPECT_TRUE(store->ClaimItem(id));
}

TEST_F(StoreTest, FreshSnapshotsReadTheDiskOnly) {
  auto store = OpenStore();
  Add(*store, "one");
  base::Result<InboxSnapshot> fresh = store->TryFreshSnapshot();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Revision, 1);

  fs::remove(ManifestFile());
  fresh = store->TryFreshSnapshot();
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->Items.size(), 1u) << "the cached view";

  fs::remove_all(InboxDir());
  fresh = store->TryFreshSnapshot();
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().Message().starts_with("sessioninbox: validate inbox directory: "))
      << fresh.error().Message();
}

TEST_F(StoreTest, AClosedStoreRefusesChangesButStillAnswersViews) {
  auto store = OpenStore();
  std::string id = Add(*store, "before close");
  store->Close();
  EXPECT_EQ(ErrorOf(store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("x")})),
            kErrInboxClosed);
  EXPECT_EQ(ErrorOf(store->Rebind(dir_.Join("s2.jsonl"))), kErrInboxClosed);
  EXPECT_EQ(ErrorOf(store->ClaimItem(id)), kErrInboxClosed);
  EXPECT_EQ(ErrorOf(store->TryFreshSnapshot()), kErrInboxClosed);
  EXPECT_EQ(store->Snapshot().Items.size(), 1u);
  EXPECT_EQ(store->CachedSnapshot().Items.size(), 1u);
}

TEST_F(StoreTest, RebindMovesToAnotherSessionsInbox) {
  auto store = OpenStore();
  Add(*store, "in s1");
  EXPECT_EQ(store->Rebind("  ").error().Message(), "sessioninbox: empty session path");
  EXPECT_EQ(store->SessionPath(), Session());
  ASSERT_TRUE(store->Rebind(dir_.Join("s2.jsonl")));
  EXPECT_EQ(store->Dir(), dir_.Join("s2.inbox"));
  EXPECT_TRUE(store->Snapshot().Items.empty());
  EXPECT_TRUE(fs::exists(dir_.Join("s2.inbox/transaction.lock")));
}

TEST_F(StoreTest, RemoveDirDeletesTheInboxAndToleratesNone) {
  {
    auto store = OpenStore();
    Add(*store, "gone soon");
  }
  EXPECT_TRUE(Store::RemoveDir(Session()));
  EXPECT_FALSE(fs::exists(InboxDir()));
  EXPECT_TRUE(Store::RemoveDir(Session()));
  EXPECT_TRUE(Store::RemoveDir(""));
}

// The removal goes through the file-operation seam: every failing step is
// reported, a later attempt finishes it, and the inbox's removal is flushed
// into the session's folder last.
TEST_F(StoreTest, RemoveDirReportsEveryFailureAndFlushesTheRemoval) {
  auto fill = [&] {
    if (fs::exists(InboxDir())) fs::remove_all(InboxDir());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    Add(*store, "first");
    Add(*store, "second");
  };
  fill();
  testing::fsfault::FaultyFileOps clean;
  ASSERT_TRUE(Store::RemoveDir(Session(), clean));
  EXPECT_FALSE(fs::exists(InboxDir()));
  const std::vector<testing::fsfault::FileOpRecord> log = clean.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Kind, testing::fsfault::FileOpKind::kFsync);
  EXPECT_EQ(log.back().Target, fs::canonical(dir_.Path()).string());
  EXPECT_TRUE(std::ranges::any_of(log, [&](const testing::fsfault::FileOpRecord& op) {
    return op.Kind == testing::fsfault::FileOpKind::kRmdir && op.Target == InboxDir();
  }));

  testing::fsfault::ForEachFault(
      fill, [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> removed = Store::RemoveDir(Session(), ops);
        if (!removed) EXPECT_TRUE(ops.Fired()) << removed.error().Message();
        if (ops.Fired() && ops.Armed()->Type != testing::fsfault::FaultType::kEintr) {
          EXPECT_FALSE(removed) << "a failed step was not reported";
        }
        ops.Disarm();
        ASSERT_TRUE(Store::RemoveDir(Session(), ops));
        EXPECT_FALSE(fs::exists(InboxDir()));
      });
}

// A file system without unnamed temporary files (O_TMPFILE refused with
// EOPNOTSUPP) gets named ones instead: every change still lands, and no
// temporary file is left behind.
TEST_F(StoreTest, WithoutUnnamedTemporaryFilesChangesUseNamedOnes) {
  struct NoTmpFile : fileutil::ForwardingFileOps {
    int Open(const std::string& path, int flags, mode_t mode) override {
      if ((flags & O_TMPFILE) == O_TMPFILE) {
        ++Refused;
        errno = EOPNOTSUPP;
        return -1;
      }
      return ForwardingFileOps::Open(path, flags, mode);
    }
    std::atomic<int> Refused{0};
  };
  NoTmpFile ops;
  StoreOptions options = Options();
  options.Ops = &ops;
  base::Result<std::unique_ptr<Store>> store = Store::Open(Session(), options);
  ASSERT_TRUE(store) << store.error().Message();
  const std::string first = Add(**store, "first", "followup", "k1");
  const std::string second = Add(**store, "second");
  ASSERT_TRUE((*store)->UpdateItem(second, testsupport::Text("second, edited")));
  EXPECT_GT(ops.Refused.load(), 0) << "the store never asked for an unnamed file";

  auto reopened = OpenStore();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(States(reopened->Snapshot()),
            (std::vector<std::string>{first + ":queued", second + ":queued"}));
  auto read = reopened->ReadItem(second);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Envelope.SubmitText, "second, edited");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(InboxDir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".tmp")) << "left behind: " << entry.path();
  }
}

TEST_F(StoreTest, BodiesAreCheckedAgainstTheirChecksum) {
  auto store = OpenStore();
  std::string id = Add(*store, "original");
  std::ofstream(InboxDir() + "/blobs/" + id + ".json")
      << MarshalEnvelope(testsupport::Text("tampered")).value();
  base::Result<ItemRead> read = store->ReadItem(id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "sessioninbox: blob checksum mismatch");
  const auto* body_error = base::As<ItemBodyError>(read.error());
  ASSERT_NE(body_error, nullptr);
  EXPECT_EQ(body_error->Item().Id, id);

  // An item without a checksum is read unchecked.
  Manifest manifest = DecodeManifest(testing::ReadFile(ManifestFile())).value();
  manifest.Items[0].Checksum.clear();
  WriteManifest(manifest);
  read = store->ReadItem(id);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Envelope.SubmitText, "tampered");
}

TEST_F(StoreTest, ListenersSeeEveryCommittedChange) {
  auto store = OpenStore();
  base::Mutex mu;
  std::vector<std::int64_t> revisions;
  store->OnChange([&](const InboxSnapshot& view) {
    base::MutexLock guard(mu);
    revisions.push_back(view.Revision);
  });
  std::string id = Add(*store, "one", "followup", "k1");
  ASSERT_TRUE(store->Enqueue(
      EnqueueRequest{.Envelope = testsupport::Text("one"), .Idempotency = "k1"}));  // a replay
  ASSERT_TRUE(store->ClaimItem(id));
  EXPECT_FALSE(store->ClaimItem(id));
  ASSERT_TRUE(store->AckDequeue(id));
  ASSERT_TRUE(testing::Eventually([&] {
    base::MutexLock guard(mu);
    return revisions.size() == 3;
  }));
  store.reset();  // joins the notifications
  std::sort(revisions.begin(), revisions.end());
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quillmar::sessioninbox
