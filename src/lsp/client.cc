#include "lsp/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/sleep.h"
#include "lsp/rpc_error.h"
#include "lsp/uri.h"

namespace quillmar::lsp {
namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kShutdownLimit = std::chrono::seconds(2);
constexpr auto kRetryWait = std::chrono::milliseconds(400);
constexpr int kMaxCalls = 6;

Diagnostic DecodeDiagnostic(const nlohmann::json& value) {
  Diagnostic d;
  if (!value.is_object()) return d;
  auto position = [](const nlohmann::json& p) {
    Position out;
    if (p.is_object()) {
      out.Line = p.value("line", int64_t{0});
      out.Character = p.value("character", int64_t{0});
    }
    return out;
  };
  if (auto range = value.find("range"); range != value.end() && range->is_object()) {
    if (auto start = range->find("start"); start != range->end()) d.Range.Start = position(*start);
    if (auto end = range->find("end"); end != range->end()) d.Range.End = position(*end);
  }
  if (auto s = value.find("severity"); s != value.end() && s->is_number_integer()) {
    d.Severity = s->get<int64_t>();
  }
  if (auto m = value.find("message"); m != value.end() && m->is_string()) d.Message = *m;
  if (auto s = value.find("source"); s != value.end() && s->is_string()) d.Source = *s;
  return d;
}

}  // namespace

Client::Client(std::unique_ptr<ServerProcess> process, std::string root, std::string language_id)
    : process_(std::move(process)), root_(std::move(root)), language_id_(std::move(language_id)) {}

Client::~Client() { Close(); }

base::Result<std::unique_ptr<Client>> Client::Connect(std::unique_ptr<ServerProcess> process,
                                                      std::string root, std::string language_id) {
  std::unique_ptr<Client> client(
      new Client(std::move(process), std::move(root), std::move(language_id)));
  Client* self = client.get();
  client->conn_ = std::make_unique<Conn>(
      self->process_->Writer(), self->process_->Reader(),
      [self](std::string_view method, std::string_view params) { self->OnNotify(method, params); },
      [self](int64_t id, std::string_view method, std::string_view params) {
        self->OnRequest(id, method, params);
      });
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kHandshakeLimit);
  base::Result<void> ready = client->Initialize(ctx);
  cancel();
  if (!ready) {
    client->Close();
    return std::unexpected(ready.error());
  }
  return client;
}

base::Result<void> Client::Initialize(const base::Context& ctx) {
  nlohmann::json params = {{"processId", static_cast<int64_t>(::getpid())},
                           {"rootUri", PathToUri(root_)},
                           {"capabilities",
                            {{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}},
                             {"textDocument",
                              {{"publishDiagnostics", {{"versionSupport", true}}},
                               {"hover", {{"contentFormat", {"plaintext", "markdown"}}}}}}}}};
  base::Result<std::string> result = conn_->Call(ctx, "initialize", params.dump());
  if (!result) return std::unexpected(result.error());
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
  std::vector<Diagnostic> list;
  if (auto d = value.find("diagnostics"); d != value.end() && d->is_array()) {
    for (const auto& item : *d) list.push_back(DecodeDiagnostic(item));
  }
  std::optional<int64_t> version;
  if (auto v = value.find("version"); v != value.end() && v->is_number_integer()) {
    version = v->get<int64_t>();
  }
  std::string key = *uri;
  std::lock_guard lock(mu_);
  diags_[key] = std::move(list);
  if (version) {
    diag_versions_[key] = *version;
  } else if (auto doc = docs_.find(key); doc != docs_.end()) {
    // An unversioned publication counts as current.
    diag_versions_[key] = doc->second.Version;
  }
}

void Client::OnRequest(int64_t id, std::string_view method, std::string_view params) {
  std::string result = "null";
  if (method == "workspace/configuration") {
    nlohmann::json value = nlohmann::json::parse(params, nullptr, false);
    nlohmann::json answer = nlohmann::json::array();
    if (value.is_object()) {
      if (auto items = value.find("items"); items != value.end() && items->is_array()) {
        for (size_t i = 0; i < items->size(); ++i) answer.push_back(nullptr);
      }
    }
    result = answer.dump();
  }
  // A reply that cannot be written fails the next call anyway.
  (void)conn_->WriteMessage({.Id = id, .Result = result});
}

