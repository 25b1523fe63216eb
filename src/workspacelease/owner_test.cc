#include "workspacelease/owner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "filelock/file_lock.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"
#include "workspacelease/lease_paths.h"

extern char** environ;

namespace quillmar::workspacelease {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- the other process ------------------------------------------------------
//
// This test binary doubles as another session runtime: started with kHelperEnv
// set to a lease folder, it reads commands on standard input and answers on
// descriptor kReplyFd:
//   "workspace <root>": HoldWrite in a new Owner for root
//   "paths <root> <path>...": HoldWriteForPaths in a new Owner for root
//   "release": releases every hold
// Holds answer "held" or "error <text>"; release answers "released".

constexpr const char* kHelperEnv = "QUILLMAR_WORKSPACELEASE_TEST_HELPER";
constexpr int kReplyFd = testing::kPeerReplyFd;

int RunHelper(const std::string& lease_dir) {
  FILE* replies = ::fdopen(kReplyFd, "w");
  if (replies == nullptr) return 3;
  auto reply = [&](const std::string& text) {
    std::fprintf(replies, "%s\n", text.c_str());
    std::fflush(replies);
  };
  std::vector<std::shared_ptr<Owner>> owners;
  std::vector<Hold> holds;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, root;
    words >> command;
    if (command == "release") {
      holds.clear();
      reply("released");
      continue;
    }
    words >> root;
    auto owner = Owner::New(root, lease_dir);
    if (!owner) {
      reply("error " + owner.error().Message());
      continue;
    }
    owners.push_back(*owner);
    base::Result<Hold> hold = base::Fail(base::Error());
    if (command == "workspace") {
      hold = (*owner)->HoldWrite(base::Background());
    } else {
      std::vector<std::string> paths;
      for (std::string p; words >> p;) paths.push_back(p);
      hold = (*owner)->HoldWriteForPaths(base::Background(), paths);
    }
    if (!hold) {
      reply("error " + hold.error().Message());
      continue;
    }
    holds.push_back(*std::move(hold));
    reply("held");
  }
  return 0;
}

class HelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* dir = std::getenv(kHelperEnv)) _exit(RunHelper(dir));
  }
};
[[maybe_unused]] ::testing::Environment* const kHelperEnvironment =
    ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

class Helper : public testing::PeerProcess {
 public:
  explicit Helper(const std::string& lease_dir)
      : PeerProcess("workspace-lease-helper", kHelperEnv, lease_dir) {}
};

// ---- fixtures ---------------------------------------------------------------

// outer/        a plain folder (no repository anywhere above the temporary
//   inner/      folder), with a plain subfolder,
//   repo/.git   a repository of its own,
//   other/      and an unrelated folder beside outer.
class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Path() / "outer" / "inner");
    fs::create_directories(tmp_.Path() / "outer" / "repo" / ".git");
    fs::create_directories(tmp_.Path() / "outer" / "repo" / "sub");
    fs::create_directories(tmp_.Path() / "other");
    ASSERT_FALSE(detail::HasGitEntry(tmp_.Path().string()));
    real_ = *base::EvalSymlinks(tmp_.Path().string());
  }
  std::string At(std::string_view rel) const { return real_ + "/" + std::string(rel); }
  // Two files of outer in different path stripes, the lower stripe first.
  // The temporary folder's name is random, so two fixed names would share
  // a stripe once in kStripes runs; the second is picked until they differ.
  std::pair<std::string, std::string> FilesInTwoStripes() const {
    std::string first = At("outer/a.txt");
    std::string second;
    for (int i = 0; second.empty(); ++i) {
      std::string candidate = At("outer/b" + std::to_string(i) + ".txt");
      if (detail::StripeOf(candidate) != detail::StripeOf(first)) second = candidate;
    }
    if (detail::StripeOf(first) > detail::StripeOf(second)) std::swap(first, second);
    return {first, second};
  }
  std::string LeaseDir() const { return tmp_.Join("cache/quillmar/workspace-leases"); }
  std::shared_ptr<Owner> NewOwner(std::string_view rel, WaitNotice notice = {},
                                  const base::Clock& clock = base::SystemClock()) {
    auto owner = Owner::New(At(rel), LeaseDir(), std::move(notice), clock);
    EXPECT_TRUE(owner.has_value()) << owner.error().Message();
    return owner ? *owner : nullptr;
  }
  // True when another Owner could take this folder's identity lock
  // exclusively right now.
  bool IdentityFree(std::string_view rel) const {
    auto lock = filelock::TryAcquire(detail::IdentityLockPath(LeaseDir(), At(rel)));
    return lock.has_value();
  }

  testing::TempDir tmp_;
  std::string real_;
};

