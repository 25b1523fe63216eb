// The vendor's own web searches within one streamed response: each update is
// merged by id and shown as a "web_search" tool call: one dispatch when the
// search is first seen or still pending, at most one notice per search when
// the vendor supplied no usable sources, and one result per finished update.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "event/sink.h"
#include "transcript/message.h"

namespace quillmar::agent::stream {

class SearchTurn {
 public:
  explicit SearchTurn(std::string attempt_id) : attempt_id_(std::move(attempt_id)) {}

  // Merges one server-search update and emits its events to sink.
  void OnChunk(const transcript::ServerSearchCall& update, event::Sink* sink);
  // The merged searches so far.
  const std::vector<transcript::ServerSearchCall>& Calls() const { return calls_; }

 private:
  std::string attempt_id_;
  std::vector<transcript::ServerSearchCall> calls_;
  std::set<std::string, std::less<>> seen_;
};

// The tool output of a finished search without usable sources.
inline constexpr std::string_view kSearchSourcesNotProvidedOutput =
    R"({"sources":[],"sources_status":"not_provided"})";

}  // namespace quillmar::agent::stream
