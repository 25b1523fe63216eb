#include "agent/batch/result_bounding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::agent::batch {
namespace {

const i18n::Messages& English() { return *i18n::TableFor(i18n::kEnglish); }

class MapFingerprints : public FingerprintTable {
 public:
  std::pair<std::string, bool> Remember(std::string_view fingerprint,
                                        std::string_view call_id) override {
    base::MutexLock lock(mu_);
    auto [it, inserted] = ids_.try_emplace(std::string(fingerprint), std::string(call_id));
    if (inserted) return {"", false};
    return {it->second, true};
  }

 private:
  base::Mutex mu_;
  std::map<std::string, std::string> ids_ GUARDED_BY(mu_);
};

TEST(ResultBoundingTest, RecoveryMarkerGolden) {
  const std::string text(32769, 'a');
  const std::string ref = ToolResultRef("call_1", text);
  EXPECT_EQ(ref, "tr-e3bf59948992f9819c65f478");
  EXPECT_EQ(ToolOutputRecoveryMarker("bash", "call_1", ref, 32769, 16000),
            "\n\n…[truncated tool=bash call_id=call_1 result_ref=tr-e3bf59948992f9819c65f478 "
            "original_bytes=32769 kept_bytes=16000 — full original retained locally; recover with "
            "use_capability(action=\"call\", capability_id=\"session:tool_result\", "
            "arguments={\"tool_call_id\":\"call_1\",\"result_ref\":\"tr-e3bf59948992f9819c65f478\","
            "\"offset\":0}). If use_capability is unavailable, re-run the original tool with "
            "narrower arguments]…\n\n");
}

TEST(ResultBoundingTest, RecoveryMarkerFieldLimits) {
  // Empty names get placeholders; long ones are cut at a character start,
  // and a call id too long to copy is not put into the arguments.
  std::string marker = ToolOutputRecoveryMarker("", "", "tr-x", 1, 1);
  EXPECT_NE(marker.find("tool=tool call_id=- "), std::string::npos) << marker;

  std::string long_tool = std::string(127, 't') + "é";
  std::string long_id(300, 'c');
  marker = ToolOutputRecoveryMarker(long_tool, long_id, "tr-<&>", 1, 1);
  EXPECT_NE(marker.find("tool=" + std::string(127, 't') + "… "), std::string::npos);
  EXPECT_NE(marker.find("call_id=" + std::string(128, 'c') + "… "), std::string::npos);
  EXPECT_NE(marker.find("{\"tool_call_id\":\"\\u003cfull tool_call_id from this tool "
                        "result\\u003e\",\"result_ref\":\"tr-\\u003c\\u0026\\u003e\""),
            std::string::npos)
      << marker;
}

TEST(ResultBoundingTest, TruncatesByToolName) {
  struct Case {
    std::string Tool;
    size_t Size;
    std::string Inject;  // placed in the middle of the text
    size_t Head;
    size_t Tail;
  } cases[] = {
      {"bash", 32768, "", 32768, 0},
      {"bash", 32769, "", 8000, 8000},
      {"run_bash_script", 40000, "", 8000, 8000},
      {"grep", 50000, "", 10000, 1000},
      {"grep", 50000, "Error: boom", 10000, 10922},
      {"ls", 50000, "PANIC: x", 10000, 10922},
      {"web_fetch", 40000, "", 12000, 2000},
      {"thread_reader", 40000, "", 12000, 2000},
      {"read_file", 40000, "", 12000, 2000},  // no read_file bounding given
      {"edit_file", 40000, "fatal: no", 8000, 10922},
      {"edit_file", 40000, "", 8000, 8000},
  };
  ResultBounder bounder(English(), nullptr);
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; text.size() < c.Size; ++i) text += static_cast<char>('a' + i % 26);
    text.resize(c.Size);
    if (!c.Inject.empty()) text.replace(c.Size / 2, c.Inject.size(), c.Inject);
    TruncatedOutput out = bounder.Truncate(text, c.Tool, "call_9");
    if (c.Tail == 0) {
      EXPECT_EQ(out.Text, text) << c.Tool;
      EXPECT_EQ(out.Notice, "") << c.Tool;
      continue;
    }
    const size_t n = text.size();
    std::string want = text.substr(0, c.Head) +
                       ToolOutputRecoveryMarker(c.Tool, "call_9", ToolResultRef("call_9", text), n,
                                                c.Head + c.Tail) +
                       text.substr(n - c.Tail);
    EXPECT_EQ(out.Text, want) << c.Tool << " " << c.Inject;
    EXPECT_EQ(out.Notice, "tool output truncated: " + std::to_string(n - c.Head - c.Tail) +
                              " of " + std::to_string(n) + " bytes elided")
        << c.Tool;
  }
}

