// Start-up of the program for the shortest command (`--version`) beside
// `/bin/true`, each a fresh process started and waited for. What a short
// command costs is mostly what the dynamic loader does before main: a
// library linked but never called still has to be found, mapped and
// relocated.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts `argv` with its output to /dev/null and waits for it; a start that
// fails or a non-zero exit ends the benchmark with an error.
void RunOnce(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    state.SkipWithError(("cannot start " + args[0]).c_str());
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError((args[0] + " did not exit cleanly").c_str());
  }
}

void BM_Start(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    RunOnce(state, args);
  }
}

BENCHMARK_CAPTURE(BM_Start, true, std::vector<std::string>{"/bin/true"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Start, quillmar_version,
                  std::vector<std::string>{QUILLMAR_PROGRAM, "--version"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
