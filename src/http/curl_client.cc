#include "http/curl_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "base/thread_set.h"
#include "http/curl_init.h"
#include "http/net_errors.h"

namespace quillmar::http {
namespace {

constexpr int kMaxRedirects = 10;

// "Post", "Get": the method as a failed request names it.
std::string MethodWord(std::string_view method) {
  std::string out = base::AsciiLower(method);
  if (!out.empty()) out[0] = base::ToAsciiUpper(out[0]);
  return out;
}

// The URL as error texts show it: a password in it is replaced by "***".
std::string RedactUrl(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority = url.substr(
      authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                               : authority_end - authority_start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string redacted(url.substr(0, authority_start + colon + 1));
  redacted += "***";
  redacted += url.substr(authority_start + at);
  return redacted;
}

// The failure of one request: "Post \"<url>\": <cause>".
base::Error RequestError(std::string_view method, std::string_view url, base::Error cause,
                         bool timeout = false) {
  return base::Make<NetError>(MethodWord(method), RedactUrl(url), std::move(cause), timeout);
}

bool EndsALine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

int ErrnoFromText(std::string_view text) {
  std::string lower = base::AsciiLower(text);
  if (lower.find("connection reset") != std::string::npos) return ECONNRESET;
  if (lower.find("broken pipe") != std::string::npos) return EPIPE;
  if (lower.find("connection refused") != std::string::npos) return ECONNREFUSED;
  return 0;
}

}  // namespace

// One request in flight. The loop thread owns the easy handle; readers see
// only the fields under mutex.
struct Transfer {
  CURL* Easy = nullptr;
  CurlClient::Impl* Owner = nullptr;
  uint64_t Serial = 0;  // tells the sockets this transfer opened from others
  curl_slist* HeaderList = nullptr;
  std::string Url;
  std::string Method;
  size_t BufferLimit = 0;
  std::weak_ptr<CurlClient::Impl> Client;
  std::function<bool()> StopAfterFunc;

  // Loop thread only: the header block being received, and the local end
  // ("address port") of the connection the request went out on.
  Headers PendingHeaders;
  std::string LocalEnd;

  std::mutex Mutex;  // guards everything below
  std::condition_variable Changed;
  bool HeadersDone = false;
  int Status = 0;
  Headers Headers;
  std::string Buffer;  // received, not yet read
  size_t ReadPos = 0;
  bool Finished = false;   // no more data will arrive
  bool Abandoned = false;  // the context ended: drop buffered data
  base::Error Error;       // why it finished, none for a clean end
  bool Paused = false;
  bool Closed = false;

  size_t Unread() const { return Buffer.size() - ReadPos; }
};

struct CurlClient::Impl : std::enable_shared_from_this<CurlClient::Impl> {
  CurlClientOptions Options;
  CURLM* Multi = nullptr;
  base::ThreadSet Loop;

  std::mutex Mutex;  // guards the command queues and stopping
  std::deque<std::shared_ptr<Transfer>> ToAdd;
  std::deque<std::shared_ptr<Transfer>> ToRemove;
  std::deque<std::shared_ptr<Transfer>> ToUnpause;
  // Callers of CloseIdleConnections waiting for the loop to do it.
  std::vector<std::shared_ptr<std::promise<void>>> CloseIdle;
  bool Stopping = false;

  std::atomic<uint64_t> NextSerial{1};

  // Loop thread only (and the destructor once the loop has ended).
  std::map<CURL*, std::shared_ptr<Transfer>> Active;
  // Every open socket with the serial of the transfer that opened it.
  std::map<curl_socket_t, uint64_t> Sockets;

  void Wake() { curl_multi_wakeup(Multi); }

  void Post(std::deque<std::shared_ptr<Transfer>> Impl::*queue, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(Mutex);
      if (Stopping) return;
      (this->*queue).push_back(std::move(t));
    }
    Wake();
  }

