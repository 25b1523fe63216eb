// The line reader of server-sent-event streams (chat completions, Messages):
// lines of at most 1 MiB read from a reply body, remembering whether the last
// line handed out was cut off by the end of the body, and the decoding error
// of a "data:" payload that tells a cut-off payload (a stream interruption
// that may be retried) from a malformed one (a protocol error).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "http/client.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmar::provider {

// A line that does not fit in the scanner's buffer.
extern const base::Error kErrLineTooLong;  // "stream scanner: line too long"

class StreamScanner {
 public:
  // Each read fills the room after the unconsumed bytes, and a reader hands
  // over what one read decoded together: a larger buffer means fewer
  // hand-offs (each may wake the consumer's thread), a smaller one less held
  // while the consumer is stalled.
  static constexpr size_t kInitialBuffer = 128 * 1024;
  static constexpr size_t kMaxBuffer = 1024 * 1024;

  // Reads body, which must outlive the scanner. A line together with its
  // line feed must fit in max_buffer bytes; the buffer starts at
  // initial_buffer bytes and grows as lines need.
  explicit StreamScanner(http::Body& body, size_t initial_buffer = kInitialBuffer,
                         size_t max_buffer = kMaxBuffer);

  // Advances to the next line; false at the end of the body or on a failure
  // (see Err). Lines end at a line feed, and a carriage return before it is
  // dropped; a last line without a line feed is still handed out.
  bool Scan() {
    if (found_ == nullptr) return ScanSlow();
    TakeLine(found_);
    return true;
  }
  // Whether the next Scan can hand out a line (or end) without reading the
  // body, which may wait: a reader hands over what it has decoded before.
  // Readers ask before every line, so the common case, a line feed found
  // in what is buffered, stays inline. A buffer grown for a long line
  // shrinks back here once that line is done, before the reader may wait
  // for its consumer.
  [[gnu::always_inline]] bool LineReady() {
    if (found_ != nullptr || stopped_) return true;
    const char* from = buffer_.data() + start_ + searched_;
    found_ = FindLineFeed(from, buffer_.data() + end_);
    if (found_ != nullptr) return true;
    return NoLineBuffered();
  }
  // The current line, valid until the next Scan or LineReady.
  std::string_view Text() const { return line_; }
  // The failure that ended the scan: none at the clean end of the body,
  // ErrLineTooLong, or the body's read failure.
  const base::Error& Err() const { return err_; }
  // True when the current line was taken at the end of the body without a
  // line feed.
  bool Unterminated() const { return unterminated_; }

  // The failure for a payload of this stream that did not decode: a
  // StreamInterruptedError with reason "premature_eof" when the current line
  // was cut off and the JSON ended before it was complete, else
  // StreamDecodeError.
  base::Error DecodeError(std::string_view client, std::string_view payload,
                          const base::Error& cause) const;

 private:
  // The first line feed in [from, end), or nullptr. Stream lines are short
  // (an event name, an empty line, a payload of a hundred bytes or so), so
  // the line feeds of 64 bytes are found at once and kept: the next few
  // lines cost a bit count each.
  [[gnu::always_inline]] const char* FindLineFeed(const char* from, const char* end) {
    const char* base = buffer_.data();
    auto offset = static_cast<size_t>(from - base);
    if (offset - mask_at_ < 64) {
      uint64_t rest = line_feeds_ >> (offset - mask_at_);
      if (rest != 0) return from + std::countr_zero(rest);
      from = base + mask_at_ + 64;
    }
    while (end - from >= 64) {
      mask_at_ = static_cast<size_t>(from - base);
      line_feeds_ = LineFeeds(from);
      if (line_feeds_ != 0) return from + std::countr_zero(line_feeds_);
      from += 64;
    }
    if (from >= end) return nullptr;
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
  }
  // One bit for each line feed in the 64 bytes from p.
  static uint64_t LineFeeds(const char* p) {
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
      mask |= static_cast<uint64_t>(bits) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(p[i] == '\n') << i;
    return mask;
#endif
  }
  // Hands out the line that ends at the line feed newline, within the
  // buffer.
  void TakeLine(const char* newline) {
    const char* base = buffer_.data();
    auto line_end = static_cast<size_t>(newline - base);
    size_t length = line_end - start_;
    if (length > 0 && base[line_end - 1] == '\r') --length;
    line_ = std::string_view(base + start_, length);
    unterminated_ = false;
    start_ = line_end + 1;
    searched_ = 0;
    found_ = nullptr;
  }
  // Scan when LineReady has not found the line: searches, reads and ends.
  bool ScanSlow();
  // Reads more of the body after the unconsumed bytes; false once the body
  // has ended or failed.
  bool Fill();
  // LineReady found no line feed in what is buffered: the next search
  // starts after it, and a grown buffer shrinks. Always false.
  bool NoLineBuffered();
  // Moves the unconsumed bytes to a buffer of the initial size, freeing the
  // grown one, when they fit in half of it.
  void Shrink();

  http::Body& body_;
  size_t initial_buffer_;  // also the most one read takes
  size_t max_buffer_;
  std::vector<char> buffer_;
  size_t start_ = 0;             // first unconsumed byte
  size_t end_ = 0;               // one past the last byte read
  size_t searched_ = 0;          // bytes from start_ already known to hold no line feed
  const char* found_ = nullptr;  // the next line feed, when LineReady found it
  // The line feeds of the 64 buffered bytes from offset mask_at_ on (none
  // kept while mask_at_ is kNoMask); the bytes move only when Fill or Shrink
  // moves them to the front, which drops the mask.
  static constexpr size_t kNoMask = static_cast<size_t>(-1) / 2;
  size_t mask_at_ = kNoMask;
  uint64_t line_feeds_ = 0;
  bool eof_ = false;
  bool done_ = false;
  bool stopped_ = false;  // eof_, done_ or err_: the next Scan reads no more
  bool unterminated_ = false;
  std::string_view line_;
  base::Error err_;
};

inline StreamScanner NewStreamScanner(http::Body& body) { return StreamScanner(body); }

// line without leading and trailing white space, as base::TrimSpace trims
// it; most stream lines have at most a space after "data:", which costs a
// few byte checks.
inline std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  auto printable = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
  };
  if (line.empty() || (printable(line.front()) && printable(line.back()))) return line;
  return base::TrimSpace(line);
}

// Whether line, trimmed as TrimLine trims it, is a "data:" line; payload is
// then what follows the colon, trimmed too. Most other lines (event names,
// the empty lines between events) are told by their first byte.
inline bool DataLine(std::string_view line, std::string_view& payload) {
  if (line.empty()) return false;
  auto first = static_cast<unsigned char>(line.front());
  if (first != 'd') {
    if (first > ' ' && first < 0x7f) return false;
    line = TrimLine(line);
  }
  if (!line.starts_with("data:")) return false;
  payload = TrimLine(line.substr(5));
  return true;
}

// "<client>: decode stream: <cause> (payload <snippet>)", wrapping cause.
base::Error StreamDecodeError(std::string_view client, std::string_view payload,
                              const base::Error& cause);

// The payload as error texts show it: trimmed, quoted, cut after 120 bytes
// with "…"; "(empty)" when blank.
std::string PayloadSnippet(std::string_view payload);

}  // namespace quillmar::provider
