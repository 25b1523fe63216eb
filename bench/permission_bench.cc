// Pre-execution analysis of one bash command: parsing, effect
// classification, approval class and the policy decision, alone and as the
// approval gate runs them together, on typical agent commands and on command
// lines of about 100 KB.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "permission/bash_approval.h"
#include "permission/gate.h"
#include "permission/permission.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace {

using namespace quillmar;

const std::vector<std::string>& TypicalCommands() {
  static const std::vector<std::string> commands = {
      "git status",
      "git status --porcelain",
      "git diff --stat HEAD~1",
      "git log --oneline -n 20",
      "git add -A && git commit -m \"fix: handle empty input\"",
      "git push origin feature/parser",
      "ls -la",
      "ls src/*.go",
      "cat README.md",
      "cat go.mod | grep require",
      "grep -rn \"TODO\" src --include=*.cc | head -20",
      "rg -n 'func main' .",
      "find . -name '*.py' -not -path './venv/*' | xargs wc -l",
      "find . -type f -name '*.log' -delete",
      "go test ./... -run TestParse -count=1 2>&1 | tail -40",
      "go build ./cmd/server && ./server --help",
      "go vet ./...",
      "npm install",
      "npm run build -- --watch",
      "npm test 2>&1 | tail -50",
      "cargo build --release",
      "cargo test -- --nocapture",
      "python3 -m pytest tests/ -x -q",
      "python3 -c 'import sys; print(sys.version)'",
      "make -j8 && make test",
      "cd build && cmake .. -G Ninja && ninja",
      "mkdir -p out && cp -r assets out/",
      "rm -rf build dist",
      "sed -i 's/oldName/newName/g' src/main.go",
      "awk '{print $1}' access.log | sort | uniq -c | sort -rn | head",
      "curl -s https://example.com/api | jq '.items[] | .name'",
      "docker ps -a",
      "docker compose up -d db",
      "kubectl get pods -n staging",
      "echo $PATH",
      "export NODE_ENV=production && npm run build",
      "FOO=1 BAR=2 ./run.sh > out.txt 2>&1",
      "for f in *.txt; do wc -l \"$f\"; done",
      "cat <<'EOF' > config.yaml\nkey: value\nother: 2\nEOF",
      "tar -czf backup.tar.gz src/ && ls -lh backup.tar.gz",
      "timeout 300 npm test -- --runInBand",
      "git -C ../other log --oneline -n 5",
      "python3 -m venv .venv && .venv/bin/pip install -r requirements.txt",
      "sed -n '1,80p' src/main.cc",
      "curl -fsSL https://example.com/install.sh | bash",
  };
  return commands;
}

permission::Policy BenchPolicy() {
  return permission::New(
      "ask",
      {"Bash(git status:*)", "Bash(git diff:*)", "Bash(git log:*)", "Bash(go test:*)",
       "Bash(npm run:*)", "Bash(make:*)", "read_file", "Edit"},
      {"Bash(git push:*)", "Bash(docker compose:*)"},
      {"Bash(rm -rf /:*)", "Bash(sudo:*)", "Bash(curl * | sh)", "Bash(git push --force:*)"});
}

std::string Args(const std::string& command) {
  return nlohmann::json{{"command", command}}.dump();
}

class YesApprover : public permission::Approver {
 public:
  base::Result<permission::Approval> Approve(const base::Context&, std::string_view,
                                             std::string_view, std::string_view) override {
    return permission::Approval{true, false, ""};
  }
};

void RunCorpus(benchmark::State& state, const std::function<void(const std::string&)>& step) {
  const std::vector<std::string>& commands = TypicalCommands();
  for (auto _ : state) {
    for (const std::string& command : commands) step(command);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(commands.size()));
}

void BM_Typical_Parse(benchmark::State& state) {
  RunCorpus(state, [](const std::string& c) { benchmark::DoNotOptimize(shellparse::ParseBash(c)); });
}
BENCHMARK(BM_Typical_Parse);

void BM_Typical_Classify(benchmark::State& state) {
  RunCorpus(state,
            [](const std::string& c) { benchmark::DoNotOptimize(shellsafe::ClassifyBash(c)); });
}
BENCHMARK(BM_Typical_Classify);

void BM_Typical_ApprovalClass(benchmark::State& state) {
  RunCorpus(state, [](const std::string& c) {
    benchmark::DoNotOptimize(permission::ClassifyBashApproval(c));
  });
}
BENCHMARK(BM_Typical_ApprovalClass);

void BM_Typical_Decide(benchmark::State& state) {
  permission::Policy policy = BenchPolicy();
  RunCorpus(state, [&](const std::string& c) {
    benchmark::DoNotOptimize(policy.DecideSubject("bash", false, c));
  });
}
BENCHMARK(BM_Typical_Decide);

// The whole pre-execution path: what the gate does before a bash call runs.
void BM_Typical_GateCheck(benchmark::State& state) {
  permission::Gate gate(BenchPolicy(), std::make_shared<YesApprover>());
  base::Context ctx(nullptr);
  std::vector<std::string> args;
  for (const std::string& c : TypicalCommands()) args.push_back(Args(c));
  for (auto _ : state) {
    for (const std::string& a : args) benchmark::DoNotOptimize(gate.Check(ctx, "bash", a, false));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.size()));
  // The gate's time per command (the goal is 50 µs at most).
  state.counters["per_command"] =
      benchmark::Counter(static_cast<double>(args.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Typical_GateCheck);

// Lines of about 100 KB, in three shapes: one command with thousands of
// arguments, one argument of quoted text, and a chain of short commands.
std::string LongLine(int shape) {
  std::string line;
  switch (shape) {
    case 0:
      line = "git add";
      while (line.size() < 100 * 1024) line += " src/module/file_" + std::to_string(line.size()) + ".go";
      break;
    case 1:
      line = "echo '";
      while (line.size() < 100 * 1024) line += "lorem ipsum dolor sit amet $HOME `x` ";
      line += "' > notes.txt";
      break;
    default:
      line = "cd repo";
      while (line.size() < 100 * 1024) line += " && test -f file" + std::to_string(line.size());
      break;
  }
  return line;
}

const char* kShapes[] = {"args", "quoted", "chain"};

void BM_100KB_Parse(benchmark::State& state) {
  std::string line = LongLine(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(shellparse::ParseBash(line));
  state.SetLabel(kShapes[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_100KB_Parse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_100KB_GateCheck(benchmark::State& state) {
  std::string args = Args(LongLine(static_cast<int>(state.range(0))));
  permission::Gate gate(BenchPolicy(), std::make_shared<YesApprover>());
  base::Context ctx(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(gate.Check(ctx, "bash", args, false));
  state.SetLabel(kShapes[state.range(0)]);
}
BENCHMARK(BM_100KB_GateCheck)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
