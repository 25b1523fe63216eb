#include "testing/net/loopback_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillmar::testing::net {
namespace {

using namespace std::chrono_literals;

void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

base::UniqueFd ConnectLoopback(int port) {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

bool PortAccepts(int port) { return ConnectLoopback(port).Valid(); }

int FreePort() {
  Listener listener;
  return listener.Port();
}

// A peer without its thread is of no use to any test.
void StartOrThrow(base::ThreadSet& threads, std::move_only_function<void()> fn) {
  base::Result<void> started = threads.Start(std::move(fn));
  if (!started) throw std::runtime_error(started.error().Message());
}

}  // namespace

Listener::Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_.Get(), 16) != 0) {
    throw std::runtime_error("listen on 127.0.0.1 failed");
  }
  socklen_t length = sizeof address;
  getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

base::UniqueFd Listener::Accept(std::chrono::milliseconds timeout) const {
  pollfd p{fd_.Get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || (p.revents & POLLIN) == 0) return {};
  return base::UniqueFd(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void Listener::Shutdown() { shutdown(fd_.Get(), SHUT_RDWR); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool ProgramInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string MissingProgramMessage(const std::string& name) {
  return name +
         " is not installed (scripts/setup.sh installs it); skipping the test against a real " +
         name;
}

std::string ProxyProcess::Log() const {
  std::ifstream in(log_path_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<ProxyProcess> ProxyProcess::Tinyproxy(const quillmar::testing::TempDir& dir,
                                                      std::optional<ProxyCredentials> credentials) {
  auto process = std::unique_ptr<ProxyProcess>(new ProxyProcess());
  process->log_path_ = dir.Join("tinyproxy.log");
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = FreePort();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 10\nMaxClients 16\nLogLevel Info\n";
    if (credentials)
      config += "BasicAuth " + credentials->User + " " + credentials->Password + "\n";
    std::string config_path = dir.WriteFile("tinyproxy.conf", config);
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", config_path}, process->log_path_);
    if (!child->Started()) return nullptr;
    for (int i = 0; i < 250; ++i) {
      if (PortAccepts(port)) {
        process->child_ = std::move(child);
        process->port_ = port;
        return process;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  return nullptr;
}

std::unique_ptr<ProxyProcess> ProxyProcess::Microsocks(
    const quillmar::testing::TempDir& dir, std::optional<ProxyCredentials> credentials) {
  auto process = std::unique_ptr<ProxyProcess>(new ProxyProcess());
  process->log_path_ = dir.Join("microsocks.log");
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = FreePort();
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (credentials) {
      argv.insert(argv.end(), {"-u", credentials->User, "-P", credentials->Password});
    }
    auto child = std::make_unique<ChildProcess>(argv, process->log_path_);
    if (!child->Started()) return nullptr;
    for (int i = 0; i < 250; ++i) {
      if (PortAccepts(port)) {
        process->child_ = std::move(child);
        process->port_ = port;
        return process;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  return nullptr;
}

EchoServer::EchoServer(std::string greeting) : greeting_(std::move(greeting)) {
  StartOrThrow(accept_thread_, [this] {
    while (!stopping_) {
      base::UniqueFd accepted = listener_.Accept(50ms);
      if (!accepted.Valid()) continue;
      StartOrThrow(connections_, [this, owned = std::move(accepted)]() mutable {
        const int fd = owned.Get();
        SetReceiveTimeout(fd, 50ms);
        if (!greeting_.empty()) (void)!write(fd, greeting_.data(), greeting_.size());
        char buffer[4096];
        while (!stopping_) {
          ssize_t n = read(fd, buffer, sizeof buffer);
          if (n == 0) break;
          if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
          }
          (void)!write(fd, buffer, static_cast<size_t>(n));
        }
        owned.Reset();
      });
    }
  });
}

EchoServer::~EchoServer() {
  stopping_ = true;
  accept_thread_.JoinAll();
  connections_.JoinAll();
}

TestCertificate MakeTestCertificate(const quillmar::testing::TempDir& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(getpid()));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quillmar test proxy"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
  };
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir.Join("proxy-cert.pem"), dir.Join("proxy-key.pem")};
  FILE* f = fopen(out.CertPemPath.c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen(out.KeyPemPath.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TlsFront::TlsFront(TestCertificate certificate, int backend_port)
    : certificate_(std::move(certificate)), backend_port_(backend_port) {
  StartOrThrow(thread_, [this] {
    while (!stopping_) {
      base::UniqueFd fd = listener_.Accept(50ms);
      if (fd.Valid()) Serve(fd.Get());
    }
  });
}

TlsFront::~TlsFront() {
  stopping_ = true;
  thread_.JoinAll();
}

void TlsFront::Serve(int fd) {
  base::UniqueFd backend_fd = ConnectLoopback(backend_port_);
  if (!backend_fd.Valid()) return;
  const int backend = backend_fd.Get();
  SetReceiveTimeout(fd, 50ms);
  SSL_CTX* ssl_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ssl_ctx, certificate_.CertPemPath.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ssl_ctx, certificate_.KeyPemPath.c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ssl_ctx);
  SSL_set_fd(ssl, fd);
  auto retry = [&](int rc) {
    int err = SSL_get_error(ssl, rc);
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
           (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
  };
  bool handshaken = false;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !stopping_ && std::chrono::steady_clock::now() < until;) {
    int rc = SSL_accept(ssl);
    if (rc == 1) {
      handshaken = true;
      break;
    }
    if (!retry(rc)) break;
  }
  char buffer[4096];
  while (handshaken && !stopping_) {
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{backend, POLLIN, 0}};
    if (SSL_pending(ssl) == 0 && poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0 && !retry(n)) break;
      if (n > 0 && write(backend, buffer, static_cast<size_t>(n)) != n) break;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = read(backend, buffer, sizeof buffer);
      if (n <= 0) break;
      if (SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ssl_ctx);
}

FakeConnectProxy::FakeConnectProxy(Options options) : options_(std::move(options)) {
  StartOrThrow(thread_, [this] {
    while (!stopping_) {
      base::UniqueFd fd = listener_.Accept(50ms);
      if (fd.Valid()) Serve(fd.Get());
    }
  });
}

FakeConnectProxy::~FakeConnectProxy() {
  stopping_ = true;
  thread_.JoinAll();
}

std::string FakeConnectProxy::RequestHead() const {
  base::MutexLock lock(mutex_);
  return request_head_;
}

void FakeConnectProxy::Serve(int fd) {
  SetReceiveTimeout(fd, 50ms);
  SSL_CTX* ssl_ctx = nullptr;
  SSL* ssl = nullptr;
  if (options_.Tls) {
    ssl_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ssl_ctx, options_.Tls->CertPemPath.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ssl_ctx, options_.Tls->KeyPemPath.c_str(), SSL_FILETYPE_PEM);
    ssl = SSL_new(ssl_ctx);
    SSL_set_fd(ssl, fd);
  }
  bool handshaken = ssl == nullptr;
  auto receive = [&](char* buffer, size_t size) -> ssize_t {
    while (!stopping_) {
      if (!handshaken) {
        int rc = SSL_accept(ssl);
        if (rc == 1) {
          handshaken = true;
          continue;
        }
        int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && errno == EAGAIN)) continue;
        return -1;
      }
      if (ssl != nullptr) {
        int n = SSL_read(ssl, buffer, static_cast<int>(size));
        if (n > 0) return n;
        int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && errno == EAGAIN)) continue;
        return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      }
      ssize_t n = read(fd, buffer, size);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return n;
    }
    return -1;
  };
  auto send = [&](std::string_view data) {
    if (ssl != nullptr) {
      SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    } else {
      (void)!write(fd, data.data(), data.size());
    }
  };
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = receive(buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  {
    base::MutexLock lock(mutex_);
    if (request_head_.empty()) request_head_ = head;
  }
  if (!options_.Silent && head.find("\r\n\r\n") != std::string::npos) {
    send(options_.Reply);
    while (true) {
      ssize_t n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      send(std::string_view(buffer, static_cast<size_t>(n)));
    }
  } else {
    while (!stopping_ && receive(buffer, sizeof buffer) > 0) {
    }
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
}

FakeSocksProxy::FakeSocksProxy() {
  StartOrThrow(thread_, [this] {
    while (!stopping_) {
      base::UniqueFd fd = listener_.Accept(50ms);
      if (fd.Valid()) Serve(fd.Get());
    }
  });
}

FakeSocksProxy::~FakeSocksProxy() {
  stopping_ = true;
  thread_.JoinAll();
}

std::string FakeSocksProxy::Target() const {
  base::MutexLock lock(mutex_);
  return target_;
}

void FakeSocksProxy::Serve(int fd) {
  SetReceiveTimeout(fd, 50ms);
  // Reads exactly n bytes; false when the client went away or the peer stops.
  auto receive = [&](unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n && !stopping_) {
      ssize_t r = read(fd, out + got, n - got);
      if (r > 0) {
        got += static_cast<size_t>(r);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        return false;
      }
    }
    return got == n;
  };
  auto send = [&](const void* data, size_t n) { (void)!write(fd, data, n); };

  unsigned char greeting[2];
  if (!receive(greeting, 2) || greeting[0] != 5) return;
  std::array<unsigned char, 255> methods{};
  if (!receive(methods.data(), greeting[1])) return;
  const unsigned char no_authentication[] = {5, 0};
  send(no_authentication, sizeof no_authentication);

  unsigned char request[4];  // version, command, reserved, address type
  if (!receive(request, 4) || request[0] != 5 || request[1] != 1) return;
  std::string target;
  if (request[3] == 3) {
    unsigned char length = 0;
    std::array<unsigned char, 255> name{};
    if (!receive(&length, 1) || !receive(name.data(), length)) return;
    target = "name " + std::string(reinterpret_cast<const char*>(name.data()), length);
  } else if (request[3] == 1 || request[3] == 4) {
    const bool v4 = request[3] == 1;
    unsigned char address[16];
    if (!receive(address, v4 ? 4 : 16)) return;
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, address, text, sizeof text);
    target = std::string(v4 ? "ipv4 " : "ipv6 ") + text;
  } else {
    return;
  }
  unsigned char port[2];
  if (!receive(port, 2)) return;
  target += ":" + std::to_string(port[0] << 8 | port[1]);
  {
    base::MutexLock lock(mutex_);
    if (target_.empty()) target_ = target;
  }
  const unsigned char success[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  send(success, sizeof success);
  char buffer[4096];
  while (!stopping_) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) send(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quillmar::testing::net
