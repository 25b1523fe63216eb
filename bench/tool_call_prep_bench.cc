// The work done for every writing or validated call before it runs: the
// argument check against a schema already compiled (a cache hit, as on every
// call after a tool's first), and the change preview of a small edit in a
// large file, where trimming the equal head and tail keeps the differencing
// to the changed lines.

#include <benchmark/benchmark.h>

#include <string>

#include "diff/change.h"
#include "tool/argument_validation.h"

namespace {

using namespace quillmar;

constexpr const char* kEditSchema =
    R"({"type":"object","properties":{"path":{"type":"string"},"old_string":{"type":"string"},)"
    R"("new_string":{"type":"string"},"replace_all":{"type":"boolean"}},)"
    R"("required":["path","old_string","new_string"],"additionalProperties":false})";

void BM_ValidateCachedSchema(benchmark::State& state) {
  const std::string args =
      R"({"path":"src/main.cc","old_string":"int x = 1;","new_string":"int x = 2;"})";
  for (auto _ : state) {
    base::Result<tool::ArgumentCheck> check = tool::ValidateJsonSchemaValue(kEditSchema, args);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_ValidateCachedSchema);

void BM_ValidateCachedSchemaWithViolations(benchmark::State& state) {
  const std::string args = R"({"path":7,"extra":true})";
  for (auto _ : state) {
    base::Result<tool::ArgumentCheck> check = tool::ValidateJsonSchemaValue(kEditSchema, args);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_ValidateCachedSchemaWithViolations);

// One line changed in the middle of a file of state.range(0) lines.
void BM_PreviewSmallEditInLargeFile(benchmark::State& state) {
  std::string old_text;
  for (int64_t i = 0; i < state.range(0); ++i) {
    old_text += "line " + std::to_string(i) + " of a source file that is long enough\n";
  }
  std::string new_text = old_text;
  size_t middle = new_text.find("line " + std::to_string(state.range(0) / 2) + " ");
  new_text.replace(middle, 4, "LINE");
  for (auto _ : state) {
    diff::Change change = diff::Build("big.cc", old_text, new_text, diff::kKindModify);
    benchmark::DoNotOptimize(change);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(old_text.size()));
}
BENCHMARK(BM_PreviewSmallEditInLargeFile)->Arg(1000)->Arg(100000);

// A rewrite at the render limit: 1000 old lines replaced by 1000 new ones.
void BM_PreviewRewriteAtRenderLimit(benchmark::State& state) {
  std::string old_text;
  std::string new_text;
  for (int i = 0; i < 1000; ++i) {
    old_text += "old " + std::to_string(i) + "\n";
    new_text += "new " + std::to_string(i) + "\n";
  }
  for (auto _ : state) {
    diff::Change change = diff::Build("f.cc", old_text, new_text, diff::kKindModify);
    benchmark::DoNotOptimize(change);
  }
}
BENCHMARK(BM_PreviewRewriteAtRenderLimit);

}  // namespace

BENCHMARK_MAIN();
