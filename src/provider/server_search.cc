#include "provider/server_search.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "provider/url_parts.h"

namespace quillmar::provider {

namespace {

using nlohmann::json;

// Reads a string member the way a typed decoder does: absent or null leave
// out empty, any other non-string is a decoding failure (false).
bool StringMember(const json& object, const char* key, std::string& out) {
  out.clear();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The hits of a decoded array; nullopt when an entry does not decode.
std::optional<std::vector<transcript::ServerSearchHit>> HitsOf(const json& array, bool drop_empty) {
  std::vector<transcript::ServerSearchHit> hits;
  for (const json& entry : array) {
    if (entry.is_null()) {
      if (!drop_empty) hits.emplace_back();
      continue;
    }
    if (!entry.is_object()) return std::nullopt;
    transcript::ServerSearchHit hit;
    if (!StringMember(entry, "title", hit.Title) || !StringMember(entry, "url", hit.Url)) {
      return std::nullopt;
    }
    if (drop_empty && hit.Title.empty() && hit.Url.empty()) continue;
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::optional<json> Parse(std::string_view text) {
  base::Result<json> parsed = base::ParseJson(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::vector<transcript::ServerSearchHit> ParseServerSearchHits(std::string_view raw) {
  if (raw.empty()) return {};
  std::optional<json> value = Parse(raw);
  if (!value || !value->is_array()) return {};
  return HitsOf(*value, /*drop_empty=*/true).value_or(std::vector<transcript::ServerSearchHit>{});
}

std::string ParseServerSearchQuery(std::string_view arguments) {
  std::string_view text = base::TrimSpace(arguments);
  if (text.empty()) return {};
  std::optional<json> value = Parse(text);
  if (!value || !value->is_object()) return {};
  std::string query;
  if (!StringMember(*value, "query", query)) return {};
  return std::string(base::TrimSpace(query));
}

std::string FormatServerSearchArgs(std::string_view query) {
  std::string_view trimmed = base::TrimSpace(query);
  if (trimmed.empty()) return {};
  std::string out = "{\"query\":";
  base::AppendJsonString(out, trimmed);
  out += '}';
  return out;
}

std::string FormatServerSearchOutput(const std::vector<transcript::ServerSearchHit>& hits) {
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += '\n';
    out += hits[i].Title;
    if (!hits[i].Title.empty() && !hits[i].Url.empty()) out += '\n';
    out += hits[i].Url;
  }
  return out;
}

std::vector<transcript::ServerSearchHit> ParseServerSearchOutput(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.starts_with('{')) {
    std::optional<json> value = Parse(trimmed);
    if (value && value->is_object()) {
      auto sources = value->find("sources");
      if (sources != value->end() && sources->is_array()) {
        if (auto hits = HitsOf(*sources, /*drop_empty=*/false)) return *hits;
      }
    }
  }
  std::vector<transcript::ServerSearchHit> hits;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.starts_with("http://") || line.starts_with("https://")) {
      if (!hits.empty() && hits.back().Url.empty()) {
        hits.back().Url = std::string(line);
      } else {
        hits.push_back({.Title = {}, .Url = std::string(line)});
      }
      continue;
    }
    hits.push_back({.Title = std::string(line), .Url = {}});
  }
  return hits;
}

std::string FormatServerSearchFootnotes(const std::vector<transcript::ServerSearchHit>& hits) {
  std::string lines;
  for (const transcript::ServerSearchHit& hit : hits) {
    if (hit.Title.empty() && hit.Url.empty()) continue;
    lines += "\n- **";
    lines += hit.Title;
    lines += "**";
    if (!hit.Url.empty()) {
      lines += "\n  <";
      lines += hit.Url;
      lines += '>';
    }
  }
  if (lines.empty()) return {};
  return "\n" + lines + "\n";
}

bool IsUsableSearchSource(const transcript::ServerSearchHit& hit) {
  std::optional<detail::UrlParts> parts = detail::ParseUrlParts(hit.Url);
  if (!parts || parts->Host.empty() || !parts->User.empty()) return false;
  return parts->Scheme == "http" || parts->Scheme == "https";
}

bool HasUsableSearchSources(const std::vector<transcript::ServerSearchHit>& hits) {
  for (const transcript::ServerSearchHit& hit : hits) {
    if (IsUsableSearchSource(hit)) return true;
  }
  return false;
}

std::string ServerSearchSourcesStatus(const transcript::ServerSearchCall& call) {
  if (HasUsableSearchSources(call.Results)) return std::string(kSearchSourcesAvailable);
  if (call.Raw.empty()) return {};
  std::optional<json> value = Parse(call.Raw);
  if (!value) return {};
  if (value->is_array()) return std::string(kSearchSourcesNotProvided);
  if (value->is_object()) {
    std::string type, status;
    if (StringMember(*value, "type", type) && StringMember(*value, "status", status) &&
        type == "web_search_call" && status == "completed") {
      return std::string(kSearchSourcesNotProvided);
    }
  }
  return {};
}

// Stream readers emit partial calls (an id, then a query, then results);
// merging them in arrival order builds the complete record. The update's
// own SourcesStatus is never trusted: it is derived again here.
std::vector<transcript::ServerSearchCall> MergeServerSearch(
    std::vector<transcript::ServerSearchCall> calls, const transcript::ServerSearchCall& update) {
  std::string status = ServerSearchSourcesStatus(update);
  if (base::TrimSpace(update.Id).empty()) return calls;
  for (transcript::ServerSearchCall& call : calls) {
    if (call.Id != update.Id) continue;
    if (!update.Query.empty()) call.Query = update.Query;
    if (!status.empty()) call.SourcesStatus = status;
    if (!update.Results.empty()) call.Results = update.Results;
    if (!update.Raw.empty()) call.Raw = update.Raw;
    return calls;
  }
  calls.push_back(transcript::ServerSearchCall{.SourcesStatus = status,
                                               .Id = update.Id,
                                               .Query = update.Query,
                                               .Results = update.Results,
                                               .Raw = update.Raw});
  return calls;
}

std::optional<transcript::ServerSearchCall> ServerSearchFromResponsesItem(std::string_view item) {
  std::optional<json> value = Parse(item);
  if (!value || !value->is_object()) return std::nullopt;
  std::string id, type, status;
  if (!StringMember(*value, "id", id) || !StringMember(*value, "type", type) ||
      !StringMember(*value, "status", status)) {
    return std::nullopt;
  }
  std::string action_type, query, url;
  std::vector<std::string> queries;
  std::vector<transcript::ServerSearchHit> sources;
  auto action = value->find("action");
  if (action != value->end() && !action->is_null()) {
    if (!action->is_object()) return std::nullopt;
    if (!StringMember(*action, "type", action_type) || !StringMember(*action, "query", query) ||
        !StringMember(*action, "url", url)) {
      return std::nullopt;
    }
    auto list = action->find("queries");
    if (list != action->end() && !list->is_null()) {
      if (!list->is_array()) return std::nullopt;
      for (const json& entry : *list) {
        if (entry.is_null()) {
          queries.emplace_back();
          continue;
        }
        if (!entry.is_string()) return std::nullopt;
        queries.push_back(entry.get<std::string>());
      }
    }
    auto found = action->find("sources");
    if (found != action->end() && !found->is_null()) {
      if (!found->is_array()) return std::nullopt;
      std::optional<std::vector<transcript::ServerSearchHit>> hits =
          HitsOf(*found, /*drop_empty=*/true);
      if (!hits) return std::nullopt;
      sources = std::move(*hits);
    }
  }
  if (type != "web_search_call" || base::TrimSpace(id).empty()) return std::nullopt;

  transcript::ServerSearchCall call;
  call.Id = id;
  call.Query = std::string(base::TrimSpace(query));
  if (call.Query.empty()) {
    for (size_t i = 0; i < queries.size(); ++i) {
      if (i > 0) call.Query += '\n';
      call.Query += queries[i];
    }
  }
  call.Raw = std::string(item);
  if (status == "completed" && (action_type == "open_page" || action_type == "find_in_page") &&
      !url.empty()) {
    call.Results.push_back({.Title = {}, .Url = url});
  }
  for (transcript::ServerSearchHit& hit : sources) call.Results.push_back(std::move(hit));
  return call;
}

void WalkServerSearchEstimate(const std::function<void(std::string_view)>& callback,
                              const transcript::ServerSearchCall& call) {
  if (!callback) return;
  callback(call.Id);
  callback(call.Query);
  for (const transcript::ServerSearchHit& hit : call.Results) {
    callback(hit.Title);
    callback(hit.Url);
  }
}

}  // namespace quillmar::provider
