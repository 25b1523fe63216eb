// The session lease against this process's own tasks, and against other
// instances of the program (real processes started from this test binary,
// each with a writer id of its own and a clock the test sets).
#include "session/lease/session_lease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/time_format.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "fileutil/replace_hooks.h"
#include "pathidentity/canonical_path.h"
#include "session/lease/lease_peer_test_util.h"
#include "session/lease/session_write_authority.h"
#include "session/lease/session_writer.h"
#include "session/lease/writer_id.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/fsfault/sweep.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

namespace quillmar::session::lease {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;
using testutil::HolderNamed;
using testutil::kLeasePeerEnv;

void WriteAt(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

[[maybe_unused]] ::testing::Environment* const kLeasePeerEnvironment =
    ::testing::AddGlobalTestEnvironment(new testutil::LeasePeerEnvironment);

class Instance : public testing::PeerProcess {
 public:
  Instance() : PeerProcess("session-lease-peer", kLeasePeerEnv, "1") {}
  std::string WriterId() { return Ask("whoami"); }
  void SetClock(base::WallTime t) {
    ASSERT_EQ(
        Ask("clock " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count())),
        "set");
  }
};

class SessionLeaseTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("2026-01-01T00-00-00.5-chat.jsonl"); }
  std::string Canon() const { return pathidentity::Canonical(Transcript()); }
  std::string LeaseFile() const { return Canon() + ".lease.lock"; }

  testing::TempDir dir_;
  base::FakeClock clock_{base::WallTime(std::chrono::seconds(1'800'000'000))};
};

// ---- the owner record -----------------------------------------------------------

TEST(SessionLeaseInfoTest, IsWrittenWithItsKeysInOrderAndOmitsEmptyHandoffFields) {
  SessionLeaseInfo info{
      .SessionPath = "/s/a<b>.jsonl",
      .WriterId = "host-1-00ff",
      .Pid = 42,
      .Hostname = "",
      .AcquiredAt = base::WallTime(std::chrono::seconds(1'800'000'000) + 1500ms),
  };
  EXPECT_EQ(*EncodeSessionLeaseInfo(info),
            "{\n  \"session_path\": \"/s/a\\u003cb\\u003e.jsonl\",\n"
            "  \"writer_id\": \"host-1-00ff\",\n  \"pid\": 42,\n"
            "  \"acquired_at\": \"2027-01-15T08:00:01.5Z\"\n}\n");

  info.Hostname = "box";
  info.HandoffTo = "next";
  info.HandoffId = "g7";
  info.HandoffExpiresAt = info.AcquiredAt + 30s;
  const std::string text = *EncodeSessionLeaseInfo(info);
  EXPECT_NE(text.find("\"pid\": 42,\n  \"hostname\": \"box\",\n  \"acquired_at\""),
            std::string::npos);
  EXPECT_NE(text.find("\"handoff_to\": \"next\",\n  \"handoff_id\": \"g7\",\n"
                      "  \"handoff_expires_at\": \"2027-01-15T08:00:31.5Z\"\n}"),
            std::string::npos)
      << text;
  base::Result<SessionLeaseInfo> back = DecodeSessionLeaseInfo(text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->HandoffExpiresAt, info.HandoffExpiresAt);
  EXPECT_EQ(back->Hostname, "box");
  EXPECT_EQ(back->AcquiredAt, info.AcquiredAt);

  info.HandoffExpiresAt = base::kZeroTime;
  EXPECT_EQ(EncodeSessionLeaseInfo(info)->find("handoff_expires_at"), std::string::npos);
}

TEST(SessionLeaseInfoTest, BlankOrMalformedRecordsAreCorrupt) {
  for (const char* text : {"", "  \n", "{", "[1]", "{\"pid\": \"x\"}"}) {
    base::Result<SessionLeaseInfo> info = DecodeSessionLeaseInfo(text);
    ASSERT_FALSE(info.has_value()) << text;
    EXPECT_TRUE(base::Is(info.error(), kErrSessionLeaseInfoCorrupt)) << text;
  }
  base::Result<SessionLeaseInfo> sparse = DecodeSessionLeaseInfo("{\"pid\":7,\"other\":1}");
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->Pid, 7);
  EXPECT_FALSE(sparse->HandoffExpiresAt.has_value());
}

TEST(SessionLeaseErrorTest, NamesTheHolderWhenItIsKnown) {
  SessionLeaseInfo info{.WriterId = "w-1"};
  const base::Error named = base::Make<SessionLeaseError>("/s/a.jsonl", info);
  EXPECT_EQ(named.Message(), "session lease held by another runtime: /s/a.jsonl is held by w-1");
  EXPECT_TRUE(base::Is(named, kErrSessionLeaseHeld));
  EXPECT_EQ(base::Make<SessionLeaseError>("/s/a.jsonl", std::nullopt).Message(),
            "session lease held by another runtime: /s/a.jsonl");
  EXPECT_EQ(base::Make<SessionLeaseError>("/s/a.jsonl", SessionLeaseInfo{}).Message(),
            "session lease held by another runtime: /s/a.jsonl");
}

// ---- one process ----------------------------------------------------------------

TEST_F(SessionLeaseTest, PublishesItsOwnerAndRefusesASecondLeaseOfThisProcess) {
  base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(Transcript(), clock_);
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  EXPECT_EQ((*lease)->Path(), Canon());
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  EXPECT_TRUE(SessionLeaseHeldLocally(Transcript()));
  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(Transcript()));

  base::Result<SessionLeaseInfo> info = LoadSessionLeaseInfo(Transcript());
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->SessionPath, Canon());
  EXPECT_EQ(info->WriterId, ProcessWriterId());
  EXPECT_EQ(info->Pid, ::getpid());
  EXPECT_EQ(info->AcquiredAt, clock_.Now());
  EXPECT_EQ(testing::ReadFile(LeaseFile()).substr(0, 2), " {");

  // Even though the lock belongs to this very process.
  base::Result<std::shared_ptr<SessionLease>> again = TryAcquireSessionLease(Transcript(), clock_);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), kErrSessionLeaseHeld));
  EXPECT_EQ(HolderNamed(again.error()), ProcessWriterId());

  base::Result<SessionLeaseInspection> seen = InspectSessionLease(Transcript());
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->Held);

  // A save lock file left from a save goes with the lease.
  ASSERT_TRUE(TryLockSessionFile(Transcript()).has_value());
  ASSERT_TRUE(std::filesystem::exists(Transcript() + ".lock"));
  (*lease)->Release();
  EXPECT_FALSE(std::filesystem::exists(LeaseFile()));
  EXPECT_FALSE(std::filesystem::exists(Transcript() + ".lock"));
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  EXPECT_FALSE(SessionLeaseHeldLocally(Transcript()));
  EXPECT_TRUE(base::Is(ErrorOf(LoadSessionLeaseInfo(Transcript())), base::kErrNotExist));

  (*lease)->Release();  // a second release does nothing
  EXPECT_EQ(ErrorOf((*lease)->ReleaseForHandoff("w", "g")), kErrSessionLeaseHeld);
  EXPECT_TRUE(TryAcquireSessionLease(Transcript(), clock_).has_value());
}

