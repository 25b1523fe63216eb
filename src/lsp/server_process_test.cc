#include "lsp/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/temp_dir.h"

namespace quillmar::lsp {
namespace {

// Whether pid names a live process (a zombie counts as gone).
bool Alive(pid_t pid) { return !testing::ProcessEnded(pid); }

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
  EXPECT_TRUE(testing::Eventually([&] {
    helpers.clear();
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) helpers.push_back(pid);
    return helpers.size() >= 3;
  }));
  ASSERT_EQ(helpers.size(), 3u);
  for (pid_t pid : helpers) ASSERT_TRUE(Alive(pid)) << pid;

  (*server)->Kill();
  EXPECT_TRUE((*server)->Exited());
  for (pid_t pid : helpers) {
    EXPECT_TRUE(testing::EventuallyEnded({pid})) << "helper " << pid << " survived";
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace quillmar::lsp
