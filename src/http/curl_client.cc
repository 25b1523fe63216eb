#include "http/curl_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "http/curl_client_internal.h"
#include "http/curl_init.h"
#include "http/net_errors.h"
#include "urlutil/url.h"

namespace quillmar::http {
namespace {

// Multi handles kept for reuse, each holding the connections it kept alive.
constexpr size_t kMaxIdleMultis = 8;
// Bounds of libcurl's receive buffer, which is also the most a body holds
// ahead of its reader.
constexpr size_t kMinReceiveBuffer = size_t{16} * 1024;
constexpr size_t kMaxReceiveBuffer = size_t{1024} * 1024;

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

// One request in flight. Whoever waits on it drives it: Do until the reply's
// headers are in, then each Read of the body, on the reader's own thread.
// Body bytes go straight from libcurl's receive buffer into the reader's
// buffer; what does not fit waits in Pending, and libcurl pauses the transfer
// until the reader has taken it, so a slow reader slows the transfer down
// instead of making the body grow.
struct Transfer {
  // Set before the transfer starts, read only afterwards.
  std::string Url;
  std::string Method;
  std::weak_ptr<CurlClient::Impl> Client;
  std::array<char, CURL_ERROR_SIZE> ErrorText{};
  size_t ReceiveBuffer = 0;  // libcurl's receive buffer, bytes

  // Held by the one thread that drives libcurl for this transfer (Do, then
  // Read, Drain or Close); guards everything below up to Flags.
  base::Mutex DriveMutex;
  CURLM* Multi GUARDED_BY(DriveMutex) =
      nullptr;  // lent by the client's pool until the transfer ends
  CURL* Easy GUARDED_BY(DriveMutex) = nullptr;
  curl_slist* HeaderList GUARDED_BY(DriveMutex) = nullptr;
  curl_slist* ResolveList GUARDED_BY(DriveMutex) = nullptr;  // addresses pinned by ConnectGuard
  std::function<bool()> StopAfterFunc GUARDED_BY(DriveMutex);
  Headers PendingHeaders GUARDED_BY(DriveMutex);  // the header block being received
  bool HeadersDone GUARDED_BY(DriveMutex) = false;
  int Status GUARDED_BY(DriveMutex) = 0;
  Headers Headers GUARDED_BY(DriveMutex);
  std::span<char> Target GUARDED_BY(DriveMutex);  // the reader's buffer during a Read
  size_t Delivered GUARDED_BY(DriveMutex) = 0;    // bytes put into Target
  std::string Pending GUARDED_BY(DriveMutex);     // received beyond Target, read next
  size_t PendingPos GUARDED_BY(DriveMutex) = 0;
  bool Paused GUARDED_BY(DriveMutex) = false;
  bool Finished GUARDED_BY(DriveMutex) = false;  // no more data will arrive
  base::Error Error GUARDED_BY(DriveMutex);      // why it finished, none for a clean end

  // Guards the flags other threads set to stop the driver, and the multi
  // handle they wake it through (null once the multi went back to the pool).
  base::Mutex Flags;
  bool Closed GUARDED_BY(Flags) = false;
  bool Abandoned GUARDED_BY(Flags) = false;  // the context ended
  base::Error AbandonError GUARDED_BY(Flags);
  CURLM* WakeTarget GUARDED_BY(Flags) = nullptr;

  void Wake() {
    base::MutexLock lock(Flags);
    if (WakeTarget != nullptr) curl_multi_wakeup(WakeTarget);
  }
};

struct CurlClient::Impl {
  CurlClientOptions Options;
  base::Mutex Mutex;  // guards IdleMultis
  // Multi handles no transfer is using, each with the kept-alive
  // connections of the transfers it ran; the latest returned comes first.
  std::vector<CURLM*> IdleMultis GUARDED_BY(Mutex);

  ~Impl() {
    for (CURLM* multi : IdleMultis) curl_multi_cleanup(multi);
  }