// A request run on its own thread, bounded so that a wrong wait fails the
// test instead of hanging it.
struct Pending {
  std::future<base::Result<Hold>> Result;
  bool Done() const { return Result.wait_for(0s) == std::future_status::ready; }
};

template <class Fn>
Pending Start(Fn fn) {
  return Pending{std::async(std::launch::async, std::move(fn))};
}

// ---- who excludes whom --------------------------------------------------------

TEST_F(LeaseTest, WhoExcludesWhomAcrossProcesses) {
  // F and G lie in outer; G shares F's "path" stripe, H does not.
  const std::string f = At("outer/f.txt");
  std::string g;
  std::string h;
  for (int i = 0; g.empty() || h.empty(); ++i) {
    std::string candidate = At("outer/g" + std::to_string(i) + ".txt");
    bool same = detail::StripeOf(candidate) == detail::StripeOf(f);
    if (same && g.empty()) g = candidate;
    if (!same && h.empty()) h = candidate;
  }
  struct Case {
    std::string Name;
    std::string A;                    // the helper's command
    std::string BRoot;                // B's workspace
    std::vector<std::string> BPaths;  // empty: whole workspace
    bool Waits;
  };
  const Case cases[] = {
      {"workspace / same repository from a subfolder",
       "workspace " + At("outer/repo"),
       "outer/repo/sub",
       {},
       true},
      {"workspace X / workspace Y inside X", "workspace " + At("outer"), "outer/inner", {}, true},
      {"workspace Y inside X / workspace X", "workspace " + At("outer/inner"), "outer", {}, true},
      {"workspace X / path in X", "workspace " + At("outer"), "outer", {f}, true},
      {"workspace of plain Y inside X / path in X below Y",
       "workspace " + At("outer/inner"),
       "outer",
       {At("outer/inner/deep/f.txt")},
       true},
      {"workspace of repository Y inside X / path in X below Y",
       "workspace " + At("outer/repo"),
       "outer",
       {At("outer/repo/sub/f.txt")},
       true},
      {"path F / path F from another workspace",
       "paths " + At("outer") + " " + At("outer/inner/f.txt"),
       "outer/inner",
       {At("outer/inner/f.txt")},
       true},
      {"path F / path G of the same stripe", "paths " + At("outer") + " " + f, "outer", {g}, true},
      {"path F / path H of another stripe", "paths " + At("outer") + " " + f, "outer", {h}, false},
      {"path F / workspace X", "paths " + At("outer") + " " + f, "outer", {}, true},
      {"path F below Y / workspace Y",
       "paths " + At("outer") + " " + At("outer/inner/f.txt"),
       "outer/inner",
       {},
       true},
      {"unrelated workspaces", "workspace " + At("other"), "outer", {}, false},
      {"unrelated workspace and path", "workspace " + At("other"), "outer", {f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Helper a(LeaseDir());
    ASSERT_EQ(a.Ask(c.A), "held");
    std::atomic<int> notices = 0;
    std::shared_ptr<Owner> b = NewOwner(c.BRoot, [&] { ++notices; });
    ASSERT_NE(b, nullptr);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    Pending pending = Start([&, ctx = ctx] {
      return c.BPaths.empty() ? b->HoldWrite(ctx) : b->HoldWriteForPaths(ctx, c.BPaths);
    });
    if (c.Waits) {
      // The notice is given right after the state turns to waiting.
      ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting && notices > 0; }));
      EXPECT_FALSE(pending.Done());
      ASSERT_EQ(a.Ask("release"), "released");
    }
    base::Result<Hold> hold = pending.Result.get();
    ASSERT_TRUE(hold.has_value()) << hold.error().Message();
    EXPECT_TRUE(b->State().Acquired);
    EXPECT_EQ(notices.load(), c.Waits ? 1 : 0);
    cancel();
  }
}

