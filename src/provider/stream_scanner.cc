#include "provider/stream_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "provider/failures.h"
#include "provider/payload_json.h"

namespace quillmar::provider {

const base::Error kErrLineTooLong = base::New("stream scanner: line too long");

namespace {

constexpr size_t kSnippetBytes = 120;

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
    : body_(body),
      initial_buffer_(std::clamp<size_t>(initial_buffer, 1, std::max<size_t>(max_buffer, 1))),
      max_buffer_(std::max<size_t>(max_buffer, 1)) {
  buffer_.resize(initial_buffer_);
}

void StreamScanner::Shrink() {
  size_t unconsumed = end_ - start_;
  if (unconsumed > initial_buffer_ / 2) return;
  std::vector<char> smaller(initial_buffer_);
  std::memcpy(smaller.data(), buffer_.data() + start_, unconsumed);
  buffer_.swap(smaller);
  start_ = 0;
  end_ = unconsumed;
  mask_at_ = kNoMask;
}

bool StreamScanner::NoLineBuffered() {
  searched_ = end_ - start_;
  if (buffer_.size() > initial_buffer_) Shrink();
  return false;
}

bool StreamScanner::Fill() {
  if (eof_ || err_) return false;
  if (start_ > 0) {
    // Move the unconsumed tail to the front before reading more.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    mask_at_ = kNoMask;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= max_buffer_) {
      err_ = kErrLineTooLong;
      stopped_ = true;
      return false;
    }
    buffer_.resize(std::min(buffer_.size() * 2, max_buffer_));
  }
  // A read into a buffer grown for a long line takes no more than one into
  // the initial buffer: what follows the line is decoded, and held for the
  // consumer, a read's worth at a time.
  size_t room = std::min(buffer_.size() - end_, initial_buffer_);
  base::Result<size_t> n = body_.Read(std::span<char>(buffer_.data() + end_, room));
  if (!n) {
    err_ = n.error();
    stopped_ = true;
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    stopped_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

bool StreamScanner::ScanSlow() {
  line_ = {};
  unterminated_ = false;
  if (done_) return false;
  for (;;) {
    const char* newline = FindLineFeed(buffer_.data() + start_ + searched_, buffer_.data() + end_);
    if (newline != nullptr) {
      TakeLine(newline);
      return true;
    }
    searched_ = end_ - start_;
    if (Fill()) continue;
    // A read failure or an overlong line ends the scan; what was buffered
    // is not a line.
    done_ = true;
    stopped_ = true;
    if (err_ || start_ == end_) return false;
    // Fill may have moved the buffer.
    const char* base = buffer_.data();
    size_t length = end_ - start_;
    if (base[end_ - 1] == '\r') --length;
    line_ = std::string_view(base + start_, length);
    start_ = end_;
    searched_ = 0;
    unterminated_ = true;
    return true;
  }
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
