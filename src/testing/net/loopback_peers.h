// Test peers on 127.0.0.1 for the proxy tests: real tinyproxy and
// microsocks processes with their own configuration, a TLS front that turns
// tinyproxy into an HTTPS proxy, an echo server, a scripted CONNECT proxy
// (plain or TLS with a throw-away certificate) and a recording SOCKS5 proxy.
// Every peer is stopped and joined by its destructor. A test-only library:
// the network client's and the model clients' proxy tests link it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace quillmar::testing::net {

// A host for tests that need a request to go through a proxy and still
// reach a listener on 127.0.0.1: the proxy rules never proxy the local
// machine's names and loopback addresses, but this unspecified address is
// neither, and a connection to it (made by the proxy) reaches the local
// host on Linux. Spellings of 127.0.0.1 that only some parsers read as an
// address ("127.1", "2130706433") are refused by the URL parser, so they
// cannot serve.
inline constexpr char kProxiedLoopbackHost[] = "0.0.0.0";

// A TCP listener on 127.0.0.1 with a free port.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  int Fd() const { return fd_.Get(); }
  // Accepts one connection within the timeout; an invalid descriptor when
  // none came or the listener was shut down.
  base::UniqueFd Accept(std::chrono::milliseconds timeout) const;
  void Shutdown();

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// An external program run for one test; stopped with SIGTERM (SIGKILL after
// two seconds) and reaped by the destructor.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct ProxyCredentials {
  std::string User;
  std::string Password;
};

// Whether a program of that name is on the search path.
bool ProgramInstalled(const std::string& name);

// The reason a test gives when it skips for a missing proxy program.
std::string MissingProgramMessage(const std::string& name);

// tinyproxy or microsocks on a free loopback port, accepting connections
// when returned.
class ProxyProcess {
 public:
  static std::unique_ptr<ProxyProcess> Tinyproxy(const quillmar::testing::TempDir& dir,
                                                 std::optional<ProxyCredentials> credentials);
  static std::unique_ptr<ProxyProcess> Microsocks(const quillmar::testing::TempDir& dir,
                                                  std::optional<ProxyCredentials> credentials);
  int Port() const { return port_; }
  std::string Log() const;

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string log_path_;
};

// Accepts connections and echoes what it reads; sends greeting first.
class EchoServer {
 public:
  explicit EchoServer(std::string greeting = "");
  ~EchoServer();
  int Port() const { return listener_.Port(); }

 private:
  Listener listener_;
  std::string greeting_;
  std::atomic<bool> stopping_{false};
  base::ThreadSet connections_;  // one thread per accepted connection
  base::ThreadSet accept_thread_;
};

// A throw-away certificate authority's certificate that is also the
// server certificate for 127.0.0.1 and localhost.
struct TestCertificate {
  std::string CertPemPath;
  std::string KeyPemPath;
};
TestCertificate MakeTestCertificate(const quillmar::testing::TempDir& dir);

// Accepts TLS connections with the test certificate and relays the bytes
// inside to a plain TCP port on 127.0.0.1, one connection at a time.
class TlsFront {
 public:
  TlsFront(TestCertificate certificate, int backend_port);
  ~TlsFront();
  int Port() const { return listener_.Port(); }

 private:
  void Serve(int fd);
  TestCertificate certificate_;
  int backend_port_;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  base::ThreadSet thread_;
};

// Answers one CONNECT request with a fixed reply (sent in one write) and
// then echoes; records the request head it read. With tls, speaks TLS
// first (an HTTPS proxy). With silent, accepts and never answers.
class FakeConnectProxy {
 public:
  struct Options {
    std::string Reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    std::optional<TestCertificate> Tls;
    bool Silent = false;
  };
  explicit FakeConnectProxy(Options options);
  ~FakeConnectProxy();
  int Port() const { return listener_.Port(); }
  // The request head of the first connection, once read (empty before).
  std::string RequestHead() const;

 private:
  void Serve(int fd);
  Options options_;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  mutable base::Mutex mutex_;  // guards request_head_
  std::string request_head_ GUARDED_BY(mutex_);
  base::ThreadSet thread_;
};

// A SOCKS5 server without authentication that records the target of the
// first connection's CONNECT request as the proxy received it, answers
// success and then echoes. The record tells a name handed over unresolved
// ("name api.vendor.test:443") from an address the client looked up itself
// ("ipv4 ..." or "ipv6 ...").
class FakeSocksProxy {
 public:
  FakeSocksProxy();
  ~FakeSocksProxy();
  int Port() const { return listener_.Port(); }
  // The first CONNECT target, once read (empty before).
  std::string Target() const;

 private:
  void Serve(int fd);
  Listener listener_;
  std::atomic<bool> stopping_{false};
  mutable base::Mutex mutex_;  // guards target_
  std::string target_ GUARDED_BY(mutex_);
  base::ThreadSet thread_;
};

}  // namespace quillmar::testing::net
