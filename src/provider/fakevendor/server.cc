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
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "provider/fakevendor/protocols.h"

namespace quillmar::provider::fakevendor {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

}  // namespace

// ---- Response ----------------------------------------------------------------

Response Response::Json(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.parts.push_back(Part{Part::Kind::kData, std::move(body), {}});
  return r;
}

Response Response::Sse(const std::vector<std::string>& events) {
  Response r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.chunked = true;
  for (const std::string& event : events) r.parts.push_back(Part{Part::Kind::kData, event, {}});
  return r;
}

Response& Response::Header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::Data(std::string bytes) {
  parts.push_back(Part{Part::Kind::kData, std::move(bytes), {}});
  return *this;
}

Response& Response::Stall(base::Duration duration) {
  parts.push_back(Part{Part::Kind::kStall, {}, duration});
  return *this;
}

Response& Response::Tear() {
  parts.push_back(Part{Part::Kind::kTear, {}, {}});
  return *this;
}

Response& Response::Reset() {
  parts.push_back(Part{Part::Kind::kReset, {}, {}});
  return *this;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::EqualFoldAscii(key, name)) return value;
  }
  return {};
}

nlohmann::json RecordedRequest::Json() const {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// ---- default answers -----------------------------------------------------------

Response DefaultAnswer(const RecordedRequest& request) {
  nlohmann::json body = request.Json();
  bool stream = body.is_object() && body.value("stream", false);
  Answer answer = TextAnswer("Hello from the fake vendor.");
  if (body.is_object() && body.contains("model") && body["model"].is_string()) {
    answer.model = body["model"].get<std::string>();
  }
  const std::string& path = request.path;
  if (path.ends_with("/chat/completions")) {
    return stream ? Response::Sse(ChatCompletionEvents(answer))
                  : Response::Json(200, ChatCompletionJSON(answer));
  }
  if (path.ends_with("/messages")) {
    return stream ? Response::Sse(MessagesEvents(answer)) : Response::Json(200, MessagesJSON(answer));
  }
  if (path.ends_with("/responses")) {
    return stream ? Response::Sse(ResponsesEvents(answer)) : Response::Json(200, ResponsesJSON(answer));
  }
  if (path.ends_with("/models")) {
    return Response::Json(
        200, R"({"object":"list","data":[{"id":"fake-model","object":"model","owned_by":"fake"}]})");
  }
  return Response::Json(404, OpenAIErrorJSON("no such route: " + path, "invalid_request_error"));
}

// ---- server -----------------------------------------------------------------------

struct Server::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  bool closing = false;
  std::map<std::string, std::deque<Response>> queued;
  Handler fallback = DefaultAnswer;
  std::vector<RecordedRequest> requests;
  size_t connections = 0;
  // Open connection sockets, shut down on Close to end blocked reads.
  std::list<int> open_fds;
  std::list<std::thread> connection_threads;

  void AcceptLoop();
  void Serve(tcp::socket socket);
  Response Choose(const RecordedRequest& request);
  enum class After { kKeep, kClose, kAbort };
  // Writes the reply and tells how the connection goes on.
  After Write(tcp::socket& socket, const Response& response, bool head);
  // Sleeps d unless the server closes first; false when it closed.
  bool StallFor(base::Duration d);
};

bool Server::Impl::StallFor(base::Duration d) {
  std::unique_lock lock(mutex);
  return !changed.wait_for(lock, d, [&] { return closing; });
}

void Server::Impl::AcceptLoop() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    {
      std::lock_guard lock(mutex);
      if (closing) return;
      if (ec) continue;
      ++connections;
      open_fds.push_back(socket.native_handle());
      connection_threads.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }
}

Response Server::Impl::Choose(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    auto it = queued.find(request.path);
    if (it != queued.end() && !it->second.empty()) {
      Response response = std::move(it->second.front());
      it->second.pop_front();
      return response;
    }
    handler = fallback;
  }
  return handler(request);
}

Server::Impl::After Server::Impl::Write(tcp::socket& socket, const Response& response,
                                       bool head) {
  boost::system::error_code ec;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, Reason(response.status));
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (response.chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    size_t length = 0;
    for (const Part& part : response.parts) {
      if (part.kind == Part::Kind::kData) length += part.data.size();
    }
    out += fmt::format("Content-Length: {}\r\n", length);
  }
  out += "\r\n";
  asio::write(socket, asio::buffer(out), ec);
  if (ec) return After::kClose;
  if (head) return After::kKeep;
  for (const Part& part : response.parts) {
    switch (part.kind) {
      case Part::Kind::kData: {
        if (part.data.empty()) break;
        std::string bytes = response.chunked
                                ? fmt::format("{:x}\r\n{}\r\n", part.data.size(), part.data)
                                : part.data;
        asio::write(socket, asio::buffer(bytes), ec);
        if (ec) return After::kClose;
        break;
      }
      case Part::Kind::kStall:
        if (!StallFor(part.stall)) return After::kClose;
        break;
      case Part::Kind::kTear:
        return After::kClose;
      case Part::Kind::kReset:
        return After::kAbort;
    }
  }
  if (response.chunked) {
    asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
    if (ec) return After::kClose;
  }
  return After::kKeep;
}

void Server::Impl::Serve(tcp::socket socket) {
  int fd = socket.native_handle();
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
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    bool keep_alive = message.keep_alive();
    {
      std::lock_guard lock(mutex);
      if (closing) break;
      requests.push_back(request);
      changed.notify_all();
    }
    Response response = Choose(request);
    after = Write(socket, response, request.method == "HEAD");
    if (after != After::kKeep || !keep_alive) break;
  }
  {
    // Off the list before the descriptor is closed, so Close never shuts
    // down a number the system has handed out again.
    std::lock_guard lock(mutex);
    open_fds.remove(fd);
  }
  boost::system::error_code ignored;
  if (after == After::kAbort) {
    // Linger 0 makes close send a reset instead of a clean end.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  } else {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  socket.close(ignored);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Server>> Server::Start(uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Failf("fake vendor: listen on 127.0.0.1:{}: {}", port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->AcceptLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { Close(); }

uint16_t Server::Port() const { return impl_->port; }

std::string Server::BaseURL() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

void Server::Enqueue(std::string path, Response response) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(path)].push_back(std::move(response));
}

void Server::SetFallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t Server::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

bool Server::WaitForRequests(size_t n, base::Duration timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

size_t Server::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void Server::Close() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closing) return;
    impl_->closing = true;
    impl_->changed.notify_all();
    // Ends blocked reads; the serving threads close their sockets themselves.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes the blocked accept; the loop sees closing and returns.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  {
    std::lock_guard lock(impl_->mutex);
    threads.swap(impl_->connection_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace quillmar::provider::fakevendor
