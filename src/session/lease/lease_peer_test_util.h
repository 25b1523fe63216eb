// The lease peer: another instance of the program, started from a test
// binary with kLeasePeerEnv set, that takes and gives back session leases on
// command. A test binary that starts peers registers LeasePeerEnvironment
// once, so that the started copy serves commands instead of running tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "fileutil/replace_hooks.h"
#include "session/lease/session_lease.h"
#include "session/lease/writer_id.h"
#include "testing/peer_process.h"

namespace quillmar::session::lease::testutil {

inline constexpr const char* kLeasePeerEnv = "QUILLMAR_SESSION_LEASE_TEST_PEER";
inline constexpr int kReplyFd = testing::kPeerReplyFd;

// The writer id a failed acquisition names, or "-" when it names none.
inline std::string HolderNamed(const base::Error& err) {
  const auto* held = base::As<SessionLeaseError>(err);
  if (held == nullptr || !held->Info || held->Info->WriterId.empty()) return "-";
  return held->Info->WriterId;
}

class SlowLeaseOpenOps : public fileutil::ForwardingFileOps {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = ForwardingFileOps::Open(path, flags, mode);
    if (path.ends_with(".lease.lock")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return fd;
  }
};

// Another instance of the program. Commands, one a line, each answered on
// kReplyFd: "whoami" (its writer id); "clock <unix seconds>" (sets its
// clock); "acquire <path>" and "handoff-acquire <path> <from> <id>" ("held",
// or "busy <holder named>", or "error <text>"); "release"; "handoff <to>
// <id>" ("released" or "error <text>"); "inspect <path>" ("held <writer>" or
// "free"); "contend <path> <log> <rounds>" (tries to take and give back the
// lease rounds times, writing "enter <pid>" and "leave <pid>" lines to log
// while it holds it; answers "done <times held>").
inline int RunLeasePeer() {
  base::FakeClock clock;
  std::shared_ptr<SessionLease> lease;
  auto reply = [](const std::string& text) {
    const std::string line = text + "\n";
    return ::write(kReplyFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  auto answer = [&](base::Result<std::shared_ptr<SessionLease>> taken) {
    if (taken) {
      lease = *std::move(taken);
      return reply("held");
    }
    if (base::Is(taken.error(), kErrSessionLeaseHeld)) {
      return reply("busy " + HolderNamed(taken.error()));
    }
    return reply("error " + taken.error().Message());
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "whoami") {
      reply(ProcessWriterId());
    } else if (command == "clock") {
      int64_t seconds = 0;
      words >> seconds;
      clock.Set(base::WallTime(std::chrono::seconds(seconds)));
      reply("set");
    } else if (command == "acquire") {
      std::string path;
      words >> path;
      answer(TryAcquireSessionLease(path, clock));
    } else if (command == "handoff-acquire") {
      std::string path, from, id;
      words >> path >> from >> id;
      answer(TryAcquireSessionLeaseWithHandoff(path, from, id, clock));
    } else if (command == "release") {
      if (lease) lease->Release();
      lease.reset();
      reply("released");
    } else if (command == "handoff") {
      std::string to, id;
      words >> to >> id;
      base::Result<void> done =
          lease ? lease->ReleaseForHandoff(to, id) : base::Fail(base::New("no lease"));
      if (done) lease.reset();
      reply(done ? "released" : "error " + done.error().Message());
    } else if (command == "contend") {
      std::string path, log;
      int rounds = 0;
      words >> path >> log >> rounds;
      base::UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
      const std::string enter = "enter " + std::to_string(::getpid()) + "\n";
      const std::string leave = "leave " + std::to_string(::getpid()) + "\n";
      // A pause between opening the lease lock file and locking it gives
      // a holder's release (delete, then unlock) time to land in between.
      SlowLeaseOpenOps slow;
      fileutil::ScopedDefaultFileOps scoped(slow);
      int held = 0;
      for (int i = 0; i < rounds; ++i) {
        base::Result<std::shared_ptr<SessionLease>> taken = TryAcquireSessionLease(path, clock);
        if (!taken) continue;
        ++held;
        bool written = ::write(out.Get(), enter.data(), enter.size()) > 0;
        written = ::write(out.Get(), leave.data(), leave.size()) > 0 && written;
        if (!written) held = -1000000;
        (*taken)->Release();
      }
      reply("done " + std::to_string(held));
    } else if (command == "inspect") {
      std::string path;
      words >> path;
      base::Result<SessionLeaseInspection> seen = InspectSessionLease(path);
      reply(!seen        ? "error " + seen.error().Message()
            : seen->Held ? "held " + seen->Info.WriterId
                         : "free");
    }
  }
  return 0;
}

class LeasePeerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kLeasePeerEnv) != nullptr) _exit(RunLeasePeer());
  }
};

}  // namespace quillmar::session::lease::testutil
