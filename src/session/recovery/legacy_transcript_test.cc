// Reading the earlier layout: which files count as message-form transcripts,
// how the earlier tool-call shape is turned flat (and what is left alone),
// how a transcript is rebuilt from an earlier event log, and that a damaged
// tail is dropped with everything before it kept. The copy is swept against
// failing file operations and power cuts.
#include "session/recovery/legacy_transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LegacyTranscriptTest, MessageFormatIsTheRoleKeyRightAfterTheBrace) {
  struct Case {
    std::string Head;
    bool Message;
  };
  const std::vector<Case> cases = {
      {R"({"role":"user","content":"hi"})", true},
      {" \t\r\n"
       R"({"role":"assistant"})",
       true},
      {R"({ "role":"user"})", false},
      {R"({"content":"x","role":"user"})", false},
      {R"([{"role":"user"}])", false},
      {std::string(64, ' ') + R"({"role":"user"})", false},  // past the probed bytes
      {"", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(IsLegacyMessageFormat(dir.WriteFile("t.jsonl", c.Head)), c.Message) << c.Head;
  }
  EXPECT_FALSE(IsLegacyMessageFormat(dir.Join("missing.jsonl")));
}

TEST(LegacyTranscriptTest, OnlyTheEarlierToolCallShapeIsRewritten) {
  struct Case {
    std::string In;
    std::string Out;
  };
  const std::vector<Case> cases = {
      {R"({"role":"assistant","content":"a","tool_calls":null})",
       R"({"role":"assistant","content":"a","tool_calls":null})"},
      {R"({"role":"assistant","tool_calls":[]})", R"({"role":"assistant","tool_calls":[]})"},
      // Already flat: names and arguments stay as they are.
      {R"({"role":"assistant","tool_calls":[{"id":"c1","name":"read","arguments":"{}"}]})",
       R"({"role":"assistant","tool_calls":[{"id":"c1","name":"read","arguments":"{}"}]})"},
      // Nested: flat calls, members in sorted order.
      {R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":)"
       R"({"name":"read","arguments":"{\"p\":1}","thought_signature":"sig"}}],"content":"x"})",
       R"({"content":"x","role":"assistant","tool_calls":[{"arguments":"{\"p\":1}","id":"c1",)"
       R"("name":"read","thought_signature":"sig"}]})"},
      // Not an assistant message: kept, but written compact and escaped.
      {R"({"role":"user",  "content":"a <b> & c"})",
       R"({"role":"user","content":"a \u003cb\u003e \u0026 c"})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> out = TransformLegacyTranscriptValue(c.In);
    ASSERT_TRUE(out.has_value()) << c.In;
    EXPECT_EQ(*out, c.Out);
  }
}

TEST(LegacyTranscriptTest, ACopyKeepsEveryValueBeforeADamagedTail) {
  testing::TempDir dir;
  const std::string source =
      dir.WriteFile("old.jsonl", R"({"role":"user","content":"one"} {"role":"assistant",)"
                                 "\n"
                                 R"("content":"two"})"
                                 "\n"
                                 R"({"role":"user","content":"three"})"
                                 "\n"
                                 R"({"role":"user","cont)");
  const std::string target = dir.Join("new/s.jsonl");
  ASSERT_TRUE(TransformAndCopyLegacyTranscript(source, target));
  EXPECT_EQ(Read(target), R"({"role":"user","content":"one"})"
                          "\n"
                          R"({"role":"assistant","content":"two"})"
                          "\n"
                          R"({"role":"user","content":"three"})"
                          "\n");
  // Never over an existing file.
  base::Result<void> again = TransformAndCopyLegacyTranscript(source, target);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), base::kErrExist));
  for (const auto& entry : fs::directory_iterator(dir.Join("new"))) {
    EXPECT_EQ(entry.path().filename(), "s.jsonl");
  }
}

TEST(LegacyTranscriptTest, AnEventLogIsRebuiltIntoMessagesUpToItsDamagedTail) {
  testing::TempDir dir;
  const std::string log = dir.WriteFile(
      "s.events.jsonl",
      R"({"type":"user.message","text":"fix it"})"
      "\n"
      R"({"type":"user.message","text":""})"
      "\n"
      R"({"type":"model.final","content":"ok","reasoningContent":"think",)"
      R"("toolCalls":[{"id":"c1","function":{"name":"edit","arguments":"{}","thought_signature":"s"}}]})"
      "\n"
      R"({"type":"tool.result","callId":"c1","output":"done"})"
      "\n"
      R"({"type":"tool.result","callId":"never","output":"?"})"
      "\n"
      R"({"type":"turn.start"})"
      "\n"
      R"({"type":"user.message","text":"lost)");
  base::Result<std::vector<Message>> messages = ReconstructLegacySession(log);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 4u);
  EXPECT_EQ((*messages)[0].Role, "user");
  EXPECT_EQ((*messages)[0].Content, "fix it");
  EXPECT_EQ((*messages)[1].Role, "assistant");
  EXPECT_EQ((*messages)[1].ReasoningContent, "think");
  ASSERT_EQ((*messages)[1].ToolCalls.size(), 1u);
  EXPECT_EQ((*messages)[1].ToolCalls[0].Name, "edit");
  EXPECT_EQ((*messages)[1].ToolCalls[0].ThoughtSignature, "s");
  EXPECT_EQ((*messages)[2].Name, "edit");
  EXPECT_EQ((*messages)[2].ToolCallId, "c1");
  EXPECT_EQ((*messages)[3].Name, "");
  EXPECT_EQ((*messages)[3].Content, "?");
}

TEST(LegacyTranscriptTest, ACopyThatFailsOrIsCutLeavesNothingOrTheWholeCopy) {
  testing::TempDir dir;
  const std::string source = dir.WriteFile("src/old.jsonl", R"({"role":"user","content":"one"})"
                                                            "\n");
  const std::string out_dir = dir.Join("out");
  const std::string target = out_dir + "/s.jsonl";
  const std::string whole = R"({"role":"user","content":"one"})"
                            "\n";
  auto reset = [&] {
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
  };
  testing::fsfault::ForEachFault(
      reset, [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> copied = TransformAndCopyLegacyTranscript(source, target, ops);
        if (copied) EXPECT_EQ(Read(target), whole);
        for (const auto& entry : fs::directory_iterator(out_dir)) {
          EXPECT_EQ(entry.path().filename(), "s.jsonl") << "left behind";
        }
        if (!copied) {
          fs::remove(target);  // a flush that failed after publishing
          EXPECT_TRUE(TransformAndCopyLegacyTranscript(source, target));
        }
      });
  testing::fsfault::ForEachPowerCut(
      out_dir, reset,
      [&](testing::fsfault::PowerCutFileOps& ops) {
        (void)TransformAndCopyLegacyTranscript(source, target, ops);
      },
      [&](const testing::fsfault::CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        auto it = tree.Files.find("s.jsonl");
        if (it != tree.Files.end()) EXPECT_EQ(it->second, whole);
      });
}

}  // namespace
}  // namespace quillmar::session::recovery
