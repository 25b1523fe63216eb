// The removal guard: taken fresh or made from a lease of this process, it
// keeps every other lease and save out until it ends, and a guard made from
// a lease can hand the session back as a new lease.
#include "session/lease/session_removal_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "session/lease/lock_files.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_write_authority.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::lease {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

class SessionRemovalGuardTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  std::shared_ptr<SessionLease> Lease() {
    base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(Path());
    EXPECT_TRUE(lease.has_value()) << ErrorOf(lease).Message();
    return lease.value_or(nullptr);
  }

  testing::TempDir dir_;
};

TEST_F(SessionRemovalGuardTest, AFreshGuardKeepsLeasesAndSavesOutUntilReleased) {
  fs::create_directories(dir_.Join("sessions"));
  base::Result<SessionRemovalGuard> guard = TryAcquireSessionRemovalGuard(Path());
  ASSERT_TRUE(guard.has_value()) << ErrorOf(guard).Message();
  EXPECT_TRUE(guard->Held());
  EXPECT_EQ(guard->RestoreOwner(), 0u);
  EXPECT_TRUE(base::Is(ErrorOf(TryAcquireSessionLease(Path())), kErrSessionLeaseHeld));
  EXPECT_EQ(ErrorOf(TryLockSessionFile(Path())), kErrSessionFileLockHeld);
  EXPECT_EQ(ErrorOf(guard->RestoreSessionLease()), kErrRemovalGuardCannotRestore);

  guard->Release();
  guard->Release();  // safe to repeat
  EXPECT_FALSE(guard->Held());
  EXPECT_TRUE(fs::exists(Path() + ".lock")) << "a release deletes nothing";
  EXPECT_TRUE(TryLockSessionFile(Path()).has_value());
  std::shared_ptr<SessionLease> lease = Lease();
  ASSERT_NE(lease, nullptr);
  lease->Release();
  SessionRemovalGuard none;
  none.Release();
  EXPECT_TRUE(none.RemoveSidecarsAndRelease().has_value());
}

TEST_F(SessionRemovalGuardTest, ALeaseTurnsIntoAGuardAndBack) {
  std::shared_ptr<SessionLease> lease = Lease();
  ASSERT_NE(lease, nullptr);
  base::Result<std::shared_ptr<const SessionWriteAuthority>> old = lease->IssueWriteAuthority(1);
  ASSERT_TRUE(old.has_value());

  base::Result<SessionRemovalGuard> guard = TryConvertToRemovalGuard(lease);
  ASSERT_TRUE(guard.has_value()) << ErrorOf(guard).Message();
  EXPECT_EQ(guard->RestoreOwner(), lease->OwnerId());
  EXPECT_TRUE(lease->Released());
  EXPECT_FALSE((*old)->Valid()) << "the lease's authorities end with it";
  // The claim stays with the guard: nothing else in this process gets in.
  EXPECT_TRUE(SessionLeaseHeldLocally(Path()));
  EXPECT_TRUE(base::Is(ErrorOf(TryAcquireSessionLease(Path())), kErrSessionLeaseHeld));
  EXPECT_TRUE(base::Is(ErrorOf(TryAcquireSessionRemovalGuard(Path())), kErrSessionLeaseHeld));
  EXPECT_EQ(ErrorOf(TryLockSessionFile(Path())), kErrSessionFileLockHeld);

  base::Result<std::shared_ptr<SessionLease>> restored = guard->RestoreSessionLease();
  ASSERT_TRUE(restored.has_value()) << ErrorOf(restored).Message();
  EXPECT_FALSE(guard->Held());
  EXPECT_EQ((*restored)->OwnerId(), lease->OwnerId());
  EXPECT_FALSE((*old)->Valid());
  base::Result<std::shared_ptr<const SessionWriteAuthority>> fresh =
      (*restored)->IssueWriteAuthority(2);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE((*fresh)->Valid());
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Path()));
  EXPECT_TRUE(TryLockSessionFile(Path()).has_value()) << "the save lock was handed back";
  EXPECT_EQ(ErrorOf(guard->RestoreSessionLease()), kErrRemovalGuardCannotRestore);
  (*restored)->Release();
  EXPECT_FALSE(SessionLeaseHeldLocally(Path()));
}

TEST_F(SessionRemovalGuardTest, AFailedConversionLeavesTheLeaseAsItWas) {
  std::shared_ptr<SessionLease> lease = Lease();
  ASSERT_NE(lease, nullptr);
  base::Result<std::shared_ptr<const SessionWriteAuthority>> authority =
      lease->IssueWriteAuthority(1);
  ASSERT_TRUE(authority.has_value());
  {
    // A save of the lease holds the save lock.
    base::Result<SessionLockFile> saving = TryLockSessionFile(Path());
    ASSERT_TRUE(saving.has_value());
    base::Result<SessionRemovalGuard> guard = TryConvertToRemovalGuard(lease);
    EXPECT_TRUE(base::Is(ErrorOf(guard), kErrSessionLeaseHeld));
    EXPECT_NE(base::As<SessionLeaseError>(ErrorOf(guard)), nullptr);
  }
  EXPECT_FALSE(lease->Released());
  EXPECT_TRUE((*authority)->Valid());
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Path()));

  lease->Release();
  EXPECT_TRUE(base::Is(ErrorOf(TryConvertToRemovalGuard(lease)), kErrSessionLeaseHeld));
  EXPECT_EQ(ErrorOf(TryConvertToRemovalGuard(nullptr)).Message(), "nil session lease");
}

TEST_F(SessionRemovalGuardTest, EndingAConvertedGuardGivesTheSessionUp) {
  struct Case {
    const char* Name;
    bool RemoveSidecars;
  } cases[] = {{"release", false}, {"remove sidecars", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<SessionLease> lease = Lease();
    ASSERT_NE(lease, nullptr);
    dir_.WriteFile("sessions/s.jsonl.lease.json", "{}");
    base::Result<SessionRemovalGuard> guard = TryConvertToRemovalGuard(lease);
    ASSERT_TRUE(guard.has_value()) << ErrorOf(guard).Message();
    if (c.RemoveSidecars) {
      ASSERT_TRUE(guard->RemoveSidecarsAndRelease().has_value());
      for (const char* suffix : {".lock", ".lease.lock", ".lease.json"}) {
        EXPECT_FALSE(fs::exists(Path() + suffix)) << suffix;
      }
    } else {
      guard->Release();
      EXPECT_TRUE(fs::exists(Path() + ".lease.lock")) << "a release deletes no lock file";
      EXPECT_FALSE(fs::exists(Path() + ".lease.json")) << "the legacy record goes with the claim";
    }
    EXPECT_EQ(guard->RestoreOwner(), 0u);
    EXPECT_EQ(ErrorOf(guard->RestoreSessionLease()), kErrRemovalGuardCannotRestore);
    EXPECT_FALSE(SessionLeaseHeldLocally(Path()));
    std::shared_ptr<SessionLease> again = Lease();
    ASSERT_NE(again, nullptr) << "the session can be leased again";
    again->Release();
  }
}

}  // namespace
}  // namespace quillmar::session::lease
