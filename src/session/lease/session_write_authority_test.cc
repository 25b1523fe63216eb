// Write authorities, the session's save gate and the session writer.
#include "session/lease/session_write_authority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/crypto.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_writer.h"
#include "session/session.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace quillmar::session::lease {
namespace {

using testing::ErrorOf;

class WriteAuthorityTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("2026-01-01T00-00-00.5-chat.jsonl"); }
  std::shared_ptr<SessionLease> Lease() {
    base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(Transcript());
    EXPECT_TRUE(lease.has_value()) << lease.error().Message();
    return lease ? *lease : nullptr;
  }

  testing::TempDir dir_;
};

TEST_F(WriteAuthorityTest, OnlyTheNewestAuthorityOfAHeldLeaseIsValid) {
  std::shared_ptr<SessionLease> lease = Lease();
  std::shared_ptr<const SessionWriteAuthority> five = *lease->IssueWriteAuthority(5);
  EXPECT_TRUE(five->Valid());
  EXPECT_EQ(five->Path(), lease->Path());
  EXPECT_EQ(five->Generation(), 5u);
  EXPECT_EQ(five->WriterId(), "") << "issued on the lease, it saves through no writer";

  std::shared_ptr<const SessionWriteAuthority> six = *lease->IssueWriteAuthority(6);
  EXPECT_FALSE(five->Valid());
  EXPECT_EQ(ErrorOf(five->BeginSave(Transcript())), kErrSessionWriteAuthorityStale);
  EXPECT_TRUE(six->Valid());
  // Issuing never checks that generations grow: the newest issue wins.
  std::shared_ptr<const SessionWriteAuthority> two = *lease->IssueWriteAuthority(2);
  EXPECT_FALSE(six->Valid());
  EXPECT_TRUE(two->Valid());

  base::Result<std::shared_ptr<const SessionWriteAuthority>> zero = lease->IssueWriteAuthority(0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(base::Is(zero.error(), kErrSessionWriteAuthorityMissing));
  EXPECT_EQ(zero.error().Message(), "session write authority missing: zero generation");
}

TEST_F(WriteAuthorityTest, AnAuthorityCoversOnlyTheFileOfItsLease) {
  std::shared_ptr<SessionLease> lease = Lease();
  std::shared_ptr<const SessionWriteAuthority> authority = *lease->IssueWriteAuthority(1);
  const std::string same_file = dir_.Join(".//2026-01-01T00-00-00.5-chat.jsonl");
  EXPECT_TRUE(authority->Covers(same_file));
  EXPECT_TRUE(authority->BeginSave(same_file).has_value());
  EXPECT_FALSE(authority->Covers(dir_.Join("other.jsonl")));
  EXPECT_EQ(ErrorOf(authority->BeginSave(dir_.Join("other.jsonl"))),
            kErrSessionWriteAuthorityStale);
}

TEST_F(WriteAuthorityTest, EveryWayOfGivingTheLeaseUpEndsItsAuthorities) {
  struct Case {
    const char* Name;
    std::function<void(SessionLease&)> GiveUp;
  };
  const Case cases[] = {
      {"release", [](SessionLease& lease) { lease.Release(); }},
      {"hand-off",
       [](SessionLease& lease) { ASSERT_TRUE(lease.ReleaseForHandoff("next", "g").has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<SessionLease> lease = Lease();
    ASSERT_NE(lease, nullptr);
    Session bound;
    ASSERT_TRUE(lease->Writer()->Bind(&bound, 1).has_value());
    Session free_session;
    EXPECT_TRUE(bound.HasValidWriteAuthority(Transcript()));
    c.GiveUp(*lease);
    EXPECT_FALSE(bound.WriteAuthority()->Covers(Transcript()));
    EXPECT_FALSE(bound.HasValidWriteAuthority(Transcript()));
    EXPECT_EQ(ErrorOf(bound.RequireWriteAuthorityForSave(Transcript())),
              kErrSessionWriteAuthorityStale);
    EXPECT_EQ(ErrorOf(bound.AuthorityErrorForPath(Transcript())), kErrSessionWriteAuthorityStale);
    EXPECT_EQ(ErrorOf(lease->IssueWriteAuthority(2)), kErrSessionWriteAuthorityStale);
    // A session that never required authority keeps saving.
    EXPECT_TRUE(free_session.RequireWriteAuthorityForSave(Transcript()).has_value());
    EXPECT_TRUE(free_session.AuthorityErrorForPath(Transcript()).has_value());
    std::filesystem::remove(Transcript() + ".lease.lock");
  }
}

TEST_F(WriteAuthorityTest, TheSessionGateFollowsWhatIsBoundAndRequired) {
  std::shared_ptr<SessionLease> lease = Lease();
  std::shared_ptr<SessionWriter> writer = lease->Writer();

  Session session;
  EXPECT_FALSE(session.WriteAuthorityRequired());
  session.RequireWriteAuthority();
  EXPECT_EQ(ErrorOf(session.RequireWriteAuthorityForSave(Transcript())),
            kErrSessionWriteAuthorityMissing);
  EXPECT_EQ(ErrorOf(session.AuthorityErrorForPath(Transcript())), kErrSessionWriteAuthorityMissing);

  ASSERT_TRUE(writer->Bind(&session, 3).has_value());
  EXPECT_EQ(session.WriteAuthority()->Generation(), 3u);
  EXPECT_EQ(dynamic_cast<const LeaseWriteAuthority&>(*session.WriteAuthority()).Writer(),
            writer.get());
  EXPECT_TRUE(session.AuthorityErrorForPath(Transcript()).has_value());
  EXPECT_EQ(ErrorOf(session.AuthorityErrorForPath(dir_.Join("b.jsonl"))),
            kErrSessionWriteAuthorityStale);
  EXPECT_TRUE(session.RequireWriteAuthorityForSave(Transcript()).has_value());

  // Losing the authority leaves the session requiring one.
  session.ClearWriteAuthority();
  EXPECT_TRUE(session.WriteAuthorityRequired());
  EXPECT_EQ(ErrorOf(session.RequireWriteAuthorityForSave(Transcript())),
            kErrSessionWriteAuthorityMissing);

  // So does a bind that cannot issue one.
  Session other;
  base::Result<void> zero = writer->Bind(&other, 0);
  EXPECT_EQ(zero.error().Message(), "session write authority missing: zero generation");
  EXPECT_TRUE(other.WriteAuthorityRequired());
  EXPECT_EQ(ErrorOf(other.RequireWriteAuthorityForSave(Transcript())),
            kErrSessionWriteAuthorityMissing);
  EXPECT_EQ(writer->Bind(nullptr, 1).error().Message(), "bind session writer: session is nil");

  // Binding a null authority does not set the requirement.
  Session unbound;
  unbound.BindWriteAuthority(nullptr);
  EXPECT_FALSE(unbound.WriteAuthorityRequired());
}

TEST_F(WriteAuthorityTest, SavesThroughOneWriterRunOneAfterTheOther) {
  std::shared_ptr<SessionLease> lease = Lease();
  std::shared_ptr<SessionWriter> writer = lease->Writer();
  Session first;
  Session second;
  ASSERT_TRUE(writer->Bind(&first, 1).has_value());
  base::Result<ActiveSave> running = first.RequireWriteAuthorityForSave(Transcript());
  ASSERT_TRUE(running.has_value());
  // The second session's bind makes the first authority stale, but the save
  // already running goes on; the second save starts only after it.
  ASSERT_TRUE(writer->Bind(&second, 2).has_value());
  std::atomic<bool> first_ended = false;
  std::future<bool> later = std::async(std::launch::async, [&] {
    base::Result<ActiveSave> save = second.RequireWriteAuthorityForSave(Transcript());
    return save.has_value() && first_ended.load();
  });
  ASSERT_TRUE(testing::Eventually([&] { return writer->SaveWaiters() == 1; }));
  first_ended = true;
  running->Finish();
  EXPECT_TRUE(later.get());
  // A refused save leaves the writer free for the next.
  EXPECT_EQ(ErrorOf(first.RequireWriteAuthorityForSave(Transcript())),
            kErrSessionWriteAuthorityStale);
  EXPECT_TRUE(second.RequireWriteAuthorityForSave(Transcript()).has_value());
}

TEST_F(WriteAuthorityTest, BindingTakesTheSessionsPersistedStateAsTheWriterBaseline) {
  const std::string log = dir_.Join("2026-01-01T00-00-00.5-chat.events.jsonl");
  std::ofstream(log) << "0123456789\n";
  Session session;
  const base::Sha256Digest digest = base::Sha256("content");
  session.SetPersistedBaseline(BaselineUpdate{
      .Path = Transcript(), .Version = 0, .Revision = 4, .RevisionKnown = true, .Digest = digest});
  std::shared_ptr<SessionWriter> writer = *AcquireSessionWriter(Transcript());
  EXPECT_EQ(writer->WriterId(), LoadSessionLeaseInfo(Transcript())->WriterId);
  EXPECT_EQ(writer->Path(), writer->Lease()->Path());
  ASSERT_TRUE(writer->Bind(&session, 1).has_value());
  std::optional<WriterBaseline> baseline = writer->Baseline(Transcript());
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ(baseline->Revision, 4);
  EXPECT_EQ(baseline->ContentDigest, base::HexEncode(digest));
  EXPECT_TRUE(baseline->RevisionKnown);
  EXPECT_EQ(baseline->LogTail, 11);
  EXPECT_FALSE(writer->Baseline(dir_.Join("other.jsonl")).has_value());

  // Every later baseline of the bound session reaches the writer.
  std::ofstream(log, std::ios::app) << "more\n";
  session.SetPersistedBaseline(
      BaselineUpdate{.Path = Transcript(), .Revision = 5, .RevisionKnown = true, .Digest = digest});
  EXPECT_EQ(writer->Baseline(Transcript())->Revision, 5);
  EXPECT_EQ(writer->Baseline(Transcript())->LogTail, 16);

  writer->RecordBaseline(dir_.Join("other.jsonl"), 9, "ab", true, 0);
  EXPECT_FALSE(writer->Baseline(Transcript()).has_value()) << "one baseline per writer";
  EXPECT_EQ(writer->Baseline(dir_.Join("other.jsonl"))->Revision, 9);
}

TEST_F(WriteAuthorityTest, ASaveThatOutlivesEveryOtherHoldOfItsLeaseEndsCleanly) {
  ActiveSave save;
  {
    std::shared_ptr<SessionLease> lease = Lease();
    std::shared_ptr<const SessionWriteAuthority> authority =
        *lease->Writer()->IssueWriteAuthority(1);
    save = *authority->BeginSave(Transcript());
  }
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  save.Finish();
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(Transcript())) << "the last hold released it";
}

TEST_F(WriteAuthorityTest, TheWriterIsMadeOnceAndKeepsItsLeaseAlive) {
  std::shared_ptr<SessionLease> lease = Lease();
  std::shared_ptr<SessionWriter> writer = lease->Writer();
  EXPECT_EQ(lease->Writer().get(), writer.get());
  std::weak_ptr<SessionLease> weak = lease;
  lease.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(SessionLeaseHeldByCurrentRuntime(Transcript()));
  writer.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(SessionLeaseHeldByCurrentRuntime(Transcript())) << "a dropped lease is released";
}

}  // namespace
}  // namespace quillmar::session::lease
