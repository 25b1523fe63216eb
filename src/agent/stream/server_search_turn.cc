#include "agent/stream/server_search_turn.h"

#include <algorithm>

#include "i18n/language.h"
#include "provider/server_search.h"

namespace quillmar::agent::stream {
namespace {

constexpr std::string_view kWebSearchTool = "web_search";
constexpr std::string_view kSourcesNoticeCode = "search_sources_not_provided";

}  // namespace

void SearchTurn::OnChunk(const transcript::ServerSearchCall& update, event::Sink* sink) {
  // An update without an id cannot be told apart from any other search.
  if (update.Id.empty()) return;
  calls_ = provider::MergeServerSearch(std::move(calls_), update);
  auto merged =
      std::find_if(calls_.begin(), calls_.end(),
                   [&](const transcript::ServerSearchCall& c) { return c.Id == update.Id; });
  if (merged == calls_.end()) return;
  transcript::ServerSearchCall call = *merged;
  call.SourcesStatus = provider::ServerSearchSourcesStatus(call);
  const bool done = !call.Results.empty() || !call.Raw.empty();

  event::Tool tool;
  tool.ID = call.Id;
  tool.Name = kWebSearchTool;
  tool.Args = provider::FormatServerSearchArgs(call.Query);
  tool.ReadOnly = true;
  tool.AttemptId = attempt_id_;
  auto emit = [sink](event::Event e) {
    if (sink != nullptr) sink->Emit(e);
  };

  if (!seen_.contains(call.Id) || !done) {
    event::Event dispatch;
    dispatch.Kind = event::Kind::kToolDispatch;
    dispatch.Tool = tool;
    emit(std::move(dispatch));
    seen_.insert(call.Id);
  }
  if (!done) return;

  const bool not_provided = call.SourcesStatus == provider::kSearchSourcesNotProvided;
  if (not_provided) {
    std::string key = call.Id;
    key.push_back('\0');
    key += "sources";
    if (seen_.insert(std::move(key)).second) {
      event::Event notice;
      notice.Kind = event::Kind::kNotice;
      notice.Level = event::Level::kInfo;
      notice.Code = kSourcesNoticeCode;
      notice.Text = i18n::Current().SearchSourcesNotProvided;
      emit(std::move(notice));
    }
  }
  event::Event result;
  result.Kind = event::Kind::kToolResult;
  result.Tool = tool;
  result.Tool.Output = not_provided ? std::string(kSearchSourcesNotProvidedOutput)
                                    : provider::FormatServerSearchOutput(call.Results);
  emit(std::move(result));
}

}  // namespace quillmar::agent::stream
