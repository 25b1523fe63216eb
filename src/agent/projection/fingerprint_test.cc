#include "agent/projection/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"

namespace quillmar::agent::projection {
namespace {

using transcript::Message;
using transcript::ToolCall;

std::vector<Message> Turn() {
  return {
      Message{.Role = "system", .Content = "be brief"},
      Message{.Role = "user", .Content = "list <files> & dirs"},
      Message{
          .Role = "assistant",
          .ReasoningContent = "look first",
          .ReasoningSignature = "sig-1",
          .ToolCalls = {ToolCall{.Id = "c1", .Name = "bash", .Arguments = R"({"command":"ls"})"}}},
      Message{.Role = "tool", .Content = "a\nb", .ToolCallId = "c1", .Name = "bash"},
  };
}

std::string First16Hex(std::string_view text) {
  base::Sha256Digest digest = base::Sha256(text);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

TEST(ProviderVisibleFingerprintTest, HashesTheCompactRecordsOfWhatTheModelSees) {
  // The records a model sees, with HTML-safe escaping, as other versions of
  // the program wrote them into stored projections.
  const std::string text =
      R"([{"r":"system","c":"be brief"},{"r":"user","c":"list \u003cfiles\u003e \u0026 dirs"},)"
      R"({"r":"assistant","rc":"look first","rsig":"sig-1","tc":[{"id":"c1","name":"bash",)"
      R"("args":"{\"command\":\"ls\"}"}]},{"r":"tool","c":"a\nb","tid":"c1","n":"bash"}])";
  EXPECT_EQ(ProviderVisibleFingerprint(Turn()), First16Hex(text));
  EXPECT_EQ(ProviderVisibleFingerprint({}), First16Hex("[]"));
}

TEST(ProviderVisibleFingerprintTest, OnlyFieldsTheModelSeesCount) {
  const std::string base = ProviderVisibleFingerprint(Turn());
  struct Case {
    const char* Name;
    void (*Change)(std::vector<Message>&);
    bool Same;
  };
  const Case cases[] = {
      {"origin", [](std::vector<Message>& m) { m[1].Origin = "user"; }, true},
      {"raw content", [](std::vector<Message>& m) { m[3].RawContent = "a\nb\nc\nd"; }, true},
      {"timestamp", [](std::vector<Message>& m) { m[2].CreatedAt = 17; }, true},
      {"receipt",
       [](std::vector<Message>& m) {
         m[2].DecisionReceipt = transcript::DecisionReceipt{.Id = "r"};
       },
       true},
      {"local-only flag", [](std::vector<Message>& m) { m[1].LocalOnly = true; }, true},
      {"reasoning state", [](std::vector<Message>& m) { m[2].ReasoningState = "complete"; }, true},
      {"call resolution", [](std::vector<Message>& m) { m[2].ToolCalls[0].ResolvedName = "x"; },
       true},
      {"arguments", [](std::vector<Message>& m) { m[2].ToolCalls[0].Arguments = "{}"; }, false},
      {"reasoning signature", [](std::vector<Message>& m) { m[2].ReasoningSignature = "sig-2"; },
       false},
      {"content", [](std::vector<Message>& m) { m[3].Content = "a"; }, false},
      {"thought signature",
       [](std::vector<Message>& m) { m[2].ToolCalls[0].ThoughtSignature = "t"; }, false},
      {"image", [](std::vector<Message>& m) { m[1].Images = {"data:x"}; }, false},
      {"thinking block",
       [](std::vector<Message>& m) {
         m[2].ThinkingBlocks = {{.Type = "thinking", .Thinking = "t"}};
       },
       false},
      {"responses item", [](std::vector<Message>& m) { m[2].ResponsesItems = {R"({"type":"x"})"}; },
       false},
      {"order", [](std::vector<Message>& m) { std::swap(m[0], m[1]); }, false},
  };
  for (const Case& c : cases) {
    std::vector<Message> changed = Turn();
    c.Change(changed);
    EXPECT_EQ(ProviderVisibleFingerprint(changed) == base, c.Same) << c.Name;
  }
  // A Responses item that is not JSON cannot be fingerprinted: the empty
  // fingerprint never matches a stored one.
  std::vector<Message> broken = Turn();
  broken[2].ResponsesItems = {"{not json"};
  EXPECT_EQ(ProviderVisibleFingerprint(broken), "");
}

TEST(CoveredPrefixHashTest, HashesTheRepairedProviderFormOfThePrefix) {
  std::vector<Message> turn = Turn();
  EXPECT_EQ(CoveredPrefixHash(turn, 0), "");
  EXPECT_EQ(CoveredPrefixHash(turn, 5), "");
  EXPECT_EQ(CoveredPrefixHash(turn, 4), ProviderVisibleFingerprint(turn));
  EXPECT_EQ(BoundedCoveredPrefixHash(turn, 2), CoveredPrefixHash(turn, 2));

  // A prefix that ends between a call and its result is hashed as it is
  // sent: with the placeholder result the repair puts in.
  std::vector<Message> cut(turn.begin(), turn.begin() + 3);
  EXPECT_NE(CoveredPrefixHash(turn, 3), LegacyCoveredPrefixHash(turn, 3));
  EXPECT_EQ(LegacyCoveredPrefixHash(turn, 3), ProviderVisibleFingerprint(cut));

  // Local-only messages are not part of what is sent.
  std::vector<Message> with_note = turn;
  with_note.insert(with_note.begin() + 1,
                   Message{.Role = "user", .Content = "note", .LocalOnly = true});
  EXPECT_EQ(CoveredPrefixHash(with_note, 5), CoveredPrefixHash(turn, 4));

  // The promoted form hashes tool results with their full bodies.
  std::vector<Message> bounded = turn;
  bounded[3].RawContent = "a\nb\nc\nd";
  std::vector<Message> full = turn;
  full[3].Content = "a\nb\nc\nd";
  EXPECT_EQ(PromotedCoveredPrefixHash(bounded, 4), CoveredPrefixHash(full, 4));
  EXPECT_EQ(CoveredPrefixHash(bounded, 4), CoveredPrefixHash(turn, 4));
}

TEST(SummaryContentHashTest, FirstHalfOfTheDigest) {
  EXPECT_EQ(SummaryContentHash(""), "");
  EXPECT_EQ(SummaryContentHash("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

}  // namespace
}  // namespace quillmar::agent::projection