  void Run();
  void ShutDownIdleSockets();
  void Finish(const std::shared_ptr<Transfer>& t, CURLcode code, const char* error_text);
  void Detach(const std::shared_ptr<Transfer>& t);
};

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->PendingHeaders = Headers();
    return length;
  }
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->PendingHeaders.Add(std::string(base::TrimSpace(line.substr(0, colon))),
                            std::string(base::TrimSpace(line.substr(colon + 1))));
    }
    return length;
  }
  long code = 0;
  curl_easy_getinfo(t->Easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return length;  // an interim reply; the real one follows
  std::lock_guard lock(t->Mutex);
  t->HeadersDone = true;
  t->Status = static_cast<int>(code);
  t->Headers = std::move(t->PendingHeaders);
  t->Changed.notify_all();
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::lock_guard lock(t->Mutex);
  if (t->Closed || t->Finished || t->Abandoned) return 0;  // aborts the transfer
  if (!t->HeadersDone) {
    // A reply without a final blank header line (HTTP/0.9 style) still counts.
    long code = 0;
    curl_easy_getinfo(t->Easy, CURLINFO_RESPONSE_CODE, &code);
    t->HeadersDone = true;
    t->Status = static_cast<int>(code);
  }
  if (t->Unread() >= t->BufferLimit) {
    t->Paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->ReadPos > 0 && t->ReadPos == t->Buffer.size()) {
    t->Buffer.clear();
    t->ReadPos = 0;
  }
  t->Buffer.append(data, length);
  t->Changed.notify_all();
  return length;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  t->Owner->Sockets[fd] = t->Serial;
  return fd;
}

int OnPrerequest(void* user, char* /*remote_ip*/, char* local_ip, int /*remote_port*/,
                 int local_port) {
  static_cast<Transfer*>(user)->LocalEnd = fmt::format("{} {}", local_ip, local_port);
  return CURL_PREREQFUNC_OK;
}

// "address port" of a connected socket, as OnPrerequest records it.
std::string LocalEnd(curl_socket_t fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    return "";
  }
  return fmt::format("{} {}", text, port);
}

int OnCloseSocket(void* user, curl_socket_t fd) {
  static_cast<CurlClient::Impl*>(user)->Sockets.erase(fd);
  return ::close(fd);
}

base::Error TransportError(const Transfer& t, CURLcode code, const char* error_text,
                           bool headers_done) {
  std::string detail = error_text != nullptr && *error_text ? error_text : curl_easy_strerror(code);
  long os_errno = 0;
  curl_easy_getinfo(t.Easy, CURLINFO_OS_ERRNO, &os_errno);
  base::Error cause;
  bool timeout = false;
  switch (code) {
    case CURLE_PARTIAL_FILE:
      cause = base::kErrUnexpectedEof;
      break;
    case CURLE_GOT_NOTHING:
      cause = kErrEof;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      timeout = true;
      cause = base::New(detail);
      break;
    case CURLE_COULDNT_CONNECT:
      cause = os_errno != 0 ? base::OsErrorFrom("connect", "", static_cast<int>(os_errno))
                            : base::New(detail);
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
      int err = ErrnoFromText(detail);
      if (err == 0) err = static_cast<int>(os_errno);
      cause = err != 0 ? base::OsErrorFrom(code == CURLE_RECV_ERROR ? "read" : "write", "", err)
                       : base::New(detail);
      break;
    }
    default:
      cause = base::New(detail);
  }
  if (headers_done) {
    // A body that ended early reads as io's unexpected end, like any reader.
    if (code == CURLE_PARTIAL_FILE) return base::kErrUnexpectedEof;
    return base::Make<NetError>("read", "", cause, timeout);
  }
  return RequestError(t.Method, t.Url, cause, timeout);
}

}  // namespace

void CurlClient::Impl::Detach(const std::shared_ptr<Transfer>& t) {
  if (t->Easy == nullptr) return;
  curl_multi_remove_handle(Multi, t->Easy);
  Active.erase(t->Easy);
  curl_easy_cleanup(t->Easy);
  t->Easy = nullptr;
  curl_slist_free_all(t->HeaderList);
  t->HeaderList = nullptr;
  if (t->StopAfterFunc) t->StopAfterFunc();
}

void CurlClient::Impl::Finish(const std::shared_ptr<Transfer>& t, CURLcode code,
                              const char* error_text) {
  {
    std::lock_guard lock(t->Mutex);
    if (!t->Finished) {
      t->Finished = true;
      if (code != CURLE_OK && !t->Closed) {
        t->Error = TransportError(*t, code, error_text, t->HeadersDone);
      }
      if (code == CURLE_OK && !t->HeadersDone) {
        long status = 0;
        curl_easy_getinfo(t->Easy, CURLINFO_RESPONSE_CODE, &status);
        t->HeadersDone = true;
        t->Status = static_cast<int>(status);
      }
    }
    t->Changed.notify_all();
  }
  Detach(t);
}

