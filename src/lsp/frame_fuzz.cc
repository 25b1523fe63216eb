// Fuzzes the Content-Length frame reader: any input, fed in pieces of any
// size, must give frames or an error without crashing, never a body longer
// than the cap, and a frame re-encoded must read back to the same body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lsp/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how many bytes each read hands over, so that frames
  // split at every place a pipe could split them.
  size_t chunk = static_cast<size_t>(data[0] % 17) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t offset = 0;
  quillmar::lsp::FrameInput frames([&](std::span<char> buf) -> quillmar::base::Result<size_t> {
    size_t n = std::min({chunk, buf.size(), input.size() - offset});
    std::copy_n(input.data() + offset, n, buf.data());
    offset += n;
    return n;
  });
  while (true) {
    auto body = quillmar::lsp::ReadFrame(frames);
    if (!body) break;
    if (body->size() > static_cast<size_t>(quillmar::lsp::kMaxFrameBytes)) std::abort();
    std::string encoded = quillmar::lsp::EncodeFrame(*body);
    size_t pos = 0;
    quillmar::lsp::FrameInput again([&](std::span<char> buf) -> quillmar::base::Result<size_t> {
      size_t n = std::min(buf.size(), encoded.size() - pos);
      std::copy_n(encoded.data() + pos, n, buf.data());
      pos += n;
      return n;
    });
    auto back = quillmar::lsp::ReadFrame(again);
    if (!back || *back != *body) std::abort();
  }
  return 0;
}
