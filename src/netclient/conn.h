// A raw byte-stream connection and the dialer interface that opens one,
// directly or through a proxy. The SSH remote connection and other raw TCP
// users take a StreamDialer so that the network proxy setting applies.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quillmar::netclient {

// Read or Write after Close: "use of closed network connection".
extern const base::Error ErrConnClosed;
// A Read or Write that passed the connection's deadline: "i/o timeout".
extern const base::Error ErrIoTimeout;

class Conn {
 public:
  virtual ~Conn() = default;
  // Up to buffer.size() bytes as soon as some are there; 0 at the end of
  // the stream. One reader and one writer may work at the same time.
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  // All of data, or a failure.
  [[nodiscard]] virtual base::Result<void> Write(std::string_view data) = 0;
  // Closes the connection and wakes a waiting Read or Write. Idempotent.
  virtual void Close() = 0;
  // The time after which Read and Write fail with ErrIoTimeout; none for no
  // limit. Applies to operations that start after the call.
  virtual void SetDeadline(std::optional<base::MonoTime> deadline) = 0;
};

class StreamDialer {
 public:
  virtual ~StreamDialer() = default;
  // network is "tcp", "tcp4" or "tcp6"; address is "host:port" or "[v6]:port".
  [[nodiscard]] virtual base::Result<std::unique_ptr<Conn>> DialContext(
      const base::Context& ctx, std::string_view network, std::string_view address) = 0;
};

// A plain function that serves as a StreamDialer.
class DialerFunc : public StreamDialer {
 public:
  using Func = std::function<base::Result<std::unique_ptr<Conn>>(
      const base::Context&, std::string_view network, std::string_view address)>;
  explicit DialerFunc(Func func) : func_(std::move(func)) {}
  base::Result<std::unique_ptr<Conn>> DialContext(const base::Context& ctx,
                                                  std::string_view network,
                                                  std::string_view address) override {
    return func_(ctx, network, address);
  }

 private:
  Func func_;
};

}  // namespace quillmar::netclient