TEST_F(LeaseTest, ALeaseEndsWithTheProcessThatHeldIt) {
  auto a = std::make_unique<Helper>(LeaseDir());
  ASSERT_EQ(a->Ask("paths " + At("outer") + " " + At("outer/f.txt")), "held");
  std::shared_ptr<Owner> b = NewOwner("outer");
  Pending pending =
      Start([&] { return b->HoldWriteForPath(base::Background(), At("outer/f.txt")); });
  ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting; }));
  a.reset();  // killed without releasing anything
  base::Result<Hold> hold = pending.Result.get();
  ASSERT_TRUE(hold.has_value()) << hold.error().Message();
}

TEST_F(LeaseTest, OwnersOfOneProcessExcludeEachOther) {
  std::shared_ptr<Owner> a = NewOwner("outer/repo");
  std::shared_ptr<Owner> b = NewOwner("outer/repo/sub");
  ASSERT_EQ(a->Identity(), b->Identity());
  base::Result<Hold> held = a->HoldWrite(base::Background());
  ASSERT_TRUE(held.has_value());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
  Pending pending = Start([&, ctx = ctx] { return b->HoldWrite(ctx); });
  ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting; }));
  EXPECT_FALSE(pending.Done());
  held->Release();
  EXPECT_TRUE(pending.Result.get().has_value());
  cancel();
}

// A waiting whole-workspace request holds its place in line: a path request
// that comes after it waits too, though the path hold already granted
// would share with it, and is served only once the workspace hold is done.
TEST_F(LeaseTest, ALaterSharedRequestDoesNotSlipPastAWaitingExclusiveOne) {
  std::shared_ptr<Owner> first = NewOwner("outer");
  std::shared_ptr<Owner> whole = NewOwner("outer");
  std::shared_ptr<Owner> later = NewOwner("outer");
  // Paths in two stripes: only the workspace request stands between them.
  auto [one, other] = FilesInTwoStripes();
  base::Result<Hold> held = first->HoldWriteForPath(base::Background(), one);
  ASSERT_TRUE(held.has_value());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
  Pending waiting = Start([&, ctx = ctx] { return whole->HoldWrite(ctx); });
  ASSERT_TRUE(testing::Eventually([&] { return whole->State().Waiting; }));
  Pending behind = Start([&, ctx = ctx] { return later->HoldWriteForPath(ctx, other); });
  ASSERT_TRUE(testing::Eventually([&] { return later->State().Waiting; }))
      << "the later path request was served past the waiting workspace request";
  EXPECT_FALSE(behind.Done());

  held->Release();
  base::Result<Hold> workspace = waiting.Result.get();
  ASSERT_TRUE(workspace.has_value()) << workspace.error().Message();
  EXPECT_FALSE(behind.Done());
  workspace->Release();
  base::Result<Hold> path = behind.Result.get();
  EXPECT_TRUE(path.has_value()) << path.error().Message();
  cancel();
}

// ---- the waiting side's read-out ------------------------------------------------