  CURLM* TakeMulti() {
    {
      base::MutexLock lock(Mutex);
      if (!IdleMultis.empty()) {
        CURLM* multi = IdleMultis.back();
        IdleMultis.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }

  void GiveBack(CURLM* multi) {
    {
      base::MutexLock lock(Mutex);
      if (IdleMultis.size() < kMaxIdleMultis) {
        IdleMultis.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }
};

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls back only from inside Drive, on the thread holding it.
  t->DriveMutex.AssertHeld();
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
  t->HeadersDone = true;
  t->Status = static_cast<int>(code);
  t->Headers = std::move(t->PendingHeaders);
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls back only from inside Drive, on the thread holding it.
  t->DriveMutex.AssertHeld();
  size_t length = size * count;
  if (!t->HeadersDone) {
    // A reply without a final blank header line (HTTP/0.9 style) still counts.
    long code = 0;
    curl_easy_getinfo(t->Easy, CURLINFO_RESPONSE_CODE, &code);
    t->HeadersDone = true;
    t->Status = static_cast<int>(code);
  }
  size_t room = t->Target.size() - t->Delivered;
  if (room == 0 || t->PendingPos < t->Pending.size()) {
    // No reader, or its buffer is full: libcurl keeps the bytes and stops
    // receiving until the next Read resumes it.
    t->Paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t now = std::min(room, length);
  std::memcpy(t->Target.data() + t->Delivered, data, now);
  t->Delivered += now;
  if (now < length) {
    t->Pending.assign(data + now, length - now);
    t->PendingPos = 0;
  }
  return length;
}

curl_socket_t OnOpenSocket(void* /*user*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  // Child processes must not inherit a model connection.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

base::Error TransportError(const Transfer& t, CURLcode code, bool headers_done)
    REQUIRES(t.DriveMutex) {
  std::string detail = t.ErrorText[0] != '\0' ? std::string(t.ErrorText.data())
                                              : std::string(curl_easy_strerror(code));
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

// Ends the transfer's use of libcurl: the easy handle goes, and the multi
// handle returns to the client's pool. A transfer that has finished leaves
// its connection there for the next request; one that has not is cut off,
// and libcurl closes its connection.
void Release(Transfer& t) REQUIRES(t.DriveMutex) {
  if (t.Easy == nullptr) return;
  curl_multi_remove_handle(t.Multi, t.Easy);
  curl_easy_cleanup(t.Easy);
  t.Easy = nullptr;
  curl_slist_free_all(t.HeaderList);
  t.HeaderList = nullptr;
  curl_slist_free_all(t.ResolveList);
  t.ResolveList = nullptr;
  {
    base::MutexLock lock(t.Flags);
    t.WakeTarget = nullptr;
  }
  if (std::shared_ptr<CurlClient::Impl> client = t.Client.lock()) {
    client->GiveBack(t.Multi);
  } else {
    curl_multi_cleanup(t.Multi);
  }
  t.Multi = nullptr;
  if (t.StopAfterFunc) (void)t.StopAfterFunc();
}

void Complete(Transfer& t, CURLcode code) REQUIRES(t.DriveMutex) {
  t.Finished = true;
  if (code != CURLE_OK) t.Error = TransportError(t, code, t.HeadersDone);
  if (code == CURLE_OK && !t.HeadersDone) {
    long status = 0;
    curl_easy_getinfo(t.Easy, CURLINFO_RESPONSE_CODE, &status);
    t.HeadersDone = true;
    t.Status = static_cast<int>(status);
  }
  Release(t);
}

enum class DriveEnd : uint8_t { kReady, kFinished, kStopped, kTimedOut };

// Runs libcurl for t until ready() holds, the transfer finishes, another
// thread closes or abandons it, or the deadline passes.
template <class Ready>
DriveEnd Drive(Transfer& t, Ready ready,
               std::optional<std::chrono::steady_clock::time_point> deadline)
    REQUIRES(t.DriveMutex) {
  while (true) {
    if (ready()) return DriveEnd::kReady;
    if (t.Finished) return DriveEnd::kFinished;
    {
      base::MutexLock lock(t.Flags);
      if (t.Closed || t.Abandoned) return DriveEnd::kStopped;
    }
    int running = 0;
    curl_multi_perform(t.Multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(t.Multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == t.Easy) {
        Complete(t, message->data.result);
        break;
      }
    }
    if (ready()) return DriveEnd::kReady;
    if (t.Finished) return DriveEnd::kFinished;
    int wait_ms = 1000;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return DriveEnd::kTimedOut;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), wait_ms));
    }
    curl_multi_poll(t.Multi, nullptr, 0, wait_ms, nullptr);
  }
}

class CurlBody : public Body {
 public:
  explicit CurlBody(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBody() override {
    Close();
    base::MutexLock drive(transfer_->DriveMutex);
    Release(*transfer_);
  }

  base::Result<size_t> Read(std::span<char> out) override {
    Transfer& t = *transfer_;
    base::MutexLock drive(t.DriveMutex);
    if (base::Result<void> open = Open(t); !open) return base::Fail(open.error());
    if (t.PendingPos < t.Pending.size()) {
      size_t n = std::min(out.size(), t.Pending.size() - t.PendingPos);
      std::memcpy(out.data(), t.Pending.data() + t.PendingPos, n);
      t.PendingPos += n;
      if (t.PendingPos == t.Pending.size()) {
        t.Pending.clear();
        t.PendingPos = 0;
      }
      return n;
    }
    if (out.empty()) return size_t{0};
    if (t.Finished) {
      if (t.Error) return base::Fail(t.Error);
      return size_t{0};
    }
    t.Target = out;
    t.Delivered = 0;
    if (t.Paused) {
      t.Paused = false;
      // Hands the bytes libcurl kept back over at once, into Target.
      curl_easy_pause(t.Easy, CURLPAUSE_CONT);
    }
    DriveEnd end = Drive(
        t,
        [&] {
          t.DriveMutex.AssertHeld();  // Drive calls it under the lock
          return t.Delivered > 0;
        },
        std::nullopt);
    size_t delivered = t.Delivered;
    t.Target = {};
    t.Delivered = 0;
    if (delivered > 0) return delivered;
    if (end == DriveEnd::kStopped) {
      base::Result<void> open = Open(t);
      return base::Fail(open ? base::Error(kErrBodyClosed) : open.error());
    }
    if (t.Error) return base::Fail(t.Error);
    return size_t{0};
  }

  void Drain(base::Duration grace, size_t limit) override {
    Transfer& t = *transfer_;
    {
      base::MutexLock drive(t.DriveMutex);
      auto deadline = std::chrono::steady_clock::now() + grace;
      std::array<char, 16 * 1024> scratch;
      size_t drained = t.Pending.size() - t.PendingPos;
      t.Pending.clear();
      t.PendingPos = 0;
      while (!t.Finished && t.Easy != nullptr && drained <= limit) {
        t.Target = scratch;
        t.Delivered = 0;
        if (t.Paused) {
          t.Paused = false;
          curl_easy_pause(t.Easy, CURLPAUSE_CONT);
        }
        DriveEnd end = Drive(
            t,
            [&] {
              t.DriveMutex.AssertHeld();  // Drive calls it under the lock
              return t.Delivered > 0;
            },
            deadline);
        drained += t.Delivered + t.Pending.size();
        t.Pending.clear();
        t.PendingPos = 0;
        t.Target = {};
        t.Delivered = 0;
        if (end != DriveEnd::kReady) break;
      }
    }
    Close();
  }

  void Close() override {
    Transfer& t = *transfer_;
    {
      base::MutexLock lock(t.Flags);
      if (t.Closed) return;
      t.Closed = true;
    }
    t.Wake();
    // A reader driving the transfer right now sees the flag and lets it go
    // itself; otherwise it goes here.
    if (t.DriveMutex.TryLock()) {
      base::MutexLock drive(t.DriveMutex, base::kAdoptLock);
      Release(t);
    }
  }

  size_t HeldBytes() const {
    base::MutexLock drive(transfer_->DriveMutex);
    return transfer_->Pending.capacity() + (transfer_->Paused ? transfer_->ReceiveBuffer : 0);
  }

 private:
  // Fails after Close or once the context ended, letting the transfer go.
  static base::Result<void> Open(Transfer& t) REQUIRES(t.DriveMutex) {
    base::Error err;
    {
      base::MutexLock lock(t.Flags);
      if (t.Closed) {
        err = kErrBodyClosed;
      } else if (t.Abandoned) {
        err = t.AbandonError;
      }
    }
    if (!err) return {};
    Release(t);
    return base::Fail(std::move(err));
  }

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
}

CurlClient::~CurlClient() = default;

void CurlClient::CloseIdleConnections() {
  std::vector<CURLM*> idle;
  {
    base::MutexLock lock(impl_->Mutex);
    idle.swap(impl_->IdleMultis);
  }
  for (CURLM* multi : idle) curl_multi_cleanup(multi);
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
    if (redirects >= impl_->Options.MaxFollowedRedirects) {
      return base::Fail(RequestError(
          current.Method, current.Url,
          base::Errorf("stopped after {} redirects", impl_->Options.MaxFollowedRedirects + 1)));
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
  std::vector<std::string> pinned;
  std::string pinned_target;
  if (impl_->Options.ConnectGuard) {
    base::Result<urlutil::Url> url = urlutil::Parse(request.Url);
    if (!url) return base::Fail(RequestError(request.Method, request.Url, url.error()));
    std::string port_text = url->Port();
    int port = url->Scheme == "https" ? 443 : 80;
    if (!port_text.empty()) port = std::atoi(port_text.c_str());
    std::string host = url->Hostname();
    base::Result<std::vector<std::string>> checked =
        impl_->Options.ConnectGuard(ctx, host, port, !proxy.empty());
    if (!checked) return base::Fail(RequestError(request.Method, request.Url, checked.error()));
    pinned = std::move(*checked);
    // libcurl finds a literal address without a lookup; a name is pinned.
    if (!pinned.empty() && !url->Host.starts_with('['))
      pinned_target = fmt::format("{}:{}:", host, port);
    for (size_t i = 0; i < pinned.size() && !pinned_target.empty(); ++i) {
      if (i > 0) pinned_target += ',';
      bool v6 = pinned[i].find(':') != std::string::npos;
      pinned_target += v6 ? "[" + pinned[i] + "]" : pinned[i];
    }
  }

  auto t = std::make_shared<Transfer>();
  // Nobody else sees the transfer before the body is returned; the lock
  // only says so to the analysis.
  base::MutexLock drive(t->DriveMutex);
  t->Url = request.Url;
  t->Method = request.Method;
  t->Client = impl_;
  t->Easy = curl_easy_init();
  CURL* easy = t->Easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->ErrorText.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  t->ReceiveBuffer =
      std::clamp<size_t>(impl_->Options.BodyBufferLimit, kMinReceiveBuffer, kMaxReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(t->ReceiveBuffer));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  if (impl_->Options.TunnelThroughProxy && !proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (!pinned_target.empty()) {
    t->ResolveList = curl_slist_append(nullptr, pinned_target.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, t->ResolveList);
  }
  // The proxy was chosen already: an empty exclusion list keeps libcurl from
  // applying NO_PROXY of the environment to that choice.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  if (!impl_->Options.CaFile.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, impl_->Options.CaFile.c_str());
  }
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

  t->Multi = impl_->TakeMulti();
  {
    base::MutexLock lock(t->Flags);
    t->WakeTarget = t->Multi;
  }
  curl_multi_add_handle(t->Multi, t->Easy);
  std::weak_ptr<Transfer> weak = t;
  t->StopAfterFunc = base::AfterFunc(ctx, [weak, ctx] {
    std::shared_ptr<Transfer> transfer = weak.lock();
    if (!transfer) return;
    {
      base::MutexLock lock(transfer->Flags);
      if (transfer->Closed || transfer->Abandoned) return;
      transfer->Abandoned = true;
      transfer->AbandonError = ctx.Err();
    }
    transfer->Wake();
  });

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (impl_->Options.ResponseHeaderTimeout.count() > 0) {
    deadline = std::chrono::steady_clock::now() + impl_->Options.ResponseHeaderTimeout;
  }
  DriveEnd end = Drive(
      *t,
      [&] {
        t->DriveMutex.AssertHeld();  // Drive calls it under the lock
        return t->HeadersDone;
      },
      deadline);
  if (end == DriveEnd::kTimedOut) {
    Release(*t);
    return base::Fail(RequestError(request.Method, request.Url,
                                   base::New("timeout awaiting response headers"), true));
  }
  if (end == DriveEnd::kStopped) {
    base::Error err;
    {
      base::MutexLock lock(t->Flags);
      err = t->AbandonError;
    }
    Release(*t);
    if (!err) err = base::New("http client closed");
    return base::Fail(RequestError(request.Method, request.Url, err));
  }
  if (!t->HeadersDone) {
    base::Error err =
        t->Error ? t->Error
                 : RequestError(request.Method, request.Url, base::New("http client closed"));
    return base::Fail(err);
  }
  Response response;
  response.Status = t->Status;
  response.Headers = t->Headers;
  drive.Unlock();
  response.Body = std::make_shared<CurlBody>(t);
  return response;
}

namespace detail {

size_t HeldBodyBytes(const Body& body) {
  const auto* curl_body = dynamic_cast<const CurlBody*>(&body);
  return curl_body == nullptr ? 0 : curl_body->HeldBytes();
}

}  // namespace detail

}  // namespace quillmar::http
