// A raw byte-stream connection, as the proxy-aware dialers hand it out
// (netclient/stream_dialer.h). The SSH remote connection and other raw TCP
// users read and write through it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillmar::http {

// Read and Write fail with ErrConnClosed after Close and with ErrIoTimeout
// past the deadline (net_errors.h).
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

}  // namespace quillmar::http