TEST_F(SessionLeaseTest, BlankPathsAndTargetsAreRefused) {
  EXPECT_EQ(ErrorOf(TryAcquireSessionLease("  ")), kErrEmptySessionPath);
  EXPECT_EQ(ErrorOf(TryAcquireSessionLeaseWithHandoff("", "a", "b")), kErrEmptySessionPath);
  EXPECT_EQ(ErrorOf(InspectSessionLease(" ")), kErrEmptySessionPath);
  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(""));
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(""));

  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  EXPECT_EQ(ErrorOf(lease->ReleaseForHandoff(" ", "g")), kErrSessionHandoffTargetRequired);
  EXPECT_EQ(ErrorOf(lease->ReleaseForHandoff("w", "")), kErrSessionHandoffTargetRequired);
  EXPECT_FALSE(lease->Released());
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
}

TEST_F(SessionLeaseTest, AHandoffReservesTheLeaseForItsSuccessorForThirtySeconds) {
  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  // This process names itself as the successor: the reservation still keeps
  // its plain acquisitions out.
  ASSERT_TRUE(lease->ReleaseForHandoff(ProcessWriterId(), "g1").has_value());
  EXPECT_TRUE(std::filesystem::exists(LeaseFile())) << "the reservation stays on disk";
  EXPECT_FALSE(SessionLeaseHeldLocally(Transcript()));
  base::Result<SessionLeaseInfo> reserved = LoadSessionLeaseInfo(Transcript());
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->HandoffTo, ProcessWriterId());
  EXPECT_EQ(reserved->HandoffId, "g1");
  EXPECT_EQ(reserved->HandoffExpiresAt, clock_.Now() + 30s);
  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(Transcript(), clock_));

  clock_.Advance(10s);
  base::Result<std::shared_ptr<SessionLease>> plain = TryAcquireSessionLease(Transcript(), clock_);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(HolderNamed(plain.error()), ProcessWriterId());
  struct Attempt {
    std::string From;
    std::string Id;
  };
  for (const Attempt& wrong : {Attempt{ProcessWriterId(), "g2"}, Attempt{"someone-else", "g1"}}) {
    EXPECT_TRUE(base::Is(
        ErrorOf(TryAcquireSessionLeaseWithHandoff(Transcript(), wrong.From, wrong.Id, clock_)),
        kErrSessionLeaseHeld))
        << wrong.From << " " << wrong.Id;
  }
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->HandoffId, "g1") << "the reservation stays";

  base::Result<std::shared_ptr<SessionLease>> taken =
      TryAcquireSessionLeaseWithHandoff(Transcript(), ProcessWriterId(), " g1 ", clock_);
  ASSERT_TRUE(taken.has_value()) << taken.error().Message();
  base::Result<SessionLeaseInfo> now_owner = LoadSessionLeaseInfo(Transcript());
  EXPECT_TRUE(now_owner->HandoffTo.empty());
  EXPECT_TRUE(now_owner->HandoffId.empty());
  EXPECT_FALSE(now_owner->HandoffExpiresAt.has_value());

  // Once the thirty seconds are over the reservation no longer counts.
  ASSERT_TRUE((*taken)->ReleaseForHandoff("successor", "g3").has_value());
  clock_.Advance(29s);
  EXPECT_FALSE(TryAcquireSessionLease(Transcript(), clock_).has_value());
  clock_.Advance(2s);
  EXPECT_FALSE(
      TryAcquireSessionLeaseWithHandoff(Transcript(), ProcessWriterId(), "g3", clock_).has_value());
  EXPECT_TRUE(TryAcquireSessionLease(Transcript(), clock_).has_value());
}

