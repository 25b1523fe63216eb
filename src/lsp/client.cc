#include "lsp/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>

#include "base/channel.h"
#include "base/json.h"
#include "base/sleep.h"
#include "lsp/rpc_error.h"
#include "lsp/uri.h"

namespace quillmar::lsp {
namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kShutdownLimit = std::chrono::seconds(2);
constexpr auto kRetryWait = std::chrono::milliseconds(400);
constexpr int kMaxCalls = 6;

// A member that is absent or null leaves its field as it is; one of another
// type fails the whole record, as it would fail a typed decoder.
bool DecodeInt(const nlohmann::json& object, std::string_view key, int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool DecodeString(const nlohmann::json& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A nested record: absent or null is an empty one; anything but an object fails.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key, bool& ok) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return &kEmpty;
  if (!it->is_object()) ok = false;
  return ok ? &*it : &kEmpty;
}

bool DecodePosition(const nlohmann::json& value, Position& out) {
  return DecodeInt(value, "line", out.Line) && DecodeInt(value, "character", out.Character);
}

// A published diagnostic; nullopt when a member has the wrong type.
std::optional<Diagnostic> DecodeDiagnostic(const nlohmann::json& value) {
  Diagnostic d;
  if (value.is_null()) return d;
  if (!value.is_object()) return std::nullopt;
  bool ok = true;
  const nlohmann::json* range = Member(value, "range", ok);
  const nlohmann::json* start = Member(*range, "start", ok);
  const nlohmann::json* end = Member(*range, "end", ok);
  if (!ok || !DecodePosition(*start, d.Range.Start) || !DecodePosition(*end, d.Range.End) ||
      !DecodeInt(value, "severity", d.Severity) || !DecodeString(value, "message", d.Message) ||
      !DecodeString(value, "source", d.Source)) {
    return std::nullopt;
  }
  return d;
}

// The JSON text of params the client builds (it holds no raw JSON, and
// invalid UTF-8 in a document's text goes out as U+FFFD).
std::string EncodeParams(const nlohmann::ordered_json& params) {
  base::Result<std::string> text = base::EncodeJson(params, {.EscapeHtml = false});
  // Only a non-finite number fails, and the client builds none.
  assert(text && "lsp params hold no number JSON cannot carry");
  return text ? std::move(*text) : std::string();
}

}  // namespace

Client::Client(std::unique_ptr<ServerProcess> process, std::string root, std::string language_id,
               const base::Clock& clock)
    : process_(std::move(process)),
      root_(std::move(root)),
      language_id_(std::move(language_id)),
      clock_(clock) {
  std::tie(published_, publish_) = base::WithCancel(base::Background());
}

Client::~Client() { Close(); }

base::Result<std::unique_ptr<Client>> Client::Connect(const base::Context& ctx,
                                                      std::unique_ptr<ServerProcess> process,
                                                      std::string root, std::string language_id,
                                                      const base::Clock& clock) {
  std::unique_ptr<Client> client(
      new Client(std::move(process), std::move(root), std::move(language_id), clock));
  Client* self = client.get();
  client->conn_ = std::make_unique<Conn>(
      self->process_->Writer(), self->process_->Reader(),
      [self](std::string_view method, std::string_view params) { self->OnNotify(method, params); },
      [self](int64_t id, std::string_view method, std::string_view params) {
        self->OnRequest(id, method, params);
      });
  auto [handshake, cancel] = base::WithTimeout(ctx, kHandshakeLimit, clock);
  base::Result<void> ready = client->Initialize(handshake);
  cancel();
  if (!ready) {
    client->Close();
    return base::Fail(ready.error());
  }
  return client;
}

base::Result<void> Client::Initialize(const base::Context& ctx) {
  nlohmann::ordered_json params = {
      {"processId", static_cast<int64_t>(::getpid())},
      {"rootUri", PathToUri(root_)},
      {"capabilities",
       {{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}},
        {"textDocument",
         {{"publishDiagnostics", {{"versionSupport", true}}},
          {"hover", {{"contentFormat", {"plaintext", "markdown"}}}}}}}}};
  base::Result<std::string> result = conn_->Call(ctx, "initialize", EncodeParams(params));
  if (!result) return base::Fail(result.error());
  nlohmann::json answer = nlohmann::json::parse(*result, nullptr, false);
  if (answer.is_object()) {
    auto caps = answer.find("capabilities");
    if (caps != answer.end() && caps->is_object()) {
      auto enc = caps->find("positionEncoding");
      if (enc != caps->end() && enc->is_string() && !enc->get<std::string>().empty()) {
        position_encoding_ = *enc;
      }
    }
  }
  return conn_->WriteMessage({.Method = "initialized", .Params = "{}"});
}

void Client::OnNotify(std::string_view method, std::string_view params) {
  if (method != "textDocument/publishDiagnostics") return;
  nlohmann::json value = nlohmann::json::parse(params, nullptr, false);
  if (!value.is_object()) return;
  auto uri = value.find("uri");
  if (uri == value.end() || !uri->is_string()) return;
  // Params that do not decode (a member of the wrong type anywhere) are
  // ignored as a whole.
  std::vector<Diagnostic> list;
  if (auto d = value.find("diagnostics"); d != value.end() && !d->is_null()) {
    if (!d->is_array()) return;
    for (const auto& item : *d) {
      std::optional<Diagnostic> decoded = DecodeDiagnostic(item);
      if (!decoded) return;
      list.push_back(std::move(*decoded));
    }
  }
  std::optional<int64_t> version;
  if (auto v = value.find("version"); v != value.end() && !v->is_null()) {
    if (!v->is_number_integer()) return;
    version = v->get<int64_t>();
  }
  std::string key = *uri;
  base::CancelFunc wake;
  {
    base::MutexLock lock(mu_);
    diags_[key] = std::move(list);
    if (version) {
      diag_versions_[key] = *version;
    } else if (auto doc = docs_.find(key); doc != docs_.end()) {
      // An unversioned publication counts as current.
      diag_versions_[key] = doc->second.Version;
    }
    wake = std::exchange(publish_, {});
    std::tie(published_, publish_) = base::WithCancel(base::Background());
  }
  wake();  // outside the lock: ending a context runs its listeners
}

