#include "agent/compaction/estimate.h"

#include <algorithm>

#include "agent/projection/pinned_revision.h"
#include "base/utf8.h"
#include "provider/server_search.h"

namespace quillmar::agent::compaction {
namespace {

// Characters of text, each invalid byte counted as one: every byte that
// does not continue a valid sequence starts a character of its own.
int64_t CountCharacters(std::string_view text) {
  int64_t count = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // ASCII runs are the common case: count them eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word = 0;
      for (size_t k = 0; k < 8; ++k)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
      count += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += base::DecodeRune(text.substr(i)).Size;
    }
    ++count;
  }
  return count;
}

// Whether b estimates exactly as a does: the fields the estimate reads.
bool SameForEstimate(const transcript::Message& a, const transcript::Message& b) {
  if (a.LocalOnly != b.LocalOnly || a.Role != b.Role || a.Origin != b.Origin ||
      a.ToolCallId != b.ToolCallId || a.Name != b.Name || a.Content != b.Content ||
      a.ReasoningContent != b.ReasoningContent || a.ToolCalls.size() != b.ToolCalls.size() ||
      a.ResponsesItems != b.ResponsesItems || a.ServerSearch.size() != b.ServerSearch.size()) {
    return false;
  }
  for (size_t i = 0; i < a.ToolCalls.size(); ++i) {
    const transcript::ToolCall& x = a.ToolCalls[i];
    const transcript::ToolCall& y = b.ToolCalls[i];
    if (x.Id != y.Id || x.Name != y.Name || x.Arguments != y.Arguments) return false;
  }
  for (size_t i = 0; i < a.ServerSearch.size(); ++i) {
    const transcript::ServerSearchCall& x = a.ServerSearch[i];
    const transcript::ServerSearchCall& y = b.ServerSearch[i];
    if (x.Id != y.Id || x.Query != y.Query || x.Results != y.Results) return false;
  }
  return true;
}

}  // namespace

int64_t EstimateTextTokens(std::string_view text) {
  if (text.empty()) return 0;
  const auto bytes = static_cast<int64_t>(text.size());
  return std::max(CountCharacters(text), (bytes + 3) / 4);
}

int64_t EstimateMessageTokens(const transcript::Message& message) {
  if (message.LocalOnly || projection::IsPinnedContextRevision(message)) return 0;
  int64_t total = 4 + EstimateTextTokens(message.Content) +
                  EstimateTextTokens(message.ReasoningContent) + EstimateTextTokens(message.Name) +
                  EstimateTextTokens(message.ToolCallId);
  for (const transcript::ToolCall& call : message.ToolCalls) {
    total += 8 + EstimateTextTokens(call.Id) + EstimateTextTokens(call.Name) +
             EstimateTextTokens(call.Arguments);
  }
  for (const transcript::RawJson& item : message.ResponsesItems) total += EstimateTextTokens(item);
  for (const transcript::ServerSearchCall& search : message.ServerSearch) {
    provider::WalkServerSearchEstimate(
        [&](std::string_view text) { total += EstimateTextTokens(text); }, search);
  }
  return total;
}

int64_t EstimateMessagesTokens(std::span<const transcript::Message> messages) {
  int64_t total = 0;
  for (const transcript::Message& message : messages) total += EstimateMessageTokens(message);
  return total;
}

int64_t IncrementalTokenEstimator::Estimate(const session::SharedMessages& messages) {
  size_t keep = 0;
  const size_t limit = std::min(messages.size(), last_.size());
  if (messages.begin() == last_.begin()) {
    keep = limit;  // the same storage: the shared part cannot have changed
  } else {
    while (keep < limit && SameForEstimate(messages[keep], last_[keep])) ++keep;
  }
  prefix_.resize(keep + 1);
  for (size_t i = keep; i < messages.size(); ++i) {
    prefix_.push_back(prefix_.back() + EstimateMessageTokens(messages[i]));
  }
  last_ = messages;
  return prefix_.back();
}

}  // namespace quillmar::agent::compaction
