// Web searches that a vendor runs itself inside an answer (ServerSearchCall
// in message.h): reading search data from wire payloads, merging the partial
// updates a stream delivers, judging whether usable sources came back, and
// rendering a search as tool arguments, tool output and answer footnotes.
// The stream readers, the request encoders, event emission, token estimates
// and the terminal front end use them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/message.h"

namespace quillmar::provider {

// ServerSearchCall::SourcesStatus values.
inline constexpr std::string_view kSearchSourcesAvailable = "available";
inline constexpr std::string_view kSearchSourcesNotProvided = "not_provided";

// The hits of a JSON array of {"title", "url"} objects; entries with both
// empty are dropped. Empty input or anything else gives no hits.
std::vector<transcript::ServerSearchHit> ParseServerSearchHits(std::string_view raw);
// The trimmed "query" of a JSON object text; "" when there is none.
std::string ParseServerSearchQuery(std::string_view arguments);
// {"query": <trimmed query>} as compact JSON; "" for a blank query.
std::string FormatServerSearchArgs(std::string_view query);
// One hit after another, each its title and URL on lines of their own.
std::string FormatServerSearchOutput(const std::vector<transcript::ServerSearchHit>& hits);
// Reads FormatServerSearchOutput text back, and the stored output of a search
// without sources ({"sources": [...], "sources_status": ...}).
std::vector<transcript::ServerSearchHit> ParseServerSearchOutput(std::string_view text);
// Markdown bullets (bold title, indented <url>) appended under an answer;
// "" when no hit has a title or URL.
std::string FormatServerSearchFootnotes(const std::vector<transcript::ServerSearchHit>& hits);
// A usable source: an absolute http(s) URL with a host and no user
// information.
bool IsUsableSearchSource(const transcript::ServerSearchHit& hit);
bool HasUsableSearchSources(const std::vector<transcript::ServerSearchHit>& hits);
// "available" with a usable hit; "not_provided" when Raw is a completed
// Responses search item or a JSON array; else "". Only Results and Raw count.
std::string ServerSearchSourcesStatus(const transcript::ServerSearchCall& call);
// Folds one partial update into a message's calls by id (see the .cc).
std::vector<transcript::ServerSearchCall> MergeServerSearch(
    std::vector<transcript::ServerSearchCall> calls, const transcript::ServerSearchCall& update);
// The search of a Responses "web_search_call" output item; nullopt for any
// other item, a blank id or undecodable JSON.
std::optional<transcript::ServerSearchCall> ServerSearchFromResponsesItem(std::string_view item);
// Feeds the texts a token estimate counts: id, query, then each hit's title
// and URL. Nothing when callback is empty.
void WalkServerSearchEstimate(const std::function<void(std::string_view)>& callback,
                              const transcript::ServerSearchCall& call);

}  // namespace quillmar::provider
