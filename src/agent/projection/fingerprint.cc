#include "agent/projection/fingerprint.h"

#include "base/crypto.h"
#include "base/json.h"
#include "provider/transcript_projection.h"
#include "transcript/transcript_normalize.h"

namespace quillmar::agent::projection {
namespace {

std::string ShortDigestHex(std::string_view text) {
  base::Sha256Digest digest = base::Sha256(text);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

void WriteMessage(base::JsonWriter& w, const transcript::Message& m) {
  w.BeginObject();
  w.Field("r", m.Role);
  w.FieldOmitEmpty("c", m.Content);
  w.FieldOmitEmpty("img", m.Images);
  w.FieldOmitEmpty("rc", m.ReasoningContent);
  w.FieldOmitEmpty("rid", m.ReasoningId);
  w.FieldOmitEmpty("rst", m.ReasoningStatus);
  w.FieldOmitEmpty("rsig", m.ReasoningSignature);
  w.FieldOmitEmpty("tid", m.ToolCallId);
  w.FieldOmitEmpty("n", m.Name);
  if (!m.ToolCalls.empty()) {
    w.Key("tc").BeginArray();
    for (const transcript::ToolCall& call : m.ToolCalls) {
      w.BeginObject();
      w.FieldOmitEmpty("id", call.Id);
      w.FieldOmitEmpty("name", call.Name);
      w.FieldOmitEmpty("args", call.Arguments);
      w.FieldOmitEmpty("ts", call.ThoughtSignature);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!m.ThinkingBlocks.empty()) {
    w.Key("tb").BeginArray();
    for (const transcript::ThinkingBlock& block : m.ThinkingBlocks) {
      w.BeginObject();
      w.Field("type", block.Type);
      w.FieldOmitEmpty("thinking", block.Thinking);
      w.FieldOmitEmpty("signature", block.Signature);
      w.FieldOmitEmpty("data", block.Data);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!m.ResponsesItems.empty()) {
    w.Key("ri").BeginArray();
    for (const transcript::RawJson& item : m.ResponsesItems) w.Raw(item);
    w.EndArray();
  }
  if (!m.ServerSearch.empty()) {
    w.Key("ss").BeginArray();
    for (const transcript::ServerSearchCall& call : m.ServerSearch) {
      auto json = transcript::MarshalServerSearchCall(call);
      if (!json) {
        w.Raw("{");  // makes the writer fail: the fingerprint is then empty
        continue;
      }
      w.Raw(*json);
    }
    w.EndArray();
  }
  w.EndObject();
}

std::vector<transcript::Message> Head(const std::vector<transcript::Message>& messages,
                                      int64_t count) {
  return {messages.begin(), messages.begin() + count};
}

bool InRange(const std::vector<transcript::Message>& messages, int64_t count) {
  return count > 0 && count <= static_cast<int64_t>(messages.size());
}

std::string RepairedHash(const std::vector<transcript::Message>& head) {
  transcript::MessageList projected = provider::ProjectMessages(head, false, false);
  transcript::MessageList repaired = transcript::NormalizeMessages(*projected, true);
  return ProviderVisibleFingerprint(*repaired);
}

}  // namespace

std::string ProviderVisibleFingerprint(const std::vector<transcript::Message>& messages) {
  base::JsonWriter w;
  w.BeginArray();
  for (const transcript::Message& message : messages) WriteMessage(w, message);
  w.EndArray();
  auto text = w.Finish();
  if (!text) return {};
  return ShortDigestHex(*text);
}

std::string CoveredPrefixHash(const std::vector<transcript::Message>& messages, int64_t count) {
  if (!InRange(messages, count)) return {};
  return RepairedHash(Head(messages, count));
}

std::string BoundedCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                     int64_t count) {
  return CoveredPrefixHash(messages, count);
}

std::string LegacyCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                    int64_t count) {
  if (!InRange(messages, count)) return {};
  std::vector<transcript::Message> head = Head(messages, count);
  return ProviderVisibleFingerprint(*provider::ProjectMessages(head, false, false));
}

std::string PromotedCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                      int64_t count) {
  if (!InRange(messages, count)) return {};
  std::vector<transcript::Message> head = Head(messages, count);
  for (transcript::Message& message : head) {
    if (message.Role == transcript::kRoleTool && !message.RawContent.empty()) {
      message.Content = message.RawContent;
    }
  }
  return RepairedHash(head);
}

std::string SummaryContentHash(std::string_view text) {
  if (text.empty()) return {};
  return ShortDigestHex(text);
}

}  // namespace quillmar::agent::projection
