#include "lsp/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace quillmar::lsp {
namespace {

// Whether pid names a live process (a zombie counts as gone).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls for a process to end; the kill happens before, so this only waits
// for the kernel to finish it.
bool GoneWithin(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Helpers a server leaves behind in every way a process can try to get
// away: in its group, in a session of its own, and orphaned by a double
// fork into a new session.
TEST(ServerProcessTest, KillEndsEveryHelperTheServerStarted) {
  testing::TempDir dir;
  const std::string pids = dir.Join("pids");
  const std::string script = "sleep 300 & echo $! >> " + pids + "; setsid sleep 300 & echo $! >> " +
                             pids + "; (setsid sh -c 'sleep 300 & echo $! >> " + pids +
                             "' &); exec cat";
  auto server =
      ServerProcess::Start("/bin/sh", {"-c", script}, dir.Path().string(), ServerEnvironment({}));
  ASSERT_TRUE(server) << server.error().Message();

  std::vector<pid_t> helpers;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (helpers.size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    helpers.clear();
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) helpers.push_back(pid);
  }
  ASSERT_EQ(helpers.size(), 3u);
  for (pid_t pid : helpers) ASSERT_TRUE(Alive(pid)) << pid;

  (*server)->Kill();
  EXPECT_TRUE((*server)->Exited());
  for (pid_t pid : helpers) {
    EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(5))) << "helper " << pid << " survived";
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace quillmar::lsp