TEST_F(SessionLeaseTest, AReservationWrittenWithoutAnEndLastsThirtySecondsFromItsRecord) {
  // An owner record naming a successor but no end would otherwise keep the
  // session from everybody for good when the successor never comes.
  SessionLeaseInfo info{.SessionPath = Canon(),
                        .WriterId = "gone-1-00",
                        .Pid = 1,
                        .AcquiredAt = clock_.Now(),
                        .HandoffTo = "never-comes",
                        .HandoffId = "g"};
  WriteAt(LeaseFile(), " " + *EncodeSessionLeaseInfo(info));
  clock_.Advance(29s);
  EXPECT_EQ(HolderNamed(ErrorOf(TryAcquireSessionLease(Transcript(), clock_))), "gone-1-00");
  clock_.Advance(2s);
  EXPECT_TRUE(TryAcquireSessionLease(Transcript(), clock_).has_value());
}

TEST_F(SessionLeaseTest, UnreadableRecordsDoNotStopAnAcquisition) {
  WriteAt(LeaseFile(), " ");
  EXPECT_TRUE(base::Is(ErrorOf(LoadSessionLeaseInfo(Transcript())), kErrSessionLeaseInfoCorrupt));
  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(Transcript()));
  base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(Transcript(), clock_);
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->WriterId, ProcessWriterId());
}

