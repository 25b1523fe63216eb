// The inbox shared by real processes: a writer killed at every step of its
// commits, two writers racing with one idempotency key, and a live owner
// whose items another process must leave alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "sessioninbox/store.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::sessioninbox {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelperEnv = "QUILLMAR_SESSIONINBOX_TEST_HELPER";
constexpr int kReplyFd = testing::kPeerReplyFd;

// ---- the helper process ----------------------------------------------------
//
// This test binary doubles as the other process: started with kHelperEnv set
// to a session path, it reads commands on standard input and answers each on
// descriptor kReplyFd with "ok [value]" or "err <message>":
//   "crash <n>": the n-th file operation from now kills the process first
//   "ops": the number of file operations so far
//   "open": opens the inbox (every other command does so first)
//   "enqueue <key> <text>": answers the item id ("-" for no key)
//   "claim <id>", "ack <id>"

// Passes every operation to the real file system, counting them, and kills
// the process just before the one it is told to.
class KillingFileOps final : public fileutil::FileOps {
 public:
  void KillAt(int n) { kill_at_ = seen_ + n; }
  int Seen() const { return seen_; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    Step();
    return Real().Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    Step();
    return Real().Write(fd, data, size);
  }
  int Fsync(int fd) override {
    Step();
    return Real().Fsync(fd);
  }
  int Fdatasync(int fd) override {
    Step();
    return Real().Fdatasync(fd);
  }
  int Ftruncate(int fd, off_t length) override {
    Step();
    return Real().Ftruncate(fd, length);
  }
  int Fchmod(int fd, mode_t mode) override {
    Step();
    return Real().Fchmod(fd, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    return Real().Rename(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    Step();
    return Real().Link(from, to);
  }
  int LinkOpenFile(int fd, const std::string& to) override {
    Step();
    return Real().LinkOpenFile(fd, to);
  }
  int Unlink(const std::string& path) override {
    Step();
    return Real().Unlink(path);
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    Step();
    return Real().Mkdir(path, mode);
  }
  int Rmdir(const std::string& path) override {
    Step();
    return Real().Rmdir(path);
  }
  int Close(int fd) override { return Real().Close(fd); }

 private:
  static fileutil::FileOps& Real() { return fileutil::SystemFileOps(); }
  void Step() {
    if (++seen_ == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  std::atomic<int> seen_{0};
  int kill_at_ = 0;
};

int RunHelper(const std::string& session) {
  FILE* replies = ::fdopen(kReplyFd, "w");
  if (replies == nullptr) return 3;
  auto reply = [&](const std::string& text) {
    std::fprintf(replies, "%s\n", text.c_str());
    std::fflush(replies);
  };
  KillingFileOps ops;
  std::unique_ptr<Store> store;
  auto open = [&]() -> bool {
    if (store) return true;
    StoreOptions options;
    options.Ops = &ops;
    base::Result<std::unique_ptr<Store>> opened = Store::Open(session, options);
    if (!opened) {
      reply("err " + opened.error().Message());
      return false;
    }
    store = std::move(*opened);
    return true;
  };
  auto answer = [&](const base::Result<void>& done) {
    reply(done ? std::string("ok") : "err " + done.error().Message());
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "crash") {
      int n = 0;
      words >> n;
      ops.KillAt(n);
      reply("ok");
    } else if (command == "ops") {
      reply("ok " + std::to_string(ops.Seen()));
    } else if (!open()) {
      continue;
    } else if (command == "open") {
      reply("ok");
    } else if (command == "enqueue") {
      std::string key;
      std::string text;
      words >> key;
      std::getline(words, text);
      base::Result<InboxReceipt> receipt = store->Enqueue(EnqueueRequest{
          .Envelope = PromptEnvelope{.SubmitText = text}, .Idempotency = key == "-" ? "" : key});
      reply(receipt ? "ok " + receipt->ItemId : "err " + receipt.error().Message());
    } else if (command == "claim" || command == "ack") {
      std::string id;
      words >> id;
      answer(command == "claim" ? store->ClaimItem(id) : store->AckDequeue(id));
    } else {
      reply("err unknown command");
    }
  }
  return 0;
}

class HelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* session = std::getenv(kHelperEnv)) _exit(RunHelper(session));
  }
};
[[maybe_unused]] ::testing::Environment* const kHelperEnvironment =
    ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

// The parent's handle on a helper process.
class Helper : public testing::PeerProcess {
 public:
  explicit Helper(const std::string& session) : PeerProcess("inbox-helper", kHelperEnv, session) {}
};

// The value after "ok ", or "" for any other reply.
std::string OkValue(const std::string& reply) {
  return reply.starts_with("ok ") ? reply.substr(3) : "";
}

class ProcessTest : public ::testing::Test {
 protected:
  static std::unique_ptr<Store> OpenInbox(const std::string& session) {
    base::Result<std::unique_ptr<Store>> store = Store::Open(session);
    EXPECT_TRUE(store) << store.error().Message();
    return store ? std::move(*store) : nullptr;
  }
};

// What a helper was told had happened before it died.
struct Acknowledged {
  std::string First;
  std::string Second;
  bool Claimed = false;
  bool Acked = false;
};

