#include "lsp/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "lsp/rpc_error.h"
#include "lsp/server_process.h"
#include "lsp/uri.h"
#include "proc/look_path.h"
#include "workspace/regular_file.h"

namespace quillmar::lsp {
namespace {

constexpr std::string_view kStillIndexing =
    "the language server is still indexing this workspace \u2014 run the query again in a few "
    "seconds";
constexpr auto kDiagnosticsWait = std::chrono::seconds(2);

// The text from the last "." of the last path component, as written.
std::string ExtensionOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

Position DecodePosition(const nlohmann::json& p) {
  Position out;
  if (!p.is_object()) return out;
  if (auto l = p.find("line"); l != p.end() && l->is_number_integer()) out.Line = *l;
  if (auto c = p.find("character"); c != p.end() && c->is_number_integer()) out.Character = *c;
  return out;
}

Range DecodeRange(const nlohmann::json& r) {
  Range out;
  if (!r.is_object()) return out;
  if (auto s = r.find("start"); s != r.end()) out.Start = DecodePosition(*s);
  if (auto e = r.find("end"); e != r.end()) out.End = DecodePosition(*e);
  return out;
}

std::string StringMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<Location> ParseLocations(std::string_view raw) {
  std::vector<Location> out;
  std::string_view trimmed = base::TrimSpace(raw);
  if (trimmed.empty() || trimmed == "null") return out;
  nlohmann::json value = nlohmann::json::parse(trimmed, nullptr, false);
  if (value.is_discarded()) return out;
  if (value.is_array()) {
    if (!value.empty() && !StringMember(value[0], "uri").empty()) {
      for (const auto& item : value) {
        out.push_back({StringMember(item, "uri"),
                       DecodeRange(item.is_object() ? item.value("range", nlohmann::json())
                                                    : nlohmann::json())});
      }
      return out;
    }
    for (const auto& link : value) {
      std::string uri = StringMember(link, "targetUri");
      if (uri.empty()) continue;
      out.push_back({uri, DecodeRange(link.value("targetRange", nlohmann::json()))});
    }
    return out;
  }
  std::string uri = StringMember(value, "uri");
  if (!uri.empty()) out.push_back({uri, DecodeRange(value.value("range", nlohmann::json()))});
  return out;
}

std::string MarkedToText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out;
    for (const auto& item : value) {
      std::string text = MarkedToText(item);
      if (text.empty()) continue;
      if (!out.empty()) out += '\n';
      out += text;
    }
    return out;
  }
  if (value.is_object()) return StringMember(value, "value");
  return {};
}

std::string ParseHover(std::string_view raw) {
  nlohmann::json value = nlohmann::json::parse(raw, nullptr, false);
  if (!value.is_object()) return {};
  auto contents = value.find("contents");
  if (contents == value.end()) return {};
  return std::string(base::TrimSpace(MarkedToText(*contents)));
}

std::string_view SeverityName(int64_t severity) {
  switch (severity) {
    case 2:
      return "warning";
    case 3:
      return "info";
    case 4:
      return "hint";
    default:
      return "error";
  }
}

std::string FormatDiagnostics(const std::vector<Diagnostic>& list, const std::string& shown) {
  if (list.empty()) return "no diagnostics for " + shown;
  std::string out = fmt::format("{} diagnostic(s) in {}:\n", list.size(), shown);
  for (const Diagnostic& d : list) {
    out += fmt::format("{}:{} {}{} {}\n", d.Range.Start.Line + 1, d.Range.Start.Character + 1,
                       SeverityName(d.Severity), d.Source.empty() ? "" : " [" + d.Source + "]",
                       base::TrimSpace(d.Message));
  }
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

bool IsStillIndexing(const base::Error& err) {
  const RpcError* rpc = base::As<RpcError>(err);
  return rpc != nullptr && rpc->Code() == kContentModifiedCode;
}

}  // namespace

base::Result<std::string> ReadAnyRegularFile(const base::Context& /*ctx*/,
                                             const std::string& path) {
  return workspace::ReadRegularFile(path);
}

std::string NotInstalledError::Message() const {
  return fmt::format("language server {} not found on PATH. Install it: {}", base::Quote(command_),
                     hint_);
}

int64_t ColumnOf(std::string_view text_before, std::string_view encoding) {
  if (encoding == "utf-8") return static_cast<int64_t>(text_before.size());
  int64_t units = 0;
  while (!text_before.empty()) {
    base::DecodedRune rune = base::DecodeRune(text_before);
    units += rune.Rune > 0xFFFF && !rune.Invalid() ? 2 : 1;
    text_before.remove_prefix(std::max<size_t>(rune.Size, 1));
  }
  return units;
}