TEST_F(SessionLeaseTest, ALegacyRecordIsReadOnlyWithoutALockFileAndGoesWithTheNextLease) {
  const std::string legacy = Canon() + ".lease.json";
  EXPECT_TRUE(base::Is(ErrorOf(LoadSessionLeaseInfo(Transcript())), base::kErrNotExist));
  WriteAt(legacy, "{\"writer_id\":\"old-1-00\",\"pid\":9}");
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->WriterId, "old-1-00");

  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->WriterId, ProcessWriterId());
  lease->Release();
  EXPECT_FALSE(std::filesystem::exists(legacy));
}

TEST_F(SessionLeaseTest, ReleasingWaitsForTheRunningSave) {
  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  std::shared_ptr<const SessionWriteAuthority> authority = *lease->IssueWriteAuthority(1);
  base::Result<ActiveSave> save = authority->BeginSave(Transcript());
  ASSERT_TRUE(save.has_value()) << save.error().Message();

  std::atomic<bool> save_ended = false;
  std::future<bool> released = std::async(std::launch::async, [&] {
    lease->Release();
    return save_ended.load();
  });
  ASSERT_TRUE(testing::Eventually([&] { return lease->ReleaseWaiters() == 1; }));
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  EXPECT_TRUE(authority->Valid()) << "a waiting release has not released anything yet";
  save_ended = true;
  save->Finish();
  EXPECT_TRUE(released.get()) << "the release returned before the save ended";
  EXPECT_TRUE(lease->Released());
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  save->Finish();  // a second end does nothing
  EXPECT_EQ(ErrorOf(authority->BeginSave(Transcript())), kErrSessionWriteAuthorityStale);
}

TEST_F(SessionLeaseTest, ASaveWithoutALeaseIsReportedOncePerSession) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log, base::LogLevel::kWarn);
  const std::string other = dir_.Join("other.jsonl");
  ObserveUnleasedSessionWrite(Transcript(), 2);
  ObserveUnleasedSessionWrite(Transcript(), 2);
  ObserveUnleasedSessionWrite(other, 0);
  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(dir_.Join("leased.jsonl"), clock_);
  ObserveUnleasedSessionWrite(dir_.Join("leased.jsonl"), 1);
  const std::vector<std::string> lines = log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("msg=\"session: save without a held lease (write-authority probe, "
                          "store P2)\" path=2026-01-01T00-00-00.5-chat.jsonl mode=2 writer="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("path=other.jsonl mode=0"), std::string::npos) << lines[1];
}

TEST_F(SessionLeaseTest, StaleSidecarsAreRemovedOnlyWhenNobodyHoldsThem) {
  const std::string save_lock = Canon() + ".lock";
  const std::string legacy = Canon() + ".lease.json";
  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  WriteAt(save_lock, "");
  WriteAt(legacy, "{}");
  // This process claims the session: everything stays.
  EXPECT_TRUE(RemoveStaleSessionLockSidecar(Transcript(), save_lock).has_value());
  EXPECT_TRUE(RemoveStaleSessionLeaseLockSidecar(Transcript(), LeaseFile()).has_value());
  EXPECT_TRUE(RemoveStaleSessionLeaseInfoSidecar(Transcript(), legacy).has_value());
  EXPECT_TRUE(std::filesystem::exists(save_lock));
  EXPECT_TRUE(std::filesystem::exists(LeaseFile()));
  EXPECT_TRUE(std::filesystem::exists(legacy));
  ASSERT_TRUE(lease->ReleaseForHandoff("next", "g").has_value());
  WriteAt(save_lock, "");
  WriteAt(legacy, "{}");

  // Nobody holds anything now: a held save lock still stays.
  {
    base::Result<SessionLockFile> saving = TryLockSessionFile(Canon());
    ASSERT_TRUE(saving.has_value());
    EXPECT_TRUE(RemoveStaleSessionLockSidecar(Transcript(), save_lock).has_value());
    EXPECT_TRUE(std::filesystem::exists(save_lock));
  }
  EXPECT_TRUE(RemoveStaleSessionLockSidecar(Transcript(), save_lock).has_value());
  EXPECT_FALSE(std::filesystem::exists(save_lock));
  EXPECT_TRUE(RemoveStaleSessionLeaseInfoSidecar(Transcript(), legacy).has_value());
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_TRUE(RemoveStaleSessionLeaseLockSidecar(Transcript(), LeaseFile()).has_value());
  EXPECT_FALSE(std::filesystem::exists(LeaseFile()));
  EXPECT_TRUE(RemoveStaleSessionLeaseInfoSidecar(Transcript(), legacy).has_value())
      << "a missing record is fine";
}