// A pooled connection is idle when no transfer in progress opened it or sent
// its request on it (libcurl names a transfer's connection only by its
// addresses). Shutting the socket down closes the connection at once;
// libcurl then finds it dead and drops it instead of reusing it.
void CurlClient::Impl::ShutDownIdleSockets() {
  std::set<uint64_t> running;
  std::set<std::string> in_use;
  for (const auto& [easy, t] : Active) {
    running.insert(t->Serial);
    if (!t->LocalEnd.empty()) in_use.insert(t->LocalEnd);
  }
  for (const auto& [fd, opener] : Sockets) {
    if (running.contains(opener)) continue;
    std::string local = LocalEnd(fd);
    if (local.empty() || in_use.contains(local)) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

void CurlClient::Impl::Run() {
  while (true) {
    std::deque<std::shared_ptr<Transfer>> adds, removes, unpauses;
    std::vector<std::shared_ptr<std::promise<void>>> close_idle_now;
    {
      std::lock_guard lock(Mutex);
      if (Stopping) break;
      close_idle_now.swap(CloseIdle);
      adds.swap(ToAdd);
      removes.swap(ToRemove);
      unpauses.swap(ToUnpause);
    }
    for (auto& t : adds) {
      bool skip = false;
      {
        std::lock_guard lock(t->Mutex);
        skip = t->Finished || t->Closed;
      }
      if (skip) {
        Detach(t);
        continue;
      }
      Active.emplace(t->Easy, t);
      curl_multi_add_handle(Multi, t->Easy);
    }
    for (auto& t : removes) {
      {
        std::lock_guard lock(t->Mutex);
        t->Finished = true;
        t->Changed.notify_all();
      }
      Detach(t);
    }
    for (auto& t : unpauses) {
      if (t->Easy == nullptr) continue;
      {
        std::lock_guard lock(t->Mutex);
        if (!t->Paused) continue;
        t->Paused = false;
      }
      curl_easy_pause(t->Easy, CURLPAUSE_CONT);
    }
    // Before the new transfers run, so that none of them takes a connection
    // that is about to close.
    if (!close_idle_now.empty()) {
      ShutDownIdleSockets();
      for (auto& done : close_idle_now) done->set_value();
    }

    int running = 0;
    curl_multi_perform(Multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = Active.find(message->easy_handle);
      if (it == Active.end()) continue;
      std::shared_ptr<Transfer> t = it->second;
      char* error_text = nullptr;
      curl_easy_getinfo(t->Easy, CURLINFO_PRIVATE, &error_text);
      Finish(t, message->data.result, error_text);
    }
    curl_multi_poll(Multi, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: every transfer still open or queued ends with an error.
  std::vector<std::shared_ptr<Transfer>> open;
  for (const auto& [easy, t] : Active) open.push_back(t);
  {
    std::lock_guard lock(Mutex);
    for (auto& t : ToAdd) open.push_back(t);
    ToAdd.clear();
    ToRemove.clear();
    ToUnpause.clear();
    for (auto& done : CloseIdle) done->set_value();
    CloseIdle.clear();
  }
  for (const std::shared_ptr<Transfer>& t : open) {
    {
      std::lock_guard lock(t->Mutex);
      if (!t->Finished) {
        t->Finished = true;
        t->Error = RequestError(t->Method, t->Url, base::New("http client closed"));
      }
      t->Changed.notify_all();
    }
    Detach(t);
  }
}

namespace {

class CurlBody : public Body {
 public:
  explicit CurlBody(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBody() override { Close(); }

  base::Result<size_t> Read(std::span<char> out) override {
    Transfer& t = *transfer_;
    std::unique_lock lock(t.Mutex);
    t.Changed.wait(lock, [&] { return t.Closed || t.Abandoned || t.Unread() > 0 || t.Finished; });
    if (t.Closed) return base::Fail(kErrBodyClosed);
    if (t.Abandoned) return base::Fail(t.Error);
    if (t.Unread() > 0) {
      size_t n = std::min(out.size(), t.Unread());
      std::memcpy(out.data(), t.Buffer.data() + t.ReadPos, n);
      t.ReadPos += n;
      if (t.Paused && t.Unread() < t.BufferLimit / 2) {
        lock.unlock();
        if (auto client = t.Client.lock()) client->Post(&CurlClient::Impl::ToUnpause, transfer_);
      }
      return n;
    }
    if (t.Error) return base::Fail(t.Error);
    return size_t{0};
  }

  void Close() override {
    Transfer& t = *transfer_;
    bool detach = false;
    {
      std::lock_guard lock(t.Mutex);
      if (t.Closed) return;
      t.Closed = true;
      detach = !t.Finished;
      t.Changed.notify_all();
    }
    if (detach) {
      if (auto client = t.Client.lock()) client->Post(&CurlClient::Impl::ToRemove, transfer_);
    }
  }

 private:
  std::shared_ptr<Transfer> transfer_;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme and authority of an absolute URL, for telling hosts apart.
std::string Origin(const std::string& url) {
  CURLU* handle = curl_url();
  std::string out;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(handle, CURLUPART_HOST, &host, 0);
    curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    out = base::AsciiLower(host ? host : "") + ":" + (port ? port : "");
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return out;
}

base::Result<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  CURLU* handle = curl_url();
  std::string out;
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, base.c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(handle, CURLUPART_URL, location.c_str(), 0);
  char* resolved = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_URL, &resolved, 0);
  if (rc == CURLUE_OK) out = resolved;
  curl_free(resolved);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) return base::Failf("bad redirect location {}", location);
  return out;
}

}  // namespace

CurlClient::CurlClient(CurlClientOptions options) : impl_(std::make_shared<Impl>()) {
  detail::InitCurlOnce();
  impl_->Options = std::move(options);
  impl_->Multi = curl_multi_init();
  base::Result<void> started = impl_->Loop.Start([impl = impl_.get()] { impl->Run(); });
  if (!started) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            started.error().Message());
  }
}

CurlClient::~CurlClient() {
  {
    std::lock_guard lock(impl_->Mutex);
    impl_->Stopping = true;
  }
  impl_->Wake();
  impl_->Loop.JoinAll();
  curl_multi_cleanup(impl_->Multi);
  impl_->Multi = nullptr;
}

void CurlClient::CloseIdleConnections() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> closed = done->get_future();
  {
    std::lock_guard lock(impl_->Mutex);
    if (impl_->Stopping) return;
    impl_->CloseIdle.push_back(std::move(done));
  }
  impl_->Wake();
  closed.wait();
}