base::Result<void> Client::EnsureSynced(const std::string& uri, const std::string& path,
                                        const FileReader& read) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(base::OsErrorFrom("stat", path));
  int64_t modified =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  int64_t size = info.st_size;
  std::optional<int64_t> known;
  {
    std::lock_guard lock(mu_);
    if (auto doc = docs_.find(uri); doc != docs_.end()) {
      if (doc->second.Size == size && doc->second.Modified == modified) return {};
      known = doc->second.Version;
    }
  }
  base::Result<std::string> text = read(path);
  if (!text) return std::unexpected(text.error());
  int64_t version = known ? *known + 1 : 1;
  nlohmann::json params;
  std::string method;
  if (known) {
    method = "textDocument/didChange";
    params = {{"textDocument", {{"uri", uri}, {"version", version}}},
              {"contentChanges", nlohmann::json::array({{{"text", *text}}})}};
  } else {
    method = "textDocument/didOpen";
    params = {
        {"textDocument",
         {{"uri", uri}, {"languageId", language_id_}, {"version", version}, {"text", *text}}}};
  }
  // Text that is not valid UTF-8 goes out with U+FFFD in place of bad bytes.
  base::Result<void> sent = conn_->WriteMessage(
      {.Method = method,
       .Params = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  {
    std::lock_guard lock(mu_);
    docs_[uri] = DocState{.Version = version, .Size = size, .Modified = modified};
  }
  return sent;
}

int64_t Client::DocVersion(const std::string& uri) {
  std::lock_guard lock(mu_);
  auto doc = docs_.find(uri);
  return doc == docs_.end() ? 0 : doc->second.Version;
}

std::vector<Diagnostic> Client::WaitDiagnostics(const base::Context& ctx, const std::string& uri,
                                                int64_t want, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::vector<Diagnostic> list;
    int64_t version = 0;
    {
      std::lock_guard lock(mu_);
      if (auto v = diag_versions_.find(uri); v != diag_versions_.end()) version = v->second;
      if (auto d = diags_.find(uri); d != diags_.end()) list = d->second;
    }
    if (version >= want || std::chrono::steady_clock::now() >= deadline) return list;
    if (!base::Sleep(ctx, std::chrono::milliseconds(40))) return list;
  }
}

base::Result<std::string> Client::CallRetry(const base::Context& ctx, const std::string& method,
                                            const std::string& params) {
  for (int call = 1;; ++call) {
    base::Result<std::string> result = conn_->Call(ctx, method, params);
    if (result || call >= kMaxCalls) return result;
    const RpcError* rpc = base::As<RpcError>(result.error());
    if (rpc == nullptr || rpc->Code() != kContentModifiedCode) return result;
    if (auto slept = base::Sleep(ctx, kRetryWait); !slept) return std::unexpected(slept.error());
  }
}

base::Result<std::string> Client::Query(const base::Context& ctx, const std::string& method,
                                        const std::string& uri, Position position) {
  nlohmann::json params = {
      {"textDocument", {{"uri", uri}}},
      {"position", {{"line", position.Line}, {"character", position.Character}}}};
  return CallRetry(ctx, method, params.dump());
}

base::Result<std::string> Client::References(const base::Context& ctx, const std::string& uri,
                                             Position position) {
  nlohmann::json params = {
      {"textDocument", {{"uri", uri}}},
      {"position", {{"line", position.Line}, {"character", position.Character}}},
      {"context", {{"includeDeclaration", true}}}};
  return CallRetry(ctx, "textDocument/references", params.dump());
}

bool Client::Alive() { return !process_->Exited() && !conn_->Err(); }

void Client::Close() {
  {
    std::lock_guard lock(mu_);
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
