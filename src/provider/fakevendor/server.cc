#include "provider/fakevendor/server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <deque>
#include <list>
#include <map>

#include "base/ascii.h"
#include "base/cond_var.h"
#include "base/http_status.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "provider/fakevendor/protocols.h"

namespace quillmar::provider::fakevendor {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Tcp = asio::ip::tcp;

namespace {

// Bytes gathered before a write to the connection.
constexpr size_t kWriteBytes = 256 * 1024;

// A status line needs some phrase; a code without a standard one gets a
// neutral word.
std::string_view Reason(int status) {
  const std::string_view phrase = base::HttpReasonPhrase(status);
  return phrase.empty() ? "Status" : phrase;
}

// The size line of a chunk ("1a2b\r\n"), written without formatting
// machinery: a streamed reply writes one per event.
void AppendChunkSize(std::string& out, size_t size) {
  char line[2 * sizeof(size_t) + 2];
  char* first = line + 2 * sizeof(size_t);
  first[0] = '\r';
  first[1] = '\n';
  do {
    *--first = "0123456789abcdef"[size & 0xf];
    size >>= 4;
  } while (size != 0);
  out.append(first, line + sizeof(line) - first);
}

}  // namespace

// ---- Response ----------------------------------------------------------------

Response Response::Json(int status, std::string body) {
  Response r;
  r.Status = status;
  r.Headers.emplace_back("Content-Type", "application/json");
  r.Parts.push_back(Part{Part::Kind::kData, std::move(body), {}});
  return r;
}

Response Response::Sse(const std::vector<std::string>& events) {
  Response r;
  r.Headers.emplace_back("Content-Type", "text/event-stream");
  r.Headers.emplace_back("Cache-Control", "no-cache");
  r.Chunked = true;
  for (const std::string& event : events) r.Parts.push_back(Part{Part::Kind::kData, event, {}});
  return r;
}

Response& Response::Header(std::string name, std::string value) {
  Headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::Data(std::string bytes) {
  Parts.push_back(Part{Part::Kind::kData, std::move(bytes), {}});
  return *this;
}

Response& Response::Stall(base::Duration duration) {
  Parts.push_back(Part{Part::Kind::kStall, {}, duration});
  return *this;
}

Response& Response::Tear() {
  Parts.push_back(Part{Part::Kind::kTear, {}, {}});
  return *this;
}

Response& Response::Reset() {
  Parts.push_back(Part{Part::Kind::kReset, {}, {}});
  return *this;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (base::EqualFoldAscii(key, name)) return value;
  }
  return {};
}

nlohmann::json RecordedRequest::Json() const {
  return nlohmann::json::parse(Body, nullptr, /*allow_exceptions=*/false);
}

// ---- default answers -----------------------------------------------------------

Response DefaultAnswer(const RecordedRequest& request) {
  nlohmann::json body = request.Json();
  bool stream = body.is_object() && body.value("stream", false);
  Answer answer = TextAnswer("Hello from the fake vendor.");
  if (body.is_object() && body.contains("model") && body["model"].is_string()) {
    answer.Model = body["model"].get<std::string>();
  }
  const std::string& path = request.Path;
  if (path.ends_with("/chat/completions")) {
    return stream ? Response::Sse(ChatCompletionEvents(answer))
                  : Response::Json(200, ChatCompletionJson(answer));
  }
  if (path.ends_with("/messages")) {
    return stream ? Response::Sse(MessagesEvents(answer))
                  : Response::Json(200, MessagesJson(answer));
  }
  if (path.ends_with("/responses")) {
    return stream ? Response::Sse(ResponsesEvents(answer))
                  : Response::Json(200, ResponsesJson(answer));
  }
  if (path.ends_with("/models")) {
    return Response::Json(
        200,
        R"({"object":"list","data":[{"id":"fake-model","object":"model","owned_by":"fake"}]})");
  }
  return Response::Json(404, OpenAiErrorJson("no such route: " + path, "invalid_request_error"));
}

// ---- server -----------------------------------------------------------------------

struct Server::Impl {
  asio::io_context Io;
  Tcp::acceptor Acceptor{Io};
  uint16_t Port = 0;
  base::ThreadSet AcceptThread;