Manager::Manager(std::string workspace_root, std::map<std::string, ServerSpec> specs, ReadGate gate,
                 const base::Clock& clock)
    : root_(base::CleanPath(workspace_root)),
      specs_(std::move(specs)),
      gate_(std::move(gate)),
      clock_(clock) {
  std::tie(root_ctx_, cancel_root_) = base::WithCancel(base::Background());
  for (const auto& [name, spec] : specs_) {
    for (const std::string& ext : spec.Extensions) ext_index_[base::ToLower(ext)] = name;
  }
}

Manager::~Manager() { Close(); }

std::string Manager::Abs(const std::string& path) const {
  if (base::IsAbsPath(path)) return base::CleanPath(path);
  return base::JoinPath({root_, path});
}

std::string Manager::Rel(const std::string& path) const {
  if (!base::IsWithinPath(root_, path)) return path;
  std::string clean = base::CleanPath(path);
  if (clean == root_) return ".";
  std::string_view rest = std::string_view(clean).substr(root_.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

base::Result<std::string> Manager::ReadChecked(const base::Context& ctx,
                                               const std::string& path) const {
  return gate_(ctx, path);
}

base::Result<std::shared_ptr<Client>> Manager::Resolve(const std::string& path) {
  std::string ext = ExtensionOf(path);
  auto indexed = ext_index_.find(base::ToLower(ext));
  if (indexed == ext_index_.end()) {
    return base::Failf("no language server configured for {}", ext);
  }
  const std::string& name = indexed->second;
  auto spec = specs_.find(name);
  if (spec == specs_.end() || spec->second.Command.empty()) {
    return base::Failf("no language server configured for {} files", name);
  }
  std::shared_ptr<Client> dead;
  {
    base::MutexLock lock(mu_);
    while (true) {
      if (closed_) return base::Fail(base::kErrCanceled);
      if (auto running = clients_.find(name); running != clients_.end()) {
        if (running->second->Alive()) return running->second;
        // A server that died is replaced by a new process.
        dead = std::move(running->second);
        clients_.erase(running);
      }
      if (!starting_.contains(name)) break;
      start_ended_.Wait(mu_);
    }
    starting_.insert(name);
  }
  if (dead) dead->Close();
  base::Result<std::shared_ptr<Client>> started = Spawn(name, spec->second);
  std::shared_ptr<Client> unwanted;
  {
    base::MutexLock lock(mu_);
    starting_.erase(name);
    if (started && closed_) {
      // Closed while this one started: Close did not see it, so it goes here.
      unwanted = std::move(*started);
      started = base::Fail(base::kErrCanceled);
    } else if (started) {
      clients_[name] = *started;
    }
  }
  start_ended_.NotifyAll();
  if (unwanted) unwanted->Close();
  return started;
}

base::Result<std::shared_ptr<Client>> Manager::Spawn(const std::string& name,
                                                     const ServerSpec& spec) {
  std::string program;
  std::vector<std::string> candidates = {spec.Command};
  candidates.insert(candidates.end(), spec.Fallbacks.begin(), spec.Fallbacks.end());
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    if (auto found = proc::LookPath(candidate)) {
      program = *found;
      break;
    }
  }
  if (program.empty()) {
    return base::Fail(base::Make<NotInstalledError>(spec.Command, spec.InstallHint));
  }
  auto process = ServerProcess::Start(program, spec.Args, root_, ServerEnvironment(spec.Env));
  if (!process) return base::Fail(process.error());
  std::string language = spec.LanguageId.empty() ? name : spec.LanguageId;
  auto client = Client::Connect(root_ctx_, std::move(*process), root_, language, clock_);
  if (!client) return base::Fail(client.error());
  return std::shared_ptr<Client>(std::move(*client));
}

base::Result<Manager::Prepared> Manager::Prepare(const base::Context& ctx, const std::string& file,
                                                 int64_t line, const std::string& symbol,
                                                 std::shared_ptr<Client>& used) {
  std::string path = Abs(file);
  // The read rules come first: a path the tools may not read is answered
  // like a missing file, before any server sees it.
  base::Result<std::string> text = ReadChecked(ctx, path);
  if (!text) return base::Fail(text.error());
  auto client = Resolve(path);
  if (!client) return base::Fail(client.error());
  used = *client;
  std::string uri = PathToUri(path);
  auto synced =
      (*client)->EnsureSynced(uri, path, [&](const std::string& p) { return ReadChecked(ctx, p); });
  if (!synced) return base::Fail(synced.error());
  std::vector<std::string_view> lines = SplitLines(*text);
  if (line < 1 || line > static_cast<int64_t>(lines.size())) {
    return base::Fail(base::Errorf("line {} out of range (file has {} lines)", line, lines.size()));
  }
  std::string_view content = lines[static_cast<size_t>(line - 1)];
  if (content.ends_with('\r')) content.remove_suffix(1);
  size_t at = content.find(symbol);
  if (at == std::string_view::npos) {
    return base::Fail(base::Errorf("symbol {} not found on line {}", base::Quote(symbol), line));
  }
  Position position{.Line = line - 1,
                    .Character = ColumnOf(content.substr(0, at), (*client)->PositionEncoding())};
  return Prepared{*client, uri, position};
}

std::string Manager::FormatLocations(const base::Context& ctx, std::vector<Location> locations,
                                     std::string_view kind) const {
  if (locations.empty()) return fmt::format("no {} found", kind);
  std::stable_sort(locations.begin(), locations.end(), [](const Location& a, const Location& b) {
    if (a.Uri != b.Uri) return a.Uri < b.Uri;
    return a.Range.Start.Line < b.Range.Start.Line;
  });
  std::string out = fmt::format("{} {}(s):\n", locations.size(), kind);
  // Each file is read once, through the same read rules as the query's own.
  std::map<std::string, std::optional<std::string>> files;
  for (const Location& location : locations) {
    std::string path = UriToPath(location.Uri);
    auto [it, fresh] = files.try_emplace(path);
    if (fresh) {
      base::Result<std::string> text = ReadChecked(ctx, path);
      if (text) it->second = std::move(*text);
    }
    std::string source;
    if (it->second) {
      std::vector<std::string_view> lines = SplitLines(*it->second);
      int64_t index = location.Range.Start.Line;
      if (index >= 0 && index < static_cast<int64_t>(lines.size())) {
        source = std::string(base::TrimSpace(lines[static_cast<size_t>(index)]));
      }
    }
    out += fmt::format("{}:{}", Rel(path), location.Range.Start.Line + 1);
    if (!source.empty()) out += "  " + source;
    out += '\n';
  }
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

base::Result<std::string> Manager::RunQuery(const base::Context& ctx, const std::string& file,
                                            int64_t line, const std::string& symbol,
                                            const QueryStep& step) {
  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<Client> used;
    base::Result<std::string> result = [&]() -> base::Result<std::string> {
      auto prepared = Prepare(ctx, file, line, symbol, used);
      if (!prepared) return base::Fail(prepared.error());
      auto raw = step(*prepared);
      if (!raw && IsStillIndexing(raw.error())) return std::string(kStillIndexing);
      return raw;
    }();
    // A server that died before or during the request is started afresh
    // and asked once more.
    if (!result && attempt == 1 && used && !used->Alive()) continue;
    return result;
  }
}

base::Result<std::string> Manager::Definition(const base::Context& ctx, const std::string& file,
                                              int64_t line, const std::string& symbol) {
  return RunQuery(ctx, file, line, symbol, [&](const Prepared& p) -> base::Result<std::string> {
    auto raw = p.Server->Query(ctx, "textDocument/definition", p.Uri, p.At);
    if (!raw) return raw;
    return FormatLocations(ctx, ParseLocations(*raw), "definition");
  });
}

base::Result<std::string> Manager::References(const base::Context& ctx, const std::string& file,
                                              int64_t line, const std::string& symbol) {
  return RunQuery(ctx, file, line, symbol, [&](const Prepared& p) -> base::Result<std::string> {
    auto raw = p.Server->References(ctx, p.Uri, p.At);
    if (!raw) return raw;
    return FormatLocations(ctx, ParseLocations(*raw), "reference");
  });
}

base::Result<std::string> Manager::Hover(const base::Context& ctx, const std::string& file,
                                         int64_t line, const std::string& symbol) {
  return RunQuery(ctx, file, line, symbol, [&](const Prepared& p) -> base::Result<std::string> {
    auto raw = p.Server->Query(ctx, "textDocument/hover", p.Uri, p.At);
    if (!raw) return raw;
    std::string text = ParseHover(*raw);
    return text.empty() ? std::string("no hover information") : text;
  });
}

base::Result<std::string> Manager::Diagnostics(const base::Context& ctx, const std::string& file) {
  std::string path = Abs(file);
  base::Result<std::string> readable = ReadChecked(ctx, path);
  if (!readable) return base::Fail(readable.error());
  for (int attempt = 1;; ++attempt) {
    auto client = Resolve(path);
    if (!client) return base::Fail(client.error());
    std::string uri = PathToUri(path);
    auto synced = (*client)->EnsureSynced(
        uri, path, [&](const std::string& p) { return ReadChecked(ctx, p); });
    if (!synced) {
      if (attempt == 1 && !(*client)->Alive()) continue;
      return base::Fail(synced.error());
    }
    std::vector<Diagnostic> list = (*client)->WaitDiagnostics(
        ctx, uri, (*client)->DocVersion(uri),
        std::chrono::duration_cast<std::chrono::milliseconds>(kDiagnosticsWait));
    if (list.empty() && attempt == 1 && !(*client)->Alive()) continue;
    return FormatDiagnostics(list, Rel(path));
  }
}

void Manager::Close() {
  std::map<std::string, std::shared_ptr<Client>> running;
  {
    base::MutexLock lock(mu_);
    closed_ = true;
    running.swap(clients_);
  }
  for (auto& [name, client] : running) client->Close();
  cancel_root_();
}

}  // namespace quillmar::lsp
