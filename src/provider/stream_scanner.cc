#include "provider/stream_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "provider/failures.h"
#include "provider/payload_json.h"

namespace quillmar::provider {

const base::Error kErrLineTooLong = base::New("stream scanner: line too long");

namespace {

constexpr size_t kSnippetBytes = 120;

// The first line feed in [from, end), or nullptr. Stream lines are short
// (an event name, an empty line, a payload of a hundred bytes or so): a few
// inline sixteen-byte compares find most of them before a library call
// would have started.
const char* FindLineFeed(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (int i = 0; i < 8 && end - from >= 16; ++i, from += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
    if (mask != 0) return from + std::countr_zero(mask);
  }
#endif
  return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
}

// "%w: %w": both causes stay matchable.
class PairError : public base::ErrorBase {
 public:
  PairError(base::Error first, base::Error second) : causes_{std::move(first), std::move(second)} {}
  std::string Message() const override {
    return causes_[0].Message() + ": " + causes_[1].Message();
  }
  std::span<const base::Error> Unwrap() const override { return {causes_, 2}; }

 private:
  base::Error causes_[2];
};

}  // namespace

StreamScanner::StreamScanner(http::Body& body, size_t initial_buffer, size_t max_buffer)
    : body_(body), max_buffer_(std::max<size_t>(max_buffer, 1)) {
  buffer_.resize(std::clamp<size_t>(initial_buffer, 1, max_buffer_));
}

bool StreamScanner::Fill() {
  if (eof_ || err_) return false;
  if (start_ > 0) {
    // Move the unconsumed tail to the front before reading more.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= max_buffer_) {
      err_ = kErrLineTooLong;
      return false;
    }
    buffer_.resize(std::min(buffer_.size() * 2, max_buffer_));
  }
  base::Result<size_t> n =
      body_.Read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
  if (!n) {
    err_ = n.error();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

bool StreamScanner::Scan() {
  line_ = {};
  unterminated_ = false;
  if (done_) return false;
  for (;;) {
    const char* base = buffer_.data();
    const char* from = base + start_ + searched_;
    const char* newline = found_ != nullptr ? found_ : FindLineFeed(from, base + end_);
    found_ = nullptr;
    if (newline != nullptr) {
      size_t line_end = static_cast<size_t>(newline - base);
      size_t length = line_end - start_;
      if (length > 0 && base[line_end - 1] == '\r') --length;
      line_ = std::string_view(base + start_, length);
      start_ = line_end + 1;
      searched_ = 0;
      return true;
    }
    searched_ = end_ - start_;
    if (Fill()) continue;
    // A read failure or an overlong line ends the scan; what was buffered
    // is not a line.
    done_ = true;
    if (err_ || start_ == end_) return false;
    // Fill may have moved the buffer.
    base = buffer_.data();
    size_t length = end_ - start_;
    if (base[end_ - 1] == '\r') --length;
    line_ = std::string_view(base + start_, length);
    start_ = end_;
    searched_ = 0;
    unterminated_ = true;
    return true;
  }
}

bool StreamScanner::LineReady() {
  if (done_ || eof_ || err_) return true;
  if (found_ != nullptr) return true;
  size_t unsearched = end_ - start_ - searched_;
  found_ = FindLineFeed(buffer_.data() + start_ + searched_,
                        buffer_.data() + start_ + searched_ + unsearched);
  if (found_ != nullptr) return true;
  searched_ = end_ - start_;
  return false;
}

base::Error StreamScanner::DecodeError(std::string_view client, std::string_view payload,
                                       const base::Error& cause) const {
  base::Error err = StreamDecodeError(client, payload, cause);
  if (!unterminated_) return err;
  const auto* syntax = base::As<JsonSyntaxError>(cause);
  if (syntax == nullptr || syntax->Offset < payload.size()) return err;
  return MakeStreamInterrupted(base::Make<PairError>(base::kErrUnexpectedEof, err),
                               "premature_eof");
}

base::Error StreamDecodeError(std::string_view client, std::string_view payload,
                              const base::Error& cause) {
  return base::WrapWithMessage(cause, fmt::format("{}: decode stream: {} (payload {})", client,
                                                  cause.Message(), PayloadSnippet(payload)));
}

std::string PayloadSnippet(std::string_view payload) {
  payload = base::TrimSpace(payload);
  if (payload.empty()) return "(empty)";
  if (payload.size() <= kSnippetBytes) return base::Quote(payload);
  return base::Quote(payload.substr(0, kSnippetBytes)) + "\u2026";
}

}  // namespace quillmar::provider