  mutable base::Mutex Mutex;  // guards everything below
  mutable base::CondVar Changed;
  bool Closing GUARDED_BY(Mutex) = false;
  std::map<std::string, std::deque<Response>> Queued GUARDED_BY(Mutex);
  std::vector<Response> Served GUARDED_BY(Mutex);  // replies sent, freed by the next Enqueue
  Handler Fallback GUARDED_BY(Mutex) = DefaultAnswer;
  std::vector<RecordedRequest> Requests GUARDED_BY(Mutex);
  size_t Connections GUARDED_BY(Mutex) = 0;
  // Open connection sockets, shut down on Close to end blocked reads.
  std::list<int> OpenFds GUARDED_BY(Mutex);
  base::ThreadSet ConnectionThreads;  // started under Mutex; has its own lock

  void AcceptLoop();
  void Serve(Tcp::socket socket);
  Response Choose(const RecordedRequest& request);
  enum class After { kKeep, kClose, kAbort };
  // Writes the reply and tells how the connection goes on.
  After Write(Tcp::socket& socket, const Response& response, bool head);
  // Sleeps d unless the server closes first; false when it closed.
  bool StallFor(base::Duration d);
};

bool Server::Impl::StallFor(base::Duration d) {
  base::MutexLock lock(Mutex);
  auto deadline = std::chrono::steady_clock::now() + d;
  while (!Closing) {
    if (!Changed.WaitUntil(Mutex, deadline)) break;
  }
  return !Closing;
}

void Server::Impl::AcceptLoop() {
  while (true) {
    boost::system::error_code ec;
    Tcp::socket socket(Io);
    Acceptor.accept(socket, ec);
    {
      base::MutexLock lock(Mutex);
      if (Closing) return;
      if (ec) continue;
      ++Connections;
      OpenFds.push_back(socket.native_handle());
      base::Result<void> started =
          ConnectionThreads.Start([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
      // Without a thread the socket went with the function: the client sees it closed.
      if (!started) OpenFds.pop_back();
    }
  }
}

Response Server::Impl::Choose(const RecordedRequest& request) {
  Handler handler;
  {
    base::MutexLock lock(Mutex);
    auto it = Queued.find(request.Path);
    if (it != Queued.end() && !it->second.empty()) {
      Response response = std::move(it->second.front());
      it->second.pop_front();
      return response;
    }
    handler = Fallback;
  }
  return handler(request);
}

Server::Impl::After Server::Impl::Write(Tcp::socket& socket, const Response& response, bool head) {
  boost::system::error_code ec;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.Status, Reason(response.Status));
  for (const auto& [name, value] : response.Headers) out += name + ": " + value + "\r\n";
  if (response.Chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    size_t length = 0;
    for (const Part& part : response.Parts) {
      if (part.Kind == Part::Kind::kData) length += part.Data.size();
    }
    out += fmt::format("Content-Length: {}\r\n", length);
  }
  out += "\r\n";
  if (head) {
    asio::write(socket, asio::buffer(out), ec);
    return ec ? After::kClose : After::kKeep;
  }
  // Data goes out in large writes, the head and the end of a chunked body
  // included, as a server streaming at speed sends it; a stall, tear or
  // reset first sends what is pending.
  auto flush = [&] {
    if (!out.empty()) asio::write(socket, asio::buffer(out), ec);
    out.clear();
    return !ec;
  };
  // Room for a full write and the event that fills it, taken once.
  out.reserve(2 * kWriteBytes);
  for (const Part& part : response.Parts) {
    switch (part.Kind) {
      case Part::Kind::kData:
        if (part.Data.empty()) break;
        if (response.Chunked) {
          AppendChunkSize(out, part.Data.size());
          out += part.Data;
          out += "\r\n";
        } else {
          out += part.Data;
        }
        if (out.size() >= kWriteBytes && !flush()) return After::kClose;
        break;
      case Part::Kind::kStall:
        if (!flush()) return After::kClose;
        if (!StallFor(part.Stall)) return After::kClose;
        break;
      case Part::Kind::kTear:
        (void)flush();
        return After::kClose;
      case Part::Kind::kReset:
        (void)flush();
        return After::kAbort;
    }
  }
  if (response.Chunked) out += "0\r\n\r\n";
  if (!flush()) return After::kClose;
  return After::kKeep;
}

void Server::Impl::Serve(Tcp::socket socket) {
  int fd = socket.native_handle();
  boost::system::error_code no_delay_failed;
  socket.set_option(Tcp::no_delay(true), no_delay_failed);
  boost::beast::flat_buffer buffer;
  After after = After::kClose;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    const auto& message = parser.get();
    RecordedRequest request;
    request.Method = std::string(message.method_string());
    request.Target = std::string(message.target());
    request.Path = request.Target.substr(0, request.Target.find('?'));
    for (const auto& field : message) {
      request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.Body = message.body();
    bool keep_alive = message.keep_alive();
    {
      base::MutexLock lock(Mutex);
      if (Closing) break;
      Requests.push_back(request);
      Changed.NotifyAll();
    }
    Response response = Choose(request);
    after = Write(socket, response, request.Method == "HEAD");
    {
      // A scripted reply can be thousands of parts: freeing them is left to
      // the test's next Enqueue, off the path that serves the stream.
      base::MutexLock lock(Mutex);
      Served.push_back(std::move(response));
    }
    if (after != After::kKeep || !keep_alive) break;
  }
  {
    // Off the list before the descriptor is closed, so Close never shuts
    // down a number the system has handed out again.
    base::MutexLock lock(Mutex);
    OpenFds.remove(fd);
  }
  boost::system::error_code ignored;
  if (after == After::kAbort) {
    // Linger 0 makes close send a reset instead of a clean end.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  } else {
    socket.shutdown(Tcp::socket::shutdown_both, ignored);
  }
  socket.close(ignored);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Server>> Server::Start(uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  Tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->Acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->Acceptor.bind(endpoint, ec);
  if (!ec) impl->Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Failf("fake vendor: listen on 127.0.0.1:{}: {}", port, ec.message());
  impl->Port = impl->Acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  base::Result<void> started = impl->AcceptThread.Start([raw] { raw->AcceptLoop(); });
  if (!started) return base::Fail(base::Wrap(started.error(), "fake vendor"));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { Close(); }

uint16_t Server::Port() const { return impl_->Port; }

std::string Server::BaseUrl() const { return fmt::format("http://127.0.0.1:{}", impl_->Port); }

void Server::Enqueue(std::string path, Response response) {
  std::vector<Response> served;
  base::MutexLock lock(impl_->Mutex);
  impl_->Queued[std::move(path)].push_back(std::move(response));
  served.swap(impl_->Served);
}

void Server::SetFallback(Handler handler) {
  base::MutexLock lock(impl_->Mutex);
  impl_->Fallback = std::move(handler);
}

std::vector<RecordedRequest> Server::Requests() const {
  base::MutexLock lock(impl_->Mutex);
  return impl_->Requests;
}

size_t Server::RequestCount() const {
  base::MutexLock lock(impl_->Mutex);
  return impl_->Requests.size();
}

bool Server::WaitForRequests(size_t n, base::Duration timeout) const {
  base::MutexLock lock(impl_->Mutex);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (impl_->Requests.size() < n) {
    if (!impl_->Changed.WaitUntil(impl_->Mutex, deadline)) break;
  }
  return impl_->Requests.size() >= n;
}

size_t Server::ConnectionCount() const {
  base::MutexLock lock(impl_->Mutex);
  return impl_->Connections;
}

void Server::Close() {
  {
    base::MutexLock lock(impl_->Mutex);
    if (impl_->Closing) return;
    impl_->Closing = true;
    impl_->Changed.NotifyAll();
    // Ends blocked reads; the serving threads close their sockets themselves.
    for (int fd : impl_->OpenFds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes the blocked accept; the loop sees closing and returns.
  ::shutdown(impl_->Acceptor.native_handle(), SHUT_RDWR);
  impl_->AcceptThread.JoinAll();
  boost::system::error_code ignored;
  impl_->Acceptor.close(ignored);
  impl_->ConnectionThreads.JoinAll();
}

}  // namespace quillmar::provider::fakevendor
