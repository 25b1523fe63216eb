// Fuzzes the stream scanner against a plain reference split of the same
// bytes, read in pieces of varying size, with a small line limit so that
// overlong lines are reached; decodes every "data:" payload that the
// scanner hands out and checks how its failure is classified.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "provider/failures.h"
#include "provider/payload_json.h"
#include "provider/stream_scanner.h"

namespace {

using namespace quillmar;

class FuzzBody : public http::Body {
 public:
  FuzzBody(std::string_view data, uint8_t seed) : data_(data), seed_(seed) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    size_t step = 1 + (seed_ = static_cast<uint8_t>(seed_ * 33 + 7)) % 97;
    size_t n = std::min({buffer.size(), step, data_.size() - offset_});
    std::copy_n(data_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string_view data_;
  size_t offset_ = 0;
  uint8_t seed_;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "stream scanner invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const uint8_t seed = bytes[0];
  const size_t max_buffer = 2 + bytes[1] % 200;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  FuzzBody body(data, seed);
  provider::StreamScanner scanner(body, 1 + seed % 8, max_buffer);

  // Reference: lines split at line feeds, each needing room for its line
  // feed in the buffer.
  size_t position = 0;
  while (position < data.size()) {
    size_t newline = data.find('\n', position);
    bool terminated = newline != std::string_view::npos;
    size_t end = terminated ? newline : data.size();
    std::string_view want = data.substr(position, end - position);
    if (want.size() + 1 > max_buffer) break;
    if (!want.empty() && want.back() == '\r') want.remove_suffix(1);
    Check(scanner.Scan(), "a line that fits is handed out");
    Check(scanner.Text() == want, "line text matches the reference");
    Check(scanner.Unterminated() == !terminated, "unterminated flag matches");

    std::string_view line = base::TrimSpace(scanner.Text());
    if (line.starts_with("data:")) {
      std::string_view payload = base::TrimSpace(line.substr(5));
      base::Result<nlohmann::json> parsed = provider::ParsePayloadJson(payload);
      if (!parsed) {
        base::Error err = scanner.DecodeError("fuzz", payload, parsed.error());
        Check(static_cast<bool>(err), "decode error exists");
        Check(!provider::IsStreamInterrupted(err) || !terminated,
              "only a cut-off line is an interruption");
        Check(base::As<provider::JsonSyntaxError>(err) != nullptr, "syntax error kept");
      }
    }
    position = end + 1;
  }
  bool too_long = position < data.size();
  Check(!scanner.Scan(), "no line beyond the reference");
  if (too_long) {
    Check(base::Is(scanner.Err(), provider::kErrLineTooLong), "overlong line reported");
  } else {
    Check(!scanner.Err(), "clean end");
  }
  std::string snippet = provider::PayloadSnippet(data);
  Check(!snippet.empty(), "snippet exists");
  return 0;
}
