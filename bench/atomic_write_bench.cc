// Cost of one atomic write of a small state file: on the real disk, where the
// two flushes dominate, and on a memory file system, where the system calls
// themselves are most of what is left.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fileutil/atomic_write.h"

namespace quillmar::fileutil {
namespace {

// A fresh folder under root, removed with the benchmark state.
class BenchDir {
 public:
  explicit BenchDir(const std::filesystem::path& root) {
    path_ = root / ("quillmar-atomic-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::filesystem::path RootFor(int64_t on_memory_fs) {
  if (on_memory_fs != 0 && std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

void BM_AtomicWriteFile(benchmark::State& state) {
  BenchDir dir(RootFor(state.range(0)));
  const std::string path = dir.File("state.json");
  const std::string data(static_cast<size_t>(state.range(1)), 'x');
  for (auto _ : state) {
    if (!AtomicWriteFile(path, data, 0600)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_AtomicWriteFile)
    ->ArgNames({"shm", "bytes"})
    ->Args({0, 4096})
    ->Args({1, 4096})
    ->Unit(benchmark::kMicrosecond);

void BM_AtomicWriteFileStrict(benchmark::State& state) {
  BenchDir dir(RootFor(state.range(0)));
  const std::string path = dir.File("state.json");
  const std::string data(static_cast<size_t>(state.range(1)), 'x');
  for (auto _ : state) {
    if (!AtomicWriteFileStrict(path, data, 0600)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_AtomicWriteFileStrict)
    ->ArgNames({"shm", "bytes"})
    ->Args({0, 4096})
    ->Args({1, 4096})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmar::fileutil

BENCHMARK_MAIN();
