#include "remoteapproval/lease_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "testing/error_of.h"

namespace quillmar::remoteapproval {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

target::ApprovalLease Lease(std::string id, base::WallTime expires = base::kZeroTime) {
  return target::ApprovalLease{.Id = std::move(id),
                               .SessionId = "s1",
                               .TargetId = "dev-1",
                               .Scope = "workspace",
                               .PermissionRule = "Bash(make:*)",
                               .IdempotencyKey = "k1",
                               .ExpiresAt = expires};
}

std::optional<target::ApprovalLease> TakeS1(Store& store) {
  return store.Take("s1", "dev-1", "workspace", "Bash(make:*)", "k1");
}

TEST(KeyFromLeaseTest, EachBindingFieldIsRequired) {
  struct Case {
    const char* Name;
    void (*Blank)(target::ApprovalLease&);
    const char* Want;
  };
  const Case cases[] = {
      {"id", [](target::ApprovalLease& l) { l.Id = " \t"; }, "lease id is required"},
      {"id before all others", [](target::ApprovalLease& l) { l = {}; }, "lease id is required"},
      {"session", [](target::ApprovalLease& l) { l.SessionId = " "; },
       "lease session id is required"},
      {"target", [](target::ApprovalLease& l) { l.TargetId = ""; }, "lease target id is required"},
      {"scope", [](target::ApprovalLease& l) { l.Scope = "\n"; }, "lease scope is required"},
      {"rule", [](target::ApprovalLease& l) { l.PermissionRule = ""; },
       "lease permission rule is required"},
      {"call", [](target::ApprovalLease& l) { l.IdempotencyKey = " "; },
       "lease idempotency key is required"},
  };
  for (const Case& c : cases) {
    target::ApprovalLease lease = Lease("remote-lease-1");
    c.Blank(lease);
    Store store;
    EXPECT_EQ(testing::ErrorOf(KeyFromLease(lease)).Message(), c.Want) << c.Name;
    EXPECT_EQ(testing::ErrorOf(store.Put(lease)).Message(), c.Want) << c.Name;
    EXPECT_EQ(store.Size(), 0u) << c.Name;
  }
}

TEST(StoreTest, PaddedFieldsFindTheSameLeaseBothWays) {
  Store store;
  ASSERT_TRUE(store.Put(Lease("a")).has_value());
  auto found = store.Take(" s1 ", "dev-1\t", " workspace", "Bash(make:*) ", "\nk1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Id, "a");

  target::ApprovalLease padded = Lease(" b ");
  padded.SessionId = "  s1";
  padded.IdempotencyKey = "k1  ";
  ASSERT_TRUE(store.Put(padded).has_value());
  found = TakeS1(store);
  ASSERT_TRUE(found.has_value());
  // The lease comes back exactly as it was put; only the key was trimmed.
  EXPECT_EQ(found->Id, " b ");
  EXPECT_EQ(found->SessionId, "  s1");
}

TEST(StoreTest, ALeaseIsUsedOnce) {
  Store store;
  ASSERT_TRUE(store.Put(Lease("a")).has_value());
  EXPECT_TRUE(TakeS1(store).has_value());
  EXPECT_FALSE(TakeS1(store).has_value());
  EXPECT_FALSE(store.Take("s2", "dev-1", "workspace", "Bash(make:*)", "k1").has_value());
}

TEST(StoreTest, TwoApprovalsOfTheSameCallEachKeepTheirLease) {
  Store store;
  ASSERT_TRUE(store.Put(Lease("first")).has_value());
  ASSERT_TRUE(store.Put(Lease("second")).has_value());
  auto one = TakeS1(store);
  auto two = TakeS1(store);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ(one->Id, "first");
  EXPECT_EQ(two->Id, "second");
  EXPECT_FALSE(TakeS1(store).has_value());
}

TEST(StoreTest, Expiry) {
  base::FakeClock clock;
  const base::WallTime now = clock.Now();
  struct Case {
    const char* Name;
    base::WallTime Expires;
    base::Duration Advance;
    bool WantFound;
  };
  const Case cases[] = {
      {"no expiry time never expires", base::kZeroTime, 24h * 365, true},
      {"before the expiry time", now + 5min, 5min - 1ns, true},
      {"exactly at the expiry time", now + 5min, 5min, false},
      {"after the expiry time", now + 5min, 6min, false},
  };
  for (const Case& c : cases) {
    base::FakeClock case_clock(now);
    Store store(case_clock);
    ASSERT_TRUE(store.Put(Lease("a", c.Expires)).has_value());
    case_clock.Advance(c.Advance);
    EXPECT_EQ(TakeS1(store).has_value(), c.WantFound) << c.Name;
    EXPECT_EQ(store.Size(), 0u) << c.Name << ": a taken or expired lease stays behind";
  }
}

TEST(StoreTest, AnExpiredLeaseDoesNotHideALaterOne) {
  base::FakeClock clock;
  Store store(clock);
  ASSERT_TRUE(store.Put(Lease("old", clock.Now() + 1min)).has_value());
  clock.Advance(2min);
  ASSERT_TRUE(store.Put(Lease("new", clock.Now() + 5min)).has_value());
  auto found = TakeS1(store);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Id, "new");
}

TEST(StoreTest, ExpiredLeasesThatAreNeverTakenGoAway) {
  base::FakeClock clock;
  Store store(clock);
  for (int i = 0; i < 50; ++i) {
    target::ApprovalLease lease = Lease("l" + std::to_string(i), clock.Now() + 5min);
    lease.IdempotencyKey = "call-" + std::to_string(i);
    ASSERT_TRUE(store.Put(lease).has_value());
  }
  EXPECT_EQ(store.Size(), 50u);
  clock.Advance(5min);
  ASSERT_TRUE(store.Put(Lease("fresh", clock.Now() + 5min)).has_value());
  EXPECT_EQ(store.Size(), 1u);
}

TEST(StoreTest, ConcurrentPutsAndTakesEachFindTheirOwnLease) {
  Store store;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> found(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        target::ApprovalLease lease = Lease("l");
        lease.IdempotencyKey = "thread-" + std::to_string(t);
        if (!store.Put(lease).has_value()) return;
        if (store.Take("s1", "dev-1", "workspace", "Bash(make:*)", lease.IdempotencyKey)) {
          ++found[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], kRounds) << "thread " << t;
  EXPECT_EQ(store.Size(), 0u);
}

TEST(IdempotencyKeyTest, SameCallSameKey) {
  const std::string base_key = IdempotencyKey("bash", R"({"command":"ls -la","timeout":5})");
  // An independent SHA-256 of "bash", a zero byte and the compact arguments.
  EXPECT_EQ(base_key, "70f2b080ec7c3bfb14d28e5739941ee696790c1661d9f05e559338f81531e051");
  struct Case {
    const char* Name;
    std::string Tool;
    std::string Arguments;
    bool Same;
  };
  const Case cases[] = {
      {"white space between tokens", "bash",
       "{\n  \"command\" : \"ls -la\",\r\n\t\"timeout\": 5 }\n", true},
      {"tool name with spaces around", "  bash\n", R"({"command":"ls -la","timeout":5})", true},
      {"white space inside a string", "bash", R"({"command":"ls  -la","timeout":5})", false},
      {"other member order", "bash", R"({"timeout":5,"command":"ls -la"})", false},
      {"number written otherwise", "bash", R"({"command":"ls -la","timeout":5.0})", false},
      {"escape written otherwise", "bash", R"({"command":"ls \u002dla","timeout":5})", false},
      {"other tool", "sh", R"({"command":"ls -la","timeout":5})", false},
      {"tool name and arguments shifted", "bash{", R"("command":"ls -la","timeout":5})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdempotencyKey(c.Tool, c.Arguments) == base_key, c.Same) << c.Name;
  }
}

// Line and paragraph separators are string content, not white space: a raw
// one and its escape are different arguments.
TEST(IdempotencyKeyTest, LineSeparatorsKeepTheirBytes) {
  const struct {
    std::string_view Raw;
    std::string_view Escape;
  } kSeparators[] = {{"\xe2\x80\xa8", R"(\u2028)"}, {"\xe2\x80\xa9", R"(\u2029)"}};
  for (const auto& separator : kSeparators) {
    const std::string raw = "{\"command\": \"a" + std::string(separator.Raw) + "b\"}";
    const std::string escaped = "{\"command\":\"a" + std::string(separator.Escape) + "b\"}";
    EXPECT_NE(IdempotencyKey("bash", raw), IdempotencyKey("bash", escaped)) << separator.Escape;
  }
  // An independent SHA-256 of "bash", a zero byte and {"command":"a<U+2028>b"}.
  EXPECT_EQ(IdempotencyKey("bash",
                           "{ \"command\" : \"a\xe2\x80\xa8"
                           "b\" }"),
            "2bd0b6f6f0f2de5d8bee983b7ac50b5ae25c712cfb98af2da8b026e68dc575af");
}

TEST(IdempotencyKeyTest, ArgumentsThatAreNotJsonCountByteForByte) {
  EXPECT_NE(IdempotencyKey("bash", "{not json "), IdempotencyKey("bash", "{not json"));
  EXPECT_EQ(IdempotencyKey("bash", "{not json "), IdempotencyKey("bash", "{not json "));
  EXPECT_THAT(IdempotencyKey("bash", ""), MatchesRegex("[0-9a-f]{64}"));
}

TEST(NewLeaseIdTest, RandomAndWellFormed) {
  std::string a = NewLeaseId();
  std::string b = NewLeaseId();
  EXPECT_THAT(a, MatchesRegex("remote-lease-[0-9a-f]{32}"));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quillmar::remoteapproval