TEST(ResultBoundingTest, CutsMoveToCharacterBoundaries) {
  // "€" is three bytes; put one across the head cut (8000) and one across
  // the tail cut (n - 8000).
  std::string text = std::string(7999, 'h') + "€" + std::string(20000, 'm');
  text += "€" + std::string(7998, 't');
  ASSERT_EQ(static_cast<unsigned char>(text[text.size() - 8000]) & 0xC0, 0x80);
  ResultBounder bounder(English(), nullptr);
  TruncatedOutput out = bounder.Truncate(text, "bash", "c");
  const size_t n = text.size();
  const std::string head = text.substr(0, 8002);  // grows to take the whole "€"
  const std::string tail = text.substr(n - 8001);  // starts earlier at the "€"
  EXPECT_EQ(out.Text, head +
                          ToolOutputRecoveryMarker("bash", "c", ToolResultRef("c", text), n,
                                                   head.size() + tail.size()) +
                          tail);
}

TEST(ResultBoundingTest, ReadFileUsesItsOwnBounding) {
  ResultBounder bounder(English(), nullptr,
                        [](std::string_view text, std::string_view call_id) {
                          return std::pair<std::string, std::string>(
                              "page of " + std::to_string(text.size()) + " for " +
                                  std::string(call_id),
                              "paged");
                        });
  TruncatedOutput out = bounder.Truncate(std::string(40000, 'r'), "read_file", "c1");
  EXPECT_EQ(out.Text, "page of 40000 for c1");
  EXPECT_EQ(out.Notice, "paged");
  // Short reads never reach it.
  EXPECT_EQ(bounder.Truncate("short", "read_file", "c1").Text, "short");
}

TEST(ResultBoundingTest, LogsAreSummarisedOnlyForShellTools) {
  const std::string log = "compiling\nBUILD FAILED\n" + std::string(150, '.');
  MapFingerprints fingerprints;
  ResultBounder bounder(English(), &fingerprints);

  BoundedResult shell = bounder.Bound(log, "bash", "c1");
  EXPECT_TRUE(shell.Visible.starts_with("CI/log summary (full original retained locally):\n"))
      << shell.Visible;
  EXPECT_EQ(shell.Notice, "");
  EXPECT_EQ(shell.Raw, log);

  // A file that mentions a failed build is the file, not a log of this run.
  for (std::string_view tool : {"read_file", "grep", "web_fetch"}) {
    MapFingerprints fresh;
    ResultBounder plain(English(), &fresh);
    BoundedResult file = plain.Bound(log, tool, "c2");
    EXPECT_EQ(file.Visible, log) << tool;
    EXPECT_EQ(file.Raw, "") << tool;
  }
}

TEST(ResultBoundingTest, RepeatedResultsPointToTheFirstCall) {
  MapFingerprints fingerprints;
  ResultBounder bounder(English(), &fingerprints);
  const std::string same = "same output\n";

  BoundedResult first = bounder.Bound(same, "grep", "call_a");
  EXPECT_EQ(first.Visible, same);
  EXPECT_EQ(first.Raw, "");

  const std::string pointer =
      "duplicate tool result omitted (identical to call_id=call_a, "
      "fingerprint=3876ca6b49d0739666f5f7be). Full original remains locally; page it with "
      "session:tool_result if needed.";
  BoundedResult second = bounder.Bound(same, "bash", "call_b");
  EXPECT_EQ(second.Visible, pointer);
  EXPECT_EQ(second.Raw, same);

  // The same call seen again (a replay) keeps its own text.
  BoundedResult replay = bounder.Bound(same, "grep", "call_a");
  EXPECT_EQ(replay.Visible, same);
  EXPECT_EQ(replay.Raw, "");

  // White space alone is never a duplicate.
  EXPECT_EQ(bounder.Bound(" \n\t", "grep", "call_c").Visible, " \n\t");
  EXPECT_EQ(bounder.Bound(" \n\t", "grep", "call_d").Visible, " \n\t");

  // Without a fingerprint table nothing is replaced.
  ResultBounder bare(English(), nullptr);
  EXPECT_EQ(bare.Bound(same, "grep", "call_e").Visible, same);
}

TEST(ResultBoundingTest, DuplicateOfLongResultStillReportsTheCut) {
  MapFingerprints fingerprints;
  ResultBounder bounder(English(), &fingerprints);
  const std::string big(40000, 'z');
  BoundedResult first = bounder.Bound(big, "grep", "call_1");
  EXPECT_EQ(first.Raw, big);
  BoundedResult second = bounder.Bound(big, "grep", "call_2");
  EXPECT_TRUE(second.Visible.starts_with("duplicate tool result omitted (identical to "
                                         "call_id=call_1, "))
      << second.Visible;
  EXPECT_EQ(second.Notice, "tool output truncated: 29000 of 40000 bytes elided");
  EXPECT_EQ(second.Raw, big);
}

}  // namespace
}  // namespace quillmar::agent::batch
