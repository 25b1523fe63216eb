// One edit_file call on a 100 MB text file: its wall time, and how many
// times the call read the whole file (the kernel's count of bytes this
// process read, divided by the file's size). The identity checks before
// the write must not read the file again when nothing else touched it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/path.h"
#include "tool/builtin/edit_file.h"
#include "tool/builtin/workspace_frame.h"

namespace quillmar::tool::builtin {
namespace {

constexpr size_t kFileBytes = 100u << 20;

// Bytes this process has read so far.
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Waits until the clock the kernel stamps file changes with has passed the
// file's last change, as it has for any file the model edits a moment after
// it last changed.
void WaitUntilSettled(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  for (struct timespec now{};;) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
  }
}

class BenchFile {
 public:
  BenchFile() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillmar-edit-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto real = base::EvalSymlinks(dir_.string());
    root_ = real ? *real : dir_.string();
    path_ = root_ + "/big.txt";
    std::string line = "    value = compute(alpha, beta, gamma) + offset; // 0123456789\n";
    std::ofstream out(path_, std::ios::binary);
    size_t written = 0;
    for (size_t i = 0; written < kFileBytes; ++i) {
      if (i == 800'000) {
        out << "    needle_0 = 1;\n";
        written += 18;
      }
      out << line;
      written += line.size();
    }
  }
  ~BenchFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Root() const { return root_; }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string root_;
  std::string path_;
};

void BM_EditFile100Mb(benchmark::State& state) {
  static const BenchFile file;
  Workspace ws;
  ws.WorkDir = file.Root();
  auto frame = WorkspaceFrame::New(ws);
  if (!frame) {
    state.SkipWithError(frame.error().Message().c_str());
    return;
  }
  EditFileTool tool(*frame);
  int64_t read_total = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WaitUntilSettled(file.Path());
    std::string args = nlohmann::json{{"path", file.Path()},
                                      {"old_string", "needle_" + std::to_string(n)},
                                      {"new_string", "needle_" + std::to_string(n + 1)}}
                           .dump();
    int64_t before = BytesRead();
    state.ResumeTiming();
    auto got = tool.Execute(base::Background(), args);
    state.PauseTiming();
    read_total += BytesRead() - before;
    state.ResumeTiming();
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    ++n;
  }
  state.counters["file_reads_per_edit"] = static_cast<double>(read_total) /
                                          static_cast<double>(kFileBytes) /
                                          static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_EditFile100Mb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace quillmar::tool::builtin

BENCHMARK_MAIN();