TEST_F(LeaseTest, AWaiterReportsWhatItWaitsFor) {
  Helper a(LeaseDir());
  ASSERT_EQ(a.Ask("paths " + At("outer") + " " + At("outer/Notes.MD")), "held");
  std::atomic<int> notices = 0;
  std::shared_ptr<Owner> b = NewOwner("outer", [&] { ++notices; });
  Pending pending =
      Start([&] { return b->HoldWriteForPath(base::Background(), At("outer/./Notes.MD")); });
  ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting && notices > 0; }));
  LeaseState waiting = b->State();
  EXPECT_EQ(waiting.Scope, "file");
  EXPECT_EQ(waiting.Label, "Notes.MD");
  EXPECT_THAT(waiting.WaitingKeys, ElementsAre(At("outer/Notes.MD")));
  EXPECT_FALSE(waiting.Acquired);
  EXPECT_EQ(notices.load(), 1);

  ASSERT_EQ(a.Ask("release"), "released");
  base::Result<Hold> hold = pending.Result.get();
  ASSERT_TRUE(hold.has_value()) << hold.error().Message();
  LeaseState held = b->State();
  EXPECT_FALSE(held.Waiting);
  EXPECT_THAT(held.WaitingKeys, IsEmpty());
  // Letter case is kept: on this file system Notes.MD and notes.md differ.
  EXPECT_EQ(held.Scope, "file");
  EXPECT_EQ(held.Label, "Notes.MD");
  EXPECT_EQ(held.HeldScope, "file");
  EXPECT_THAT(held.HeldKeys, ElementsAre(At("outer/Notes.MD")));
  EXPECT_EQ(notices.load(), 1);
}

TEST_F(LeaseTest, AWholeWorkspaceWaiterNamesTheWorkspace) {
  Helper a(LeaseDir());
  ASSERT_EQ(a.Ask("workspace " + At("outer/repo")), "held");
  std::shared_ptr<Owner> b = NewOwner("outer/repo/sub");
  Pending pending = Start([&] { return b->HoldWrite(base::Background()); });
  ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting; }));
  LeaseState waiting = b->State();
  EXPECT_EQ(waiting.Scope, "workspace");
  EXPECT_EQ(waiting.Label, "");
  EXPECT_THAT(waiting.WaitingKeys, ElementsAre(At("outer/repo")));
  ASSERT_EQ(a.Ask("release"), "released");
  base::Result<Hold> hold = pending.Result.get();
  ASSERT_TRUE(hold.has_value()) << hold.error().Message();
  EXPECT_THAT(b->HeldKeys(), ElementsAre(At("outer/repo")));
}

TEST_F(LeaseTest, ACancelledWaitLeavesNothingHeld) {
  Helper a(LeaseDir());
  ASSERT_EQ(a.Ask("workspace " + At("outer")), "held");
  std::shared_ptr<Owner> b = NewOwner("outer");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Pending pending = Start([&, ctx = ctx] { return b->HoldWriteForPath(ctx, At("outer/f.txt")); });
  ASSERT_TRUE(testing::Eventually([&] { return b->State().Waiting; }));
  cancel();
  base::Result<Hold> hold = pending.Result.get();
  ASSERT_FALSE(hold.has_value());
  EXPECT_TRUE(base::Is(hold.error(), base::kErrCanceled)) << hold.error().Message();
  EXPECT_THAT(hold.error().Message(), ::testing::StartsWith("acquire workspace write lease: "));
  LeaseState state = b->State();
  EXPECT_FALSE(state.Acquired);
  EXPECT_FALSE(state.Waiting);
  EXPECT_THAT(b->LockFilesForTest(), IsEmpty());
}

// ---- requests and keys ------------------------------------------------------------

