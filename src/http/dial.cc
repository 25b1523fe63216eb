#include "http/dial.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "http/curl_init.h"
#include "http/net_errors.h"

namespace quillmar::http {
namespace {

// The sockets libcurl opens while dialing, so that a cancelled context can
// shut them down and wake libcurl at once. Sockets are opened and closed
// under the lock, so a shutdown never meets a descriptor number reused by
// someone else.
struct DialSockets {
  base::Mutex Mutex;  // guards everything below
  std::set<curl_socket_t> Open GUARDED_BY(Mutex);
  bool Cancelled GUARDED_BY(Mutex) = false;
  bool Finished GUARDED_BY(Mutex) = false;

  void Cancel() {
    base::MutexLock lock(Mutex);
    if (Finished) return;
    Cancelled = true;
    for (curl_socket_t fd : Open) shutdown(fd, SHUT_RDWR);
  }
  bool IsCancelled() {
    base::MutexLock lock(Mutex);
    return Cancelled;
  }
};

curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
  auto* sockets = static_cast<DialSockets*>(clientp);
  base::MutexLock lock(sockets->Mutex);
  if (sockets->Cancelled) return CURL_SOCKET_BAD;
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) sockets->Open.insert(fd);
  return fd;
}

int CloseSocket(void* clientp, curl_socket_t fd) {
  auto* sockets = static_cast<DialSockets*>(clientp);
  base::MutexLock lock(sockets->Mutex);
  sockets->Open.erase(fd);
  return close(fd);
}

int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<DialSockets*>(clientp)->IsCancelled() ? 1 : 0;
}

// Collects the status lines of the proxy's CONNECT replies.
size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* status = static_cast<std::string*>(userdata);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    size_t space = line.find(' ');
    *status = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  }
  return size * count;
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

// libcurl's texts name hosts and ports, not credentials; the password is
// still removed wherever it might appear, in case a future version echoes it.
std::string Scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "xxxxx");
  }
  return text;
}

std::string HostPort(const DialTarget& target) {
  return (target.Host.find(':') != std::string::npos ? "[" + target.Host + "]" : target.Host) +
         ":" + std::to_string(target.Port);
}

class CurlConn : public Conn {
 public:
  // sockets: the dial's socket table, which libcurl still calls back into.
  CurlConn(CURL* easy, curl_socket_t fd, std::shared_ptr<DialSockets> sockets)
      : easy_(easy), fd_(fd), wake_(eventfd(0, EFD_CLOEXEC)), sockets_(std::move(sockets)) {}
  ~CurlConn() override { Close(); }
  CurlConn(const CurlConn&) = delete;
  CurlConn& operator=(const CurlConn&) = delete;

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return size_t{0};
    while (true) {
      std::optional<base::MonoTime> deadline;
      {
        base::MutexLock lock(mutex_);
        if (closed_) return base::Fail(kErrConnClosed);
        deadline = deadline_;
        size_t got = 0;
        CURLcode rc = curl_easy_recv(easy_, buffer.data(), buffer.size(), &got);
        if (rc == CURLE_OK) return got;
        if (rc != CURLE_AGAIN) return base::Failf("read: {}", curl_easy_strerror(rc));
      }
      if (base::Result<void> ready = Wait(POLLIN, deadline); !ready) {
        return base::Fail(ready.error());
      }
    }
  }

  base::Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      std::optional<base::MonoTime> deadline;
      {
        base::MutexLock lock(mutex_);
        if (closed_) return base::Fail(kErrConnClosed);
        deadline = deadline_;
        size_t sent = 0;
        CURLcode rc = curl_easy_send(easy_, data.data(), data.size(), &sent);
        if (rc == CURLE_OK) {
          data.remove_prefix(sent);
          continue;
        }
        if (rc != CURLE_AGAIN) return base::Failf("write: {}", curl_easy_strerror(rc));
      }
      if (base::Result<void> ready = Wait(POLLOUT, deadline); !ready) {
        return base::Fail(ready.error());
      }
    }
    return {};
  }

  void Close() override {
    base::MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // The counter stays non-zero, so every waiter now and later wakes.
    uint64_t one = 1;
    if (wake_.Valid()) (void)!write(wake_.Get(), &one, sizeof one);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }

  void SetDeadline(std::optional<base::MonoTime> deadline) override {
    base::MutexLock lock(mutex_);
    deadline_ = deadline;
  }

 private:
  base::Result<void> Wait(short events, std::optional<base::MonoTime> deadline) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Fail(kErrIoTimeout);
      timeout_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    std::array<pollfd, 2> fds{pollfd{fd_, events, 0}, pollfd{wake_.Get(), POLLIN, 0}};
    int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0 && errno != EINTR) return base::Fail(base::OsErrorFrom("poll"));
    if (n == 0) return base::Fail(kErrIoTimeout);
    return {};
  }

  base::Mutex mutex_;  // guards easy_, closed_ and deadline_; never held while polling
  CURL* easy_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  std::optional<base::MonoTime> deadline_ GUARDED_BY(mutex_);
  const curl_socket_t fd_;  // libcurl's: closed by curl_easy_cleanup
  const base::UniqueFd wake_;
  const std::shared_ptr<DialSockets> sockets_;
};