base::Result<Response> CurlClient::Do(const base::Context& ctx, const Request& request) {
  Request current = request;
  for (int redirects = 0;; ++redirects) {
    base::Result<Response> response = DoOnce(ctx, current);
    if (!response || !impl_->Options.FollowRedirects || !IsRedirect(response->Status)) {
      return response;
    }
    std::string location = response->Headers.Get("Location");
    if (location.empty()) return response;
    response->Body->Close();
    if (redirects + 1 >= kMaxRedirects) {
      return base::Fail(
          RequestError(current.Method, current.Url, base::New("stopped after 10 redirects")));
    }
    base::Result<std::string> next = ResolveLocation(current.Url, location);
    if (!next) {
      return base::Fail(RequestError(current.Method, current.Url, next.error()));
    }
    int status = response->Status;
    if ((status == 301 || status == 302 || status == 303) && current.Method != "GET" &&
        current.Method != "HEAD") {
      current.Method = "GET";
      current.Body.clear();
      current.Headers.Remove("Content-Type");
      current.Headers.Remove("Content-Length");
    }
    if (Origin(*next) != Origin(current.Url)) {
      // Credentials belong to the host they were given for.
      for (std::string_view name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        current.Headers.Remove(name);
      }
      for (const std::string& name : impl_->Options.SensitiveHeaders) current.Headers.Remove(name);
    }
    current.Url = std::move(*next);
  }
}

