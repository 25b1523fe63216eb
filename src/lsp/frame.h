// Content-Length framing of language-server messages: a header block whose
// "Content-Length" line gives the body's size, a blank line, then the body.
// The connection's reader task reads frames through FrameInput; every
// message the client writes is framed by EncodeFrame.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quillmar::lsp {

// The largest body a frame may announce. The length is checked before any
// of the body is read, so a wrong header cannot make the reader allocate more.
inline constexpr int64_t kMaxFrameBytes = 64 << 20;

// End of the input between frames or inside one.
extern const base::Error kErrEndOfInput;

// Reads some bytes into buf; 0 means the input has ended.
using ReadFn = std::function<base::Result<size_t>(std::span<char> buf)>;

// A buffered reader over a byte source, read by one task only.
class FrameInput {
 public:
  explicit FrameInput(ReadFn read);

  // One line up to and including its line feed. The input ending before a
  // line feed is kErrEndOfInput; a line longer than kMaxFrameBytes fails.
  base::Result<std::string> ReadLine();
  // Exactly n bytes; fewer is kErrEndOfInput.
  base::Result<std::string> ReadExact(size_t n);

 private:
  base::Result<void> Fill();

  ReadFn read_;
  std::string buffer_;
  size_t start_ = 0;
};

// Reads one frame and returns its body. Header lines other than the
// case-sensitive "Content-Length:" are skipped; the last length line counts.
base::Result<std::string> ReadFrame(FrameInput& input);

// The header and body of one outgoing frame.
std::string EncodeFrame(std::string_view body);

}  // namespace quillmar::lsp