struct EasyHandle {
  CURL* Easy = curl_easy_init();
  ~EasyHandle() {
    if (Easy != nullptr) curl_easy_cleanup(Easy);
  }
  CURL* Release() { return std::exchange(Easy, nullptr); }
};

}  // namespace

base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx,
                                         const std::optional<urlutil::Url>& proxy,
                                         const DialTarget& target, const DialOptions& options) {
  detail::InitCurlOnce();
  std::string address = HostPort(target);
  if (base::Error err = ctx.Err()) return base::Fail(base::Wrapf(err, "dial {}", address));

  // Declared before the handle: libcurl calls back into it while cleaning up.
  auto sockets = std::make_shared<DialSockets>();
  EasyHandle handle;
  CURL* easy = handle.Easy;
  if (easy == nullptr) return base::Failf("dial {}: cannot start a transfer", address);
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::string connect_status;

  // An http URL: the connection to the target carries no TLS of its own.
  std::string url = "http://" + address + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, sockets.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, sockets.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, sockets.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &connect_status);
  if (target.Ipv4Only) curl_easy_setopt(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  if (target.Ipv6Only) curl_easy_setopt(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V6);

  base::Duration limit = options.ConnectTimeout;
  if (std::optional<base::MonoTime> deadline = ctx.Deadline()) {
    limit = std::min(limit, std::chrono::duration_cast<base::Duration>(
                                *deadline - std::chrono::steady_clock::now()));
  }
  auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(limit_ms, 1)));
  if (options.KeepAlive.count() > 0) {
    long seconds = static_cast<long>(std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(options.KeepAlive).count(), 1));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, seconds);
  }

  std::string scheme;
  std::string proxy_address;
  std::string password;
  std::string proxy_url;
  if (!proxy) {
    // An empty proxy also keeps libcurl from reading the proxy variables.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    scheme = base::ToLower(proxy->Scheme);
    proxy_address = proxy->Host;
    if (proxy->Port().empty()) {
      proxy_address += scheme == "http" ? ":80" : scheme == "https" ? ":443" : ":1080";
    }
    // SOCKS5 hands the target name to the proxy unresolved under both schemes.
    proxy_url = (scheme == "socks5" ? std::string("socks5h") : scheme) + "://" + proxy_address;
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (scheme == "http" || scheme == "https") {
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (proxy->User) {
      password = proxy->User->Password;
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->User->Username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str());
    }
    if (scheme == "https" && !options.ProxyCaFile.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, options.ProxyCaFile.c_str());
    }
  }

  std::function<bool()> stop_watch = base::AfterFunc(ctx, [sockets] { sockets->Cancel(); });
  CURLcode rc = curl_easy_perform(easy);
  stop_watch();
  {
    base::MutexLock lock(sockets->Mutex);
    sockets->Finished = true;
  }

  if (base::Error err = ctx.Err(); err && (rc != CURLE_OK || sockets->IsCancelled())) {
    return base::Fail(base::Wrapf(err, "dial {}", address));
  }
  if (rc != CURLE_OK) {
    std::string detail =
        Scrub(error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(rc), password);
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (proxy && connect_code != 0 && connect_code != 200) {
      std::string status = connect_status.empty() ? std::to_string(connect_code) : connect_status;
      return base::Failf("proxy CONNECT to {} failed: {}", address, status);
    }
    if (proxy && scheme == "https" && IsTlsFailure(rc)) {
      return base::Fail(
          base::Wrapf(base::New(detail), "TLS handshake to https proxy {}", proxy_address));
    }
    base::Error cause = rc == CURLE_OPERATION_TIMEDOUT
                            ? base::WrapWithMessage(kErrIoTimeout, detail)
                            : base::New(detail);
    if (!proxy) return base::Fail(base::Wrapf(cause, "dial tcp {}", address));
    return base::Fail(
        base::Wrapf(cause, "dial {} via {} proxy {}", address, scheme, proxy_address));
  }

  curl_socket_t fd = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd);
  if (fd == CURL_SOCKET_BAD) return base::Failf("dial {}: no connection", address);
  return std::unique_ptr<Conn>(std::make_unique<CurlConn>(handle.Release(), fd, sockets));
}

}  // namespace quillmar::http
