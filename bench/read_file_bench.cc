// read_file paging through one generated 1 GiB text file: a page from the
// start, the middle and the end, each read cold (no remembered line starts,
// so the lines before the page are counted) and warm (a line start near
// the page is remembered), and a whole pass page by page as a model makes
// it. A warm page must cost about one page however deep it lies, and a pass
// must cost about one read of the file, not one per page.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tool/builtin/line_index.h"
#include "tool/builtin/read_file.h"

namespace quillmar::tool::builtin {
namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;

// A generated file, made once per process and removed when it exits.
class BenchFile {
 public:
  enum class Encoding { kUtf8, kUtf16 };

  // Lines of 20 to `longest` bytes up to `bytes` of file; UTF-16 is
  // little-endian with a mark and CRLF line ends.
  BenchFile(std::string name, int64_t bytes, Encoding encoding, int longest) {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillmar-read-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / (name + ".txt")).string();
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    const bool wide = encoding == Encoding::kUtf16;
    std::string chunk = wide ? "\xFF\xFE" : "";
    int64_t written = 0;
    while (written < bytes) {
      while (chunk.size() < (1u << 20)) {
        ++lines_;
        const std::string line = fmt::format("{:>9} {}{}", lines_,
                                             std::string(10 + (lines_ * 37) % (longest - 20), 'x'),
                                             wide ? "\r\n" : "\n");
        if (!wide) {
          chunk += line;
          continue;
        }
        for (char c : line) {
          chunk += c;
          chunk += '\0';
        }
      }
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      written += static_cast<int64_t>(chunk.size());
      chunk.clear();
    }
    std::fclose(out);
  }
  ~BenchFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Path() const { return path_; }
  int64_t Lines() const { return lines_; }
  // Drops every remembered line start of the file.
  void Forget() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
      LineIndexCache::Shared().Forget(FileStamp::Of(st));
    }
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
  int64_t lines_ = 0;
};

// 1 GiB of UTF-8: lines of 20 to 180 bytes, about 10.7 million of them.
const BenchFile& File() {
  static const BenchFile file("big", kFileBytes, BenchFile::Encoding::kUtf8, 180);
  return file;
}

int64_t OffsetFor(int where) {
  const int64_t lines = File().Lines();
  switch (where) {
    case 0:
      return 0;
    case 1:
      return lines / 2;
    default:
      return lines - 2000;
  }
}

// state.range(0): 0 start, 1 middle, 2 end; state.range(1): 0 cold, 1 warm.
void BM_ReadFilePage(benchmark::State& state) {
  const BenchFile& file = File();
  ReadFileTool tool;
  const int64_t offset = OffsetFor(static_cast<int>(state.range(0)));
  const bool warm = state.range(1) == 1;
  const std::string args = fmt::format(R"({{"path":"{}","offset":{}}})", file.Path(), offset);
  file.Forget();
  if (warm) (void)tool.Execute(base::Background(), args);  // remembers a nearby line start
  size_t bytes = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      file.Forget();
      state.ResumeTiming();
    }
    auto out = tool.Execute(base::Background(), args);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    bytes = out->size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["offset"] = static_cast<double>(offset);
}
BENCHMARK(BM_ReadFilePage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"where", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every page of the file in order, with the default limit, starting with
// nothing remembered.
void BM_ReadFileWholePass(benchmark::State& state) {
  const BenchFile& file = File();
  ReadFileTool tool;
  int64_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    file.Forget();
    state.ResumeTiming();
    pages = 0;
    for (int64_t offset = 0; offset < file.Lines(); offset += 2000) {
      auto out = tool.Execute(base::Background(),
                              fmt::format(R"({{"path":"{}","offset":{}}})", file.Path(), offset));
      if (!out) {
        state.SkipWithError(out.error().Message().c_str());
        return;
      }
      ++pages;
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadFileWholePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A UTF-16 file (little-endian with a mark) of 64 MiB: about 560,000 lines
// of text, the shape of a large log or export written by a Windows tool.
const BenchFile& WideFile() {
  static const BenchFile file("utf16", int64_t{64} << 20, BenchFile::Encoding::kUtf16, 120);
  return file;
}

// A page of the UTF-16 file: state.range(0): 1 middle, 2 end;
// state.range(1): 0 cold (decoded from the start), 1 warm (from a
// remembered line start near the page).
void BM_ReadUtf16Page(benchmark::State& state) {
  const BenchFile& file = WideFile();
  ReadFileTool tool;
  const int64_t offset = state.range(0) == 1 ? file.Lines() / 2 : file.Lines() - 2000;
  const bool warm = state.range(1) == 1;
  const std::string args = fmt::format(R"({{"path":"{}","offset":{}}})", file.Path(), offset);
  file.Forget();
  if (warm) (void)tool.Execute(base::Background(), args);
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      file.Forget();
      state.ResumeTiming();
    }
    auto out = tool.Execute(base::Background(), args);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
  }
  state.counters["offset"] = static_cast<double>(offset);
}
BENCHMARK(BM_ReadUtf16Page)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"where", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillmar::tool::builtin

BENCHMARK_MAIN();