TEST_F(LeaseTest, PathRequestsBecomeKeysOrAWholeWorkspaceHold) {
  fs::create_symlink(At("outer/inner"), At("outer/link"));
  struct Case {
    const char* Name;
    std::vector<std::string> Paths;
    std::string Scope;
    std::string Label;
    std::vector<std::string> Keys;
  };
  const Case cases[] = {
      {"two spellings of one file and another",
       {At("outer/a.txt"), At("outer/x/../a.txt"), At("outer/B.txt")},
       "files",
       "2 files",
       {At("outer/B.txt"), At("outer/a.txt")}},
      {"through a link, not yet existing",
       {At("outer/link/new/F.txt")},
       "file",
       "F.txt",
       {At("outer/inner/new/F.txt")}},
      {"outside the workspace", {At("other/f.txt")}, "workspace", "", {At("outer")}},
      {"one of several outside",
       {At("outer/a.txt"), At("other/f.txt")},
       "workspace",
       "",
       {At("outer")}},
      {"blank", {"  "}, "workspace", "", {At("outer")}},
      {"none", {}, "workspace", "", {At("outer")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<Owner> owner = NewOwner("outer");
    base::Result<Hold> hold = owner->HoldWriteForPaths(base::Background(), c.Paths);
    ASSERT_TRUE(hold.has_value()) << hold.error().Message();
    LeaseState state = owner->State();
    EXPECT_EQ(state.HeldScope, c.Scope);
    EXPECT_EQ(state.HeldLabel, c.Label);
    EXPECT_EQ(state.HeldKeys, c.Keys);
  }
}

TEST_F(LeaseTest, NewFailsClearly) {
  struct Case {
    const char* Name;
    std::string Root;
    std::string Dir;
    std::string Want;
  };
  tmp_.WriteFile("plain-file", "");
  const Case cases[] = {
      {"blank root", " ", LeaseDir(), "workspace root is empty"},
      {"blank folder", At("outer"), "\t", "workspace lease directory is unavailable"},
      {"folder below a file", At("outer"), tmp_.Join("plain-file/leases"),
       "create workspace lease directory: "},
  };
  for (const Case& c : cases) {
    auto owner = Owner::New(c.Root, c.Dir);
    ASSERT_FALSE(owner.has_value()) << c.Name;
    EXPECT_THAT(owner.error().Message(), ::testing::StartsWith(c.Want)) << c.Name;
  }
  auto missing = Owner::New(At("outer/not-yet"), LeaseDir());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)->Identity(), At("outer/not-yet"));
}

// ---- holds within one Owner --------------------------------------------------------