TEST_F(SessionLeaseTest, ALeaseHandedToARemovalGuardComesBackOnlyAsANewLease) {
  std::shared_ptr<SessionLease> lease = *TryAcquireSessionLease(Transcript(), clock_);
  std::shared_ptr<const SessionWriteAuthority> authority = *lease->IssueWriteAuthority(1);
  {
    // A running save holds the save lock: the lease stays as it was.
    base::Result<SessionLockFile> saving = TryLockSessionFile(Canon());
    ASSERT_TRUE(saving.has_value());
    EXPECT_TRUE(base::Is(ErrorOf(lease->HandOverToRemovalGuard()), kErrSessionLeaseHeld));
    EXPECT_TRUE(authority->Valid());
  }
  base::Result<SessionLease::RemovalHandover> handover = lease->HandOverToRemovalGuard();
  ASSERT_TRUE(handover.has_value()) << handover.error().Message();
  EXPECT_TRUE(handover->LeaseLock.Held());
  EXPECT_TRUE(handover->SaveLock.Held());
  EXPECT_FALSE(authority->Valid());
  EXPECT_TRUE(lease->Released());
  EXPECT_TRUE(SessionLeaseHeldLocally(Transcript())) << "the claim stays with the guard";
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  EXPECT_TRUE(
      base::Is(ErrorOf(TryAcquireSessionLease(Transcript(), clock_)), kErrSessionLeaseHeld));
  lease->Release();  // the old lease gives up nothing any more
  EXPECT_TRUE(handover->LeaseLock.Held());
  EXPECT_TRUE(SessionLeaseHeldLocally(Transcript()));

  handover->SaveLock.Unlock();
  EXPECT_TRUE(base::Is(ErrorOf(SessionLease::RestoreFromRemovalGuard(Canon(), handover->OwnerId + 1,
                                                                     handover->LeaseLock, clock_)),
                       kErrSessionLeaseHeld));
  EXPECT_TRUE(handover->LeaseLock.Held()) << "a refused restore leaves the lock with the guard";
  base::Result<std::shared_ptr<SessionLease>> restored = SessionLease::RestoreFromRemovalGuard(
      Canon(), handover->OwnerId, handover->LeaseLock, clock_);
  ASSERT_TRUE(restored.has_value()) << restored.error().Message();
  EXPECT_FALSE(authority->Valid()) << "old authorities never come back";
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  EXPECT_TRUE((*(*restored)->IssueWriteAuthority(1))->Valid());
  (*restored)->Release();
  EXPECT_FALSE(SessionLeaseHeldLocally(Transcript()));
  EXPECT_FALSE(std::filesystem::exists(LeaseFile()));
}

