#include "agent/batch/ci_summary.h"

#include <re2/re2.h>

#include <span>
#include <vector>

#include "base/text.h"

namespace quillmar::agent::batch {
namespace {

constexpr int kHeadLines = 8;
constexpr int kTailLines = 8;
constexpr size_t kMaxFailureLines = 12;
constexpr int kFailCountThreshold = 3;
constexpr size_t kFailCountMinBytes = 8192;

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinLines(std::span<const std::string_view> lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

int CountOccurrences(std::string_view text, std::string_view needle, int enough) {
  int count = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos && count < enough;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

bool IsShellLikeTool(std::string_view tool_name) {
  return tool_name == "bash" || tool_name == "shell" ||
         tool_name.find("bash") != std::string_view::npos;
}

bool LooksLikeCiLog(std::string_view text) {
  static const re2::RE2 kServiceLine(R"((?m)^##teamcity\[.*\]$)");
  if (RE2::PartialMatch(text, kServiceLine)) return true;
  if (text.find("TeamCity") != std::string_view::npos) return true;
  if (text.find("BUILD FAILED") != std::string_view::npos) return true;
  return text.size() > kFailCountMinBytes &&
         CountOccurrences(text, "FAIL", kFailCountThreshold) >= kFailCountThreshold;
}

std::pair<std::string, std::string> CiHeadTail(std::string_view text, int head_lines,
                                               int tail_lines) {
  std::vector<std::string_view> lines = SplitLines(text);
  const size_t head = static_cast<size_t>(head_lines);
  const size_t tail = static_cast<size_t>(tail_lines);
  if (lines.size() <= head + tail) return {std::string(text), ""};
  std::span<const std::string_view> all(lines);
  return {JoinLines(all.first(head)), JoinLines(all.last(tail))};
}

std::string SummarizeCiOutput(std::string_view text) {
  if (!LooksLikeCiLog(text)) return std::string(text);
  static const re2::RE2 kExitCode(R"((?i)exit (status|code)[:= ]+(-?\d+))");
  static const re2::RE2 kFailure(R"((?i)(FAIL|ERROR|error:|failed|exit status|exit code))");
  std::string exit_code;
  bool have_exit_code = false;
  std::vector<std::string_view> failures;
  for (std::string_view raw : SplitLines(text)) {
    std::string_view line = base::TrimSpace(raw);
    if (line.empty()) continue;
    if (!have_exit_code && RE2::PartialMatch(line, kExitCode, nullptr, &exit_code)) {
      have_exit_code = true;
    }
    if (failures.size() < kMaxFailureLines &&
        (RE2::PartialMatch(line, kFailure) || line.find("##teamcity") != std::string_view::npos)) {
      failures.push_back(line);
    }
  }
  auto [head, tail] = CiHeadTail(text, kHeadLines, kTailLines);
  std::string out = "CI/log summary (full original retained locally):\n";
  if (have_exit_code) out += "exit_code: " + exit_code + "\n";
  if (!failures.empty()) {
    out += "failures:\n";
    for (std::string_view line : failures) {
      out += "- ";
      out += line;
      out += '\n';
    }
  }
  out += "head:\n" + head + "\n...\ntail:\n" + tail;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quillmar::agent::batch