void Client::OnRequest(int64_t id, std::string_view method, std::string_view params) {
  std::string result = "null";
  if (method == "workspace/configuration") {
    nlohmann::json value = nlohmann::json::parse(params, nullptr, false);
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    if (value.is_object()) {
      if (auto items = value.find("items"); items != value.end() && items->is_array()) {
        for (size_t i = 0; i < items->size(); ++i) answer.push_back(nullptr);
      }
    }
    result = EncodeParams(answer);
  }
  // A reply that cannot be written fails the next call anyway.
  (void)conn_->WriteMessage({.Id = id, .Result = result});
}

base::Result<void> Client::EnsureSynced(const std::string& uri, const std::string& path,
                                        const FileReader& read) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return base::Fail(base::OsErrorFrom("stat", path));
  int64_t modified =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  int64_t size = info.st_size;
  std::optional<int64_t> known;
  {
    base::MutexLock lock(mu_);
    if (auto doc = docs_.find(uri); doc != docs_.end()) {
      if (doc->second.Size == size && doc->second.Modified == modified) return {};
      known = doc->second.Version;
    }
  }
  base::Result<std::string> text = read(path);
  if (!text) return base::Fail(text.error());
  int64_t version = known ? *known + 1 : 1;
  nlohmann::ordered_json params;
  std::string method;
  if (known) {
    method = "textDocument/didChange";
    params = {{"textDocument", {{"uri", uri}, {"version", version}}},
              {"contentChanges", nlohmann::ordered_json::array({{{"text", *text}}})}};
  } else {
    method = "textDocument/didOpen";
    params = {
        {"textDocument",
         {{"uri", uri}, {"languageId", language_id_}, {"version", version}, {"text", *text}}}};
  }
  // Recorded before the send, whether or not it succeeds: the server may
  // publish for this version before the send returns, and an unversioned
  // publication counts only for a version already recorded.
  {
    base::MutexLock lock(mu_);
    docs_[uri] = DocState{.Version = version, .Size = size, .Modified = modified};
  }
  // Text that is not valid UTF-8 goes out with U+FFFD in place of bad bytes.
  return conn_->WriteMessage({.Method = method, .Params = EncodeParams(params)});
}

int64_t Client::DocVersion(const std::string& uri) {
  base::MutexLock lock(mu_);
  auto doc = docs_.find(uri);
  return doc == docs_.end() ? 0 : doc->second.Version;
}

std::vector<Diagnostic> Client::WaitDiagnostics(const base::Context& ctx, const std::string& uri,
                                                int64_t want, std::chrono::milliseconds limit) {
  auto [bounded, cancel] = base::WithTimeout(ctx, limit, clock_);
  while (true) {
    std::vector<Diagnostic> list;
    int64_t version = 0;
    base::Context published;
    {
      base::MutexLock lock(mu_);
      if (auto v = diag_versions_.find(uri); v != diag_versions_.end()) version = v->second;
      if (auto d = diags_.find(uri); d != diags_.end()) list = d->second;
      published = published_;
    }
    if (version >= want || bounded.Done()) {
      cancel();
      return list;
    }
    base::Select({base::OnDone(published), base::OnDone(bounded)});
  }
}

base::Result<std::string> Client::CallRetry(const base::Context& ctx, const std::string& method,
                                            const std::string& params) {
  for (int call = 1;; ++call) {
    base::Result<std::string> result = conn_->Call(ctx, method, params);
    if (result || call >= kMaxCalls) return result;
    const RpcError* rpc = base::As<RpcError>(result.error());
    if (rpc == nullptr || rpc->Code() != kContentModifiedCode) return result;
    if (auto slept = base::Sleep(ctx, kRetryWait, clock_); !slept) return base::Fail(slept.error());
  }
}

base::Result<std::string> Client::Query(const base::Context& ctx, const std::string& method,
                                        const std::string& uri, Position position) {
  nlohmann::ordered_json params = {
      {"textDocument", {{"uri", uri}}},
      {"position", {{"line", position.Line}, {"character", position.Character}}}};
  return CallRetry(ctx, method, EncodeParams(params));
}

base::Result<std::string> Client::References(const base::Context& ctx, const std::string& uri,
                                             Position position) {
  nlohmann::ordered_json params = {
      {"textDocument", {{"uri", uri}}},
      {"position", {{"line", position.Line}, {"character", position.Character}}},
      {"context", {{"includeDeclaration", true}}}};
  return CallRetry(ctx, "textDocument/references", EncodeParams(params));
}

bool Client::Alive() { return !process_->Exited() && !conn_->Err(); }

void Client::Close() {
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (conn_ && !process_->Exited()) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kShutdownLimit);
    (void)conn_->Call(ctx, "shutdown", std::nullopt);
    cancel();
    (void)conn_->WriteMessage({.Method = "exit"});
  }
  process_->Kill();
  conn_.reset();  // joins the reader, which has seen the end of the output
}

}  // namespace quillmar::lsp