TEST_F(SessionLeaseTest, AFailedOwnerRecordWriteLeavesNoHalfMadeLease) {
  fileutil::ScopedReplaceHooks no_waits{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  testing::fsfault::ForEachFault(
      [&] { std::filesystem::remove_all(dir_.Path() / "sessions"); },
      [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string path = dir_.Join("sessions/s.jsonl");
        std::shared_ptr<SessionLease> lease;
        {
          fileutil::ScopedDefaultFileOps scoped(ops);
          base::Result<std::shared_ptr<SessionLease>> taken = TryAcquireSessionLease(path, clock_);
          if (taken) {
            lease = *std::move(taken);
          } else {
            EXPECT_TRUE(ops.Fired()) << taken.error().Message();
            EXPECT_FALSE(SessionLeaseHeldLocally(path)) << "a failed acquisition keeps no claim";
            EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(path));
          }
        }
        if (lease) {
          EXPECT_EQ(LoadSessionLeaseInfo(path)->WriterId, ProcessWriterId());
          // The lease writes its reservation through the same operations:
          // a failed write leaves it held and usable.
          std::shared_ptr<const SessionWriteAuthority> authority = *lease->IssueWriteAuthority(1);
          base::Result<void> handed = lease->ReleaseForHandoff("next", "g");
          if (!handed) {
            EXPECT_TRUE(ops.Fired()) << handed.error().Message();
            EXPECT_TRUE(authority->Valid());
            EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(path));
            ops.Disarm();
            ASSERT_TRUE(lease->ReleaseForHandoff("next", "g").has_value());
          }
          EXPECT_FALSE(authority->Valid());
          EXPECT_EQ(LoadSessionLeaseInfo(path)->HandoffTo, "next");
          clock_.Advance(31s);
        }
        // Nothing is left that keeps the session from the next instance.
        base::Result<std::shared_ptr<SessionLease>> next = TryAcquireSessionLease(path, clock_);
        ASSERT_TRUE(next.has_value()) << next.error().Message();
        (*next)->Release();
      });
}

// ---- other instances --------------------------------------------------------------

TEST_F(SessionLeaseTest, OfManyInstancesRacingForOneSessionExactlyOneWins) {
  constexpr int kInstances = 8;
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<std::string> ids;
  for (int i = 0; i < kInstances; ++i) {
    instances.push_back(std::make_unique<Instance>());
    ids.push_back(instances.back()->WriterId());
  }
  for (int round = 0; round < 5; ++round) {
    // All requests are written before any answer is read, so the
    // acquisitions run at the same time.
    for (auto& instance : instances) instance->Send("acquire " + Transcript());
    std::vector<std::string> answers;
    for (auto& instance : instances) answers.push_back(instance->Reply());
    int winner = -1;
    for (int i = 0; i < kInstances; ++i) {
      if (answers[i] != "held") continue;
      EXPECT_EQ(winner, -1) << "two winners in round " << round;
      winner = i;
    }
    ASSERT_NE(winner, -1) << "no winner in round " << round;
    for (int i = 0; i < kInstances; ++i) {
      // A loser names the winner when the winner's record was complete by
      // then, else nobody; it never names anybody else.
      if (i == winner) continue;
      EXPECT_TRUE(answers[i] == "busy " + ids[winner] || answers[i] == "busy -")
          << "round " << round << ": " << answers[i];
    }
    EXPECT_EQ(HolderNamed(ErrorOf(TryAcquireSessionLease(Transcript(), clock_))), ids[winner]);
    EXPECT_TRUE(SessionLeaseHeldByOtherRuntime(Transcript()));
    base::Result<SessionLeaseInspection> seen = InspectSessionLease(Transcript());
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->Held);
    EXPECT_EQ(seen->Info.WriterId, ids[winner]);
    ASSERT_EQ(instances[winner]->Ask("release"), "released");
  }
  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(Transcript()));
  EXPECT_TRUE(base::Is(ErrorOf(InspectSessionLease(Transcript())), base::kErrNotExist));
}

TEST_F(SessionLeaseTest, InstancesTakingAndGivingBackOneLeaseNeverHoldItTogether) {
  // Every release deletes the lock file while others are opening it: a taker
  // that locked the deleted file must not count as a holder beside the one
  // that locked its replacement.
  constexpr int kInstances = 6;
  constexpr int kRounds = 300;
  const std::string log = dir_.Join("holders.log");
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kInstances; ++i) instances.push_back(std::make_unique<Instance>());
  for (auto& instance : instances) {
    instance->Send("contend " + Transcript() + " " + log + " " + std::to_string(kRounds));
  }
  int total = 0;
  for (auto& instance : instances) {
    const std::string answer = instance->Reply(std::chrono::seconds(120));
    ASSERT_TRUE(answer.starts_with("done ")) << answer;
    total += std::stoi(answer.substr(5));
  }
  EXPECT_GT(total, 0);
  std::ifstream lines(log);
  std::string line;
  std::string inside;
  int entries = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("enter ")) {
      ASSERT_EQ(inside, "") << "entered while " << inside << " held the lease";
      inside = line.substr(6);
      ++entries;
    } else {
      ASSERT_EQ(line, "leave " + inside);
      inside.clear();
    }
  }
  EXPECT_EQ(entries, total);
  EXPECT_FALSE(std::filesystem::exists(LeaseFile())) << "the last release removed it";
}

