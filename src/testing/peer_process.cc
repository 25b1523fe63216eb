#include "testing/peer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "base/result.h"

extern char** environ;

namespace quillmar::testing {

PeerProcess::PeerProcess(std::string_view name, std::string_view marker, std::string_view value) {
  base::Result<base::PipeEnds> commands = base::OpenPipe();
  base::Result<base::PipeEnds> replies = base::OpenPipe();
  EXPECT_TRUE(commands.has_value() && replies.has_value());
  if (!commands || !replies) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, commands->Read.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, replies->Write.Get(), kPeerReplyFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(marker) + "=" + std::string(value));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0(name);
  char* argv[] = {argv0.data(), nullptr};
  EXPECT_EQ(::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  commands_ = std::move(commands->Write);
  replies_ = std::move(replies->Read);
}

PeerProcess::~PeerProcess() { Kill(); }

void PeerProcess::Send(std::string_view command) {
  std::string line = std::string(command) + "\n";
  // A peer that ended already makes the write fail; its empty reply says so.
  (void)!::write(commands_.Get(), line.data(), line.size());
}

std::string PeerProcess::Reply(std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd ready = {replies_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
    char c;
    if (::read(replies_.Get(), &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

std::string PeerProcess::Ask(std::string_view command) {
  Send(command);
  return Reply();
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace quillmar::testing