TEST_F(LeaseTest, HoldsOfOneOwnerAreCountedAndReleasedOnce) {
  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> first = owner->HoldWrite(base::Background());
  ASSERT_TRUE(first.has_value());
  std::vector<std::string> files = owner->LockFilesForTest();
  base::Result<Hold> second = owner->HoldWrite(base::Background());
  ASSERT_TRUE(second.has_value());
  base::Result<Hold> path = owner->HoldWriteForPath(base::Background(), At("outer/a.txt"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(owner->LockFilesForTest(), files) << "a reused hold took new locks";

  first->Release();
  first->Release();
  path->Release();
  EXPECT_FALSE(IdentityFree("outer")) << "one release dropped the other uses";
  second->Release();
  EXPECT_TRUE(IdentityFree("outer"));
  EXPECT_FALSE(owner->State().Acquired);
}

TEST_F(LeaseTest, ASubsetOfAPathHoldReusesIt) {
  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> both =
      owner->HoldWriteForPaths(base::Background(), {At("outer/a.txt"), At("outer/b.txt")});
  ASSERT_TRUE(both.has_value());
  std::vector<std::string> files = owner->LockFilesForTest();
  base::Result<Hold> one = owner->HoldWriteForPath(base::Background(), At("outer/b.txt"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(owner->LockFilesForTest(), files);
  EXPECT_EQ(owner->State().HeldLabel, "2 files");
}

TEST_F(LeaseTest, NestedRequestsOfOneThreadNeverWaitForThemselves) {
  // Two files in stripe order, so that the second request of each pair
  // asks for a lower stripe than the one held.
  auto [low, high] = FilesInTwoStripes();
  std::string same_as_high;
  for (int i = 0; same_as_high.empty(); ++i) {
    std::string candidate = At("outer/s" + std::to_string(i) + ".txt");
    if (detail::StripeOf(candidate) == detail::StripeOf(high)) same_as_high = candidate;
  }

  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> outer_hold = owner->HoldWriteForPath(base::Background(), high);
  ASSERT_TRUE(outer_hold.has_value());
  struct Case {
    const char* Name;
    std::vector<std::string> Paths;  // empty: whole workspace
    bool Granted;
  };
  const Case cases[] = {
      {"a lower stripe that is free", {low}, true},
      {"another file of the held stripe", {same_as_high}, true},
      {"the held file itself", {high}, true},
      {"the whole workspace", {}, false},
  };
  for (const Case& c : cases) {
    // A context that never ends: only the rule can keep this from hanging.
    base::Result<Hold> nested = c.Paths.empty()
                                    ? owner->HoldWrite(base::Background())
                                    : owner->HoldWriteForPaths(base::Background(), c.Paths);
    if (c.Granted) {
      EXPECT_TRUE(nested.has_value()) << c.Name << ": " << nested.error().Message();
    } else {
      ASSERT_FALSE(nested.has_value()) << c.Name;
      EXPECT_TRUE(base::Is(nested.error(), kErrNestedHold))
          << c.Name << ": " << nested.error().Message();
    }
  }
}

TEST_F(LeaseTest, ANestedRequestForALockHeldElsewhereFailsInsteadOfWaiting) {
  auto [low, high] = FilesInTwoStripes();
  Helper a(LeaseDir());
  ASSERT_EQ(a.Ask("paths " + At("outer") + " " + low), "held");
  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> held = owner->HoldWriteForPath(base::Background(), high);
  ASSERT_TRUE(held.has_value());
  base::Result<Hold> nested = owner->HoldWriteForPath(base::Background(), low);
  ASSERT_FALSE(nested.has_value());
  EXPECT_TRUE(base::Is(nested.error(), kErrNestedHold)) << nested.error().Message();
  EXPECT_THAT(owner->HeldKeys(), ElementsAre(high)) << "the failed request left a hold";
}

TEST_F(LeaseTest, AnotherThreadOfTheOwnerWaitsForPathHolds) {
  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> path = owner->HoldWriteForPath(base::Background(), At("outer/a.txt"));
  ASSERT_TRUE(path.has_value());
  std::atomic<bool> started = false;
  Pending pending = Start([&] {
    started = true;
    return owner->HoldWrite(base::Background());
  });
  ASSERT_TRUE(testing::Eventually([&] { return started.load(); }));
  // The whole-workspace request is the acquisition in progress, waiting in
  // the Owner (not on a file) until the path hold goes.
  ASSERT_TRUE(testing::Eventually([&] { return owner->AcquiringForTest(); }));
  EXPECT_FALSE(owner->State().Waiting);
  EXPECT_FALSE(pending.Done());
  path->Release();
  base::Result<Hold> whole = pending.Result.get();
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(owner->State().HeldScope, "workspace");
}

TEST_F(LeaseTest, AnotherThreadAskingForALowerStripeWaitsForTheHigherHold) {
  auto [low, high] = FilesInTwoStripes();
  std::shared_ptr<Owner> owner = NewOwner("outer");
  base::Result<Hold> held = owner->HoldWriteForPath(base::Background(), high);
  ASSERT_TRUE(held.has_value());
  // Path stripes are taken in ascending order within a process, so the
  // lower one waits until the higher hold is gone.
  Pending pending = Start([&] { return owner->HoldWriteForPath(base::Background(), low); });
  ASSERT_TRUE(testing::Eventually([&] { return owner->AcquiringForTest(); }));
  EXPECT_FALSE(pending.Done());
  held->Release();
  base::Result<Hold> lower = pending.Result.get();
  ASSERT_TRUE(lower.has_value()) << lower.error().Message();
  EXPECT_THAT(owner->HeldKeys(), ElementsAre(low));
}

// ---- runs, background jobs and grace ------------------------------------------------

TEST_F(LeaseTest, EndRunDropsEveryHoldAndLaterReleasesDoNothing) {
  std::shared_ptr<Owner> owner = NewOwner("outer");
  owner->BeginRun();
  owner->BeginRun();
  base::Result<Hold> leaked = owner->HoldWrite(base::Background());
  ASSERT_TRUE(leaked.has_value());
  ASSERT_TRUE(owner->AcquireWriteForPath(base::Background(), At("outer/a.txt")).has_value());
  owner->EndRun();
  EXPECT_FALSE(IdentityFree("outer")) << "a run is still going";
  owner->EndRun();
  EXPECT_TRUE(IdentityFree("outer"));
  EXPECT_FALSE(owner->State().Acquired);
  owner->EndRun();  // at zero already: still drops, nothing to drop

  // A new user of the workspace keeps it although the leaked use is
  // released afterwards.
  base::Result<Hold> fresh = owner->HoldWrite(base::Background());
  ASSERT_TRUE(fresh.has_value());
  leaked->Release();
  owner->ReleaseWrite();
  EXPECT_FALSE(IdentityFree("outer"));
  fresh->Release();
  EXPECT_TRUE(IdentityFree("outer"));
}

TEST_F(LeaseTest, LegacyHoldsAreReleasedNewestFirst) {
  std::shared_ptr<Owner> owner = NewOwner("outer");
  ASSERT_TRUE(owner->AcquireWrite(base::Background()).has_value());
  ASSERT_TRUE(owner->AcquireWriteForPath(base::Background(), At("outer/a.txt")).has_value());
  owner->ReleaseWrite();
  EXPECT_FALSE(IdentityFree("outer")) << "the older use went too";
  owner->ReleaseWrite();
  EXPECT_TRUE(IdentityFree("outer"));
  owner->ReleaseWrite();  // empty stack: nothing

  // Nested under its own path hold, a whole-workspace request of the same
  // thread is refused rather than left waiting for itself.
  ASSERT_TRUE(owner->AcquireWriteForPath(base::Background(), At("outer/a.txt")).has_value());
  EXPECT_TRUE(base::Is(testing::ErrorOf(owner->AcquireWrite(base::Background())), kErrNestedHold));
  owner->ReleaseWrite();
  EXPECT_FALSE(owner->State().Acquired);
}

TEST_F(LeaseTest, ABackgroundJobKeepsTheLocksUntilItEndsOrTheGraceRunsOut) {
  struct Case {
    const char* Name;
    bool JobEnds;      // else the grace period runs out
    bool NewRunFirst;  // BeginRun before the grace period runs out
  };
  const Case cases[] = {
      {"job ends", true, false},
      {"grace runs out", false, false},
      {"a new run cancels the grace", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::FakeClock clock;
    std::shared_ptr<Owner> owner = NewOwner("outer", {}, clock);
    base::Result<Hold> hold = owner->HoldWrite(base::Background());
    ASSERT_TRUE(hold.has_value());
    base::Channel<bool> done;
    owner->RetainUntil(done);
    hold->Release();
    EXPECT_FALSE(IdentityFree("outer")) << "the job's locks went with the tool call";
    ASSERT_EQ(clock.PendingTimers(), 1u);
    if (c.JobEnds) {
      done.Close();
      ASSERT_TRUE(testing::Eventually([&] { return IdentityFree("outer"); }));
      continue;
    }
    if (c.NewRunFirst) owner->BeginRun();
    clock.Advance(Owner::kGraceAfter - 1ns);
    EXPECT_FALSE(IdentityFree("outer"));
    clock.Advance(1ns);
    EXPECT_EQ(IdentityFree("outer"), !c.NewRunFirst);
    done.Close();
  }
}

TEST_F(LeaseTest, RetainWithoutHoldsDoesNothing) {
  base::FakeClock clock;
  std::shared_ptr<Owner> owner = NewOwner("outer", {}, clock);
  base::Channel<bool> done;
  owner->RetainUntil(done);
  base::Result<Hold> hold = owner->HoldWrite(base::Background());
  ASSERT_TRUE(hold.has_value());
  hold->Release();
  EXPECT_TRUE(IdentityFree("outer"));
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

}  // namespace
}  // namespace quillmar::workspacelease