TEST_F(SessionLeaseTest, AHandoffBetweenInstancesHoldsForThirtySecondsOnTheirClocks) {
  Instance a;
  Instance b;
  Instance c;
  const base::WallTime start = base::WallTime(std::chrono::seconds(1'800'000'000));
  for (Instance* instance : {&a, &b, &c}) instance->SetClock(start);
  const std::string a_id = a.WriterId();
  const std::string b_id = b.WriterId();
  ASSERT_EQ(a.Ask("acquire " + Transcript()), "held");
  ASSERT_EQ(a.Ask("handoff " + b_id + " G"), "released");

  c.SetClock(start + 10s);
  EXPECT_EQ(c.Ask("acquire " + Transcript()), "busy " + a_id);
  b.SetClock(start + 10s);
  EXPECT_EQ(b.Ask("handoff-acquire " + Transcript() + " " + a_id + " other"), "busy " + a_id);
  EXPECT_EQ(c.Ask("handoff-acquire " + Transcript() + " " + a_id + " G"), "busy " + a_id)
      << "only the named successor takes a reservation";
  EXPECT_EQ(b.Ask("handoff-acquire " + Transcript() + " " + a_id + " G"), "held");
  base::Result<SessionLeaseInfo> record = LoadSessionLeaseInfo(Transcript());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->WriterId, b_id);
  EXPECT_TRUE(record->HandoffTo.empty());
  EXPECT_FALSE(record->HandoffExpiresAt.has_value());
  EXPECT_EQ(c.Ask("acquire " + Transcript()), "busy " + b_id);

  // B hands the session back to A, who never comes: after thirty seconds
  // anybody may take it.
  ASSERT_EQ(b.Ask("handoff " + a_id + " H"), "released");
  c.SetClock(start + 10s + 29s);
  EXPECT_EQ(c.Ask("acquire " + Transcript()), "busy " + b_id);
  c.SetClock(start + 10s + 31s);
  EXPECT_EQ(c.Ask("acquire " + Transcript()), "held");
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->WriterId, c.WriterId());
}

TEST_F(SessionLeaseTest, TheLeaseOfAnInstanceThatDiedIsTakenAtOnce) {
  auto holder = std::make_unique<Instance>();
  const std::string holder_id = holder->WriterId();
  ASSERT_EQ(holder->Ask("acquire " + Transcript()), "held");
  EXPECT_TRUE(SessionLeaseHeldByOtherRuntime(Transcript()));
  EXPECT_EQ(HolderNamed(ErrorOf(TryAcquireSessionLease(Transcript(), clock_))), holder_id);
  holder->Kill();

  EXPECT_FALSE(SessionLeaseHeldByOtherRuntime(Transcript()));
  base::Result<SessionLeaseInspection> seen = InspectSessionLease(Transcript());
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->Held);
  EXPECT_EQ(seen->Info.WriterId, holder_id) << "the dead holder's record is still there";
  base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(Transcript(), clock_);
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  EXPECT_EQ(LoadSessionLeaseInfo(Transcript())->WriterId, ProcessWriterId());

  Instance other;
  EXPECT_EQ(other.Ask("inspect " + Transcript()), "held " + ProcessWriterId());
  EXPECT_EQ(other.Ask("acquire " + Transcript()), "busy " + ProcessWriterId());
}

}  // namespace
}  // namespace quillmar::session::lease
