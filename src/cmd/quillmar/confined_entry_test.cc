// The built program carries the confinement entry: a command it runs
// confined can write inside its write roots and nowhere else.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/confinement.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::cmd::quillmar {
namespace {

std::string ProgramPath() {
  const char* dir = std::getenv("QUILLMAR_TEST_BINARY_DIR");
  return dir == nullptr ? std::string() : std::string(dir) + "/src/cmd/quillmar/quillmar";
}

int Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ConfinedEntryTest, ProgramConfinesWritesToTheWriteRoots) {
  std::string program = ProgramPath();
  if (program.empty() || !std::filesystem::exists(program)) {
    GTEST_SKIP() << "the program is not built beside this test";
  }
  if (sandbox::LandlockAbi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  testing::TempDir tmp;
  std::string ws = tmp.Join("ws");
  std::string outside = tmp.Join("outside");
  std::filesystem::create_directories(ws);
  std::filesystem::create_directories(outside);

  auto confined = [&](const std::string& script) {
    std::vector<std::string> args =
        sandbox::ConfinedArgs({.WriteRoots = {ws}}, {"/bin/sh", "-c", script});
    args[0] = program;  // the program's entry, not this test binary's
    return Spawn(args);
  };
  EXPECT_EQ(confined("echo ok > " + ws + "/in.txt"), 0);
  EXPECT_NE(confined("echo no > " + outside + "/out.txt"), 0);
  EXPECT_NE(confined("echo no > " + ws + "/../outside/dots.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(ws + "/in.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside + "/out.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside + "/dots.txt"));

  // A marker with a malformed policy never runs the command unconfined.
  EXPECT_EQ(Spawn({program, "__quillmar-sandbox-exec", "--bogus", "--", "/bin/true"}), 126);
}

}  // namespace
}  // namespace quillmar::cmd::quillmar