base::Result<Response> CurlClient::DoOnce(const base::Context& ctx, const Request& request) {
  if (base::Error err = ctx.Err()) {
    return base::Fail(RequestError(request.Method, request.Url, err));
  }
  for (const auto& [name, value] : request.Headers.Fields()) {
    // A line break would smuggle further fields into the request. The value
    // itself is never shown: it may be a key.
    if (EndsALine(name) || EndsALine(value) || name.find(':') != std::string::npos) {
      return base::Fail(
          RequestError(request.Method, request.Url,
                       base::Errorf("invalid header field value for {}", base::Quote(name))));
    }
  }
  std::string proxy;
  if (impl_->Options.Proxy) {
    base::Result<std::string> chosen = impl_->Options.Proxy(request.Url);
    if (!chosen) {
      return base::Fail(
          RequestError(request.Method, request.Url, base::Wrap(chosen.error(), "proxy")));
    }
    proxy = std::move(*chosen);
  }

  auto t = std::make_shared<Transfer>();
  t->Url = request.Url;
  t->Method = request.Method;
  t->BufferLimit = std::max<size_t>(impl_->Options.BodyBufferLimit, 1);
  t->Client = impl_;
  t->Owner = impl_.get();
  t->Serial = impl_->NextSerial.fetch_add(1);
  t->Easy = curl_easy_init();
  // The error text buffer lives with the transfer and is reached through
  // CURLINFO_PRIVATE when the transfer finishes.
  auto error_text = std::make_shared<std::array<char, CURL_ERROR_SIZE>>();
  (*error_text)[0] = '\0';
  CURL* easy = t->Easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text->data());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, error_text->data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, impl_.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnPrerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  if (impl_->Options.TcpKeepAlive.count() > 0) {
    auto keep_alive = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(impl_->Options.TcpKeepAlive).count(), 1);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keep_alive));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keep_alive));
  }
  auto idle =
      std::chrono::duration_cast<std::chrono::seconds>(impl_->Options.IdleConnectionTimeout);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::max<int64_t>(idle.count(), 1)));
  if (impl_->Options.ConnectTimeout.count() > 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(impl_->Options.ConnectTimeout);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(ms.count(), 1)));
  }
  if (request.Method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.Method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.Body.c_str());
    if (request.Method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  }
  for (const auto& [name, value] : request.Headers.Fields()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->HeaderList = curl_slist_append(t->HeaderList, line.c_str());
  }
  // Only the headers the caller set go out: no form content type and no
  // 100-continue handshake of curl's own.
  if (!request.Headers.Has("Content-Type"))
    t->HeaderList = curl_slist_append(t->HeaderList, "Content-Type:");
  if (!request.Headers.Has("Expect")) t->HeaderList = curl_slist_append(t->HeaderList, "Expect:");
  if (!request.Headers.Has("Accept")) t->HeaderList = curl_slist_append(t->HeaderList, "Accept:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->HeaderList);

  std::weak_ptr<Transfer> weak = t;
  std::weak_ptr<Impl> weak_impl = impl_;
  t->StopAfterFunc = base::AfterFunc(ctx, [weak, weak_impl, ctx] {
    std::shared_ptr<Transfer> transfer = weak.lock();
    if (!transfer) return;
    {
      std::lock_guard lock(transfer->Mutex);
      if (transfer->Finished && transfer->Unread() == 0) return;
      transfer->Abandoned = true;
      transfer->Error = transfer->HeadersDone
                            ? ctx.Err()
                            : RequestError(transfer->Method, transfer->Url, ctx.Err());
      transfer->Changed.notify_all();
    }
    if (auto impl = weak_impl.lock()) impl->Post(&Impl::ToRemove, transfer);
  });
  // Keep the error text alive as long as the transfer.
  auto stop = t->StopAfterFunc;
  t->StopAfterFunc = [stop, error_text] { return stop(); };

  impl_->Post(&Impl::ToAdd, t);

  std::unique_lock lock(t->Mutex);
  auto ready = [&] { return t->HeadersDone || t->Finished || t->Abandoned; };
  if (impl_->Options.ResponseHeaderTimeout.count() > 0) {
    if (!t->Changed.wait_for(lock, impl_->Options.ResponseHeaderTimeout, ready)) {
      t->Abandoned = true;
      t->Error = RequestError(request.Method, request.Url,
                              base::New("timeout awaiting response headers"), true);
      t->Changed.notify_all();
      base::Error err = t->Error;
      lock.unlock();
      impl_->Post(&Impl::ToRemove, t);
      return base::Fail(err);
    }
  } else {
    t->Changed.wait(lock, ready);
  }
  if (t->Abandoned || (!t->HeadersDone && t->Finished)) {
    base::Error err =
        t->Error ? t->Error
                 : RequestError(request.Method, request.Url, base::New("http client closed"));
    if (t->Abandoned && t->HeadersDone) {
      err = RequestError(request.Method, request.Url, err);
    }
    return base::Fail(err);
  }
  if (!t->HeadersDone) {
    return base::Fail(RequestError(request.Method, request.Url, t->Error));
  }
  Response response;
  response.Status = t->Status;
  response.Headers = t->Headers;
  lock.unlock();
  response.Body = std::make_shared<CurlBody>(t);
  return response;
}

}  // namespace quillmar::http