// Queues two prompts, then claims and acknowledges the first; stops at the
// first answer that is not a success.
void RunScenario(Helper& helper, Acknowledged& done) {
  done.First = OkValue(helper.Ask("enqueue key-1 first"));
  if (done.First.empty()) return;
  done.Second = OkValue(helper.Ask("enqueue - second"));
  if (done.Second.empty()) return;
  if (helper.Ask("claim " + done.First) != "ok") return;
  done.Claimed = true;
  if (helper.Ask("ack " + done.First) != "ok") return;
  done.Acked = true;
}

TEST_F(ProcessTest, AWriterKilledAtAnyStepLosesNothingItWasToldWasDone) {
  int steps = 0;
  {
    testing::TempDir dir;
    Helper helper(dir.Join("s.jsonl"));
    Acknowledged done;
    RunScenario(helper, done);
    ASSERT_TRUE(done.Acked) << "the scenario runs through without a kill";
    steps = std::stoi(OkValue(helper.Ask("ops")));
    ASSERT_GT(steps, 10);
  }
  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE("killed before file operation " + std::to_string(kill_at));
    testing::TempDir dir;
    const std::string session = dir.Join("s.jsonl");
    Acknowledged done;
    {
      Helper helper(session);
      ASSERT_EQ(helper.Ask("crash " + std::to_string(kill_at)), "ok");
      RunScenario(helper, done);
      EXPECT_FALSE(done.Acked) << "the kill came";
    }
    auto store = OpenInbox(session);
    ASSERT_TRUE(store);
    InboxSnapshot view = store->Snapshot();
    for (const InboxItemMeta& item : view.Items) {
      base::Result<ItemRead> read = store->ReadItem(item.Id);
      EXPECT_TRUE(read) << "listed but unreadable: " << item.Id << ": " << read.error().Message();
      EXPECT_NE(item.State, "running") << "the dead writer's claim is recovered";
    }
    auto body_of = [&](const std::string& id) -> std::string {
      base::Result<ItemRead> read = store->ReadItem(id);
      return read ? read->Envelope.SubmitText : "(missing)";
    };
    if (!done.First.empty()) {
      // Once its claim was acknowledged, the acknowledgement may have landed.
      bool listed = false;
      for (const InboxItemMeta& item : view.Items) listed = listed || item.Id == done.First;
      if (!done.Claimed || listed) EXPECT_EQ(body_of(done.First), "first");
    }
    if (!done.Second.empty()) EXPECT_EQ(body_of(done.Second), "second");
    if (!done.First.empty()) {
      // The key still leads to the first item, queued or already gone.
      base::Result<InboxReceipt> again = store->Enqueue(EnqueueRequest{
          .Envelope = PromptEnvelope{.SubmitText = "first"}, .Idempotency = "key-1"});
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_EQ(again->ItemId, done.First);
    }
  }
}

TEST_F(ProcessTest, TwoProcessesWithOneKeyMakeOneItem) {
  testing::TempDir dir;
  const std::string session = dir.Join("s.jsonl");
  Helper a(session);
  Helper b(session);
  ASSERT_EQ(a.Ask("open"), "ok");
  ASSERT_EQ(b.Ask("open"), "ok");
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::string command = "enqueue key-" + std::to_string(round) + " same prompt";
    a.Send(command);
    b.Send(command);
    std::string from_a = OkValue(a.Reply());
    std::string from_b = OkValue(b.Reply());
    ASSERT_FALSE(from_a.empty());
    EXPECT_EQ(from_a, from_b) << "round " << round;
  }
  auto store = OpenInbox(session);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Snapshot().Items.size(), static_cast<size_t>(kRounds));
}

TEST_F(ProcessTest, ALiveOwnersItemsAreLeftToItUntilItIsGone) {
  testing::TempDir dir;
  const std::string session = dir.Join("s.jsonl");
  Helper owner(session);
  const std::string id = OkValue(owner.Ask("enqueue - its turn"));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(owner.Ask("claim " + id), "ok");

  auto store = OpenInbox(session);
  ASSERT_TRUE(store);
  InboxSnapshot view = store->Snapshot();
  ASSERT_EQ(view.Items.size(), 1u);
  EXPECT_EQ(view.Items[0].State, "running");
  EXPECT_FALSE(view.Paused);
  EXPECT_EQ(store->RecoverOrphanedInFlight({}).value(), 0);
  // This process's own change must not make the owner lose its item either.
  ASSERT_TRUE(store->Enqueue(EnqueueRequest{.Envelope = PromptEnvelope{.SubmitText = "more"}}));
  ASSERT_EQ(owner.Ask("ack " + id), "ok");

  const std::string next = OkValue(owner.Ask("enqueue - next turn"));
  ASSERT_EQ(owner.Ask("claim " + next), "ok");
  owner.Kill();
  view = store->Snapshot();
  ASSERT_EQ(view.Items.size(), 2u);
  EXPECT_EQ(view.Items[1].State, "uncertain");
  EXPECT_TRUE(view.Paused);
  EXPECT_TRUE(view.Recovered);
}

}  // namespace
}  // namespace quillmar::sessioninbox
