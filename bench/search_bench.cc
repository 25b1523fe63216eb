// Search and listing over one generated tree of 100,000 small text files:
// the native grep engine against ripgrep (the ratio of their wall times,
// measured in the same iterations), and the recursive glob and ls walks,
// which must stay bounded however large the tree.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "proc/look_path.h"
#include "tool/builtin/glob.h"
#include "tool/builtin/grep_native.h"
#include "tool/builtin/ls.h"

namespace quillmar::tool::builtin {
namespace {

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 100;

// The tree, made once per process and removed when it exits: 1,000 folders
// of 100 files of 40 lines; every 997th file holds one needle.
class BenchTree {
 public:
  BenchTree() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillmar-search-bench-" + std::to_string(::getpid()));
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    int n = 0;
    for (int d = 0; d < kDirs; ++d) {
      std::filesystem::path sub =
          dir_ / ("pkg" + std::to_string(d / 100)) / ("mod" + std::to_string(d));
      std::filesystem::create_directories(sub);
      for (int f = 0; f < kFilesPerDir; ++f, ++n) {
        std::ofstream out(sub / ("file" + std::to_string(f) + ".txt"));
        for (int l = 0; l < 40; ++l) out << line;
        if (n % 997 == 0) out << "found QUILLMAR_NEEDLE_" << n << "\n";
      }
    }
  }
  ~BenchTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

const std::string& Tree() {
  static const BenchTree tree;
  static const std::string path = tree.Path();
  return path;
}

constexpr const char* kPattern = "QUILLMAR_NEEDLE_[0-9]+";

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs ripgrep over the tree and returns how many lines it printed.
int RunRipgrep(const std::string& rg, const std::string& root) {
  std::string cmd = "'" + rg + "' --no-heading --line-number --with-filename --color never " +
                    "--regexp '" + kPattern + "' -- '" + root + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) ++lines;
  ::pclose(pipe);
  return lines;
}

void BM_GrepNativeVsRipgrep(benchmark::State& state) {
  const std::string& root = Tree();
  auto rg = proc::LookPath("rg");
  if (!rg) {
    state.SkipWithError("ripgrep is not installed");
    return;
  }
  re2::RE2 re(kPattern);
  ResolvedPath path{root, root, root, root, false};
  double native_total = 0;
  double rg_total = 0;
  size_t found = 0;
  int rg_found = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    GrepMatches m = RunNativeGrep(base::Background(), re, path, ReadRules{});
    auto t1 = std::chrono::steady_clock::now();
    rg_found = RunRipgrep(*rg, root);
    auto t2 = std::chrono::steady_clock::now();
    found = m.Lines.size();
    native_total += Seconds(t1 - t0);
    rg_total += Seconds(t2 - t1);
  }
  state.counters["native_s"] = native_total / static_cast<double>(state.iterations());
  state.counters["rg_s"] = rg_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = native_total / rg_total;
  state.counters["native_matches"] = static_cast<double>(found);
  state.counters["rg_matches"] = rg_found;
}
BENCHMARK(BM_GrepNativeVsRipgrep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GlobRecursive(benchmark::State& state) {
  GlobTool tool(GlobTool::Fields{.WorkDir = Tree()});
  const char* args =
      state.range(0) == 0 ? R"({"pattern":"**/*.none"})" : R"({"pattern":"**/*.txt"})";
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = tool.Execute(base::Background(), args);
    bytes = out ? out->size() : 0;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// 0: nothing matches, the whole tree is walked; 1: the walk stops at 1,000.
BENCHMARK(BM_GlobRecursive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsRecursive(benchmark::State& state) {
  ListDirTool tool(ListDirTool::Fields{.WorkDir = Tree()});
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = tool.Execute(base::Background(), R"({"recursive":true})");
    bytes = out ? out->size() : 0;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LsRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmar::tool::builtin

BENCHMARK_MAIN();
