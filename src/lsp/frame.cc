#include "lsp/frame.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/text.h"

namespace quillmar::lsp {

const base::Error kErrEndOfInput = base::New("EOF");

namespace {

constexpr size_t kReadChunk = 4096;
constexpr std::string_view kLengthPrefix = "Content-Length:";

// A signed decimal integer with an optional sign, and nothing else.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

FrameInput::FrameInput(ReadFn read) : read_(std::move(read)) {}

base::Result<void> FrameInput::Fill() {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  auto got = read_(std::span<char>(buffer_.data() + old_size, kReadChunk));
  if (!got) {
    buffer_.resize(old_size);
    return base::Fail(got.error());
  }
  buffer_.resize(old_size + *got);
  if (*got == 0) return base::Fail(kErrEndOfInput);
  return {};
}

base::Result<std::string> FrameInput::ReadLine() {
  size_t searched = start_;
  while (true) {
    size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(start_, newline + 1 - start_);
      start_ = newline + 1;
      return line;
    }
    if (buffer_.size() - start_ > static_cast<size_t>(kMaxFrameBytes)) {
      return base::Fail(base::Errorf("header line exceeds the {}-byte frame cap", kMaxFrameBytes));
    }
    searched = buffer_.size();
    size_t before = start_;
    if (auto filled = Fill(); !filled) return base::Fail(filled.error());
    searched -= before - start_;
  }
}

base::Result<std::string> FrameInput::ReadExact(size_t n) {
  while (buffer_.size() - start_ < n) {
    if (auto filled = Fill(); !filled) return base::Fail(filled.error());
  }
  std::string out = buffer_.substr(start_, n);
  start_ += n;
  return out;
}

base::Result<std::string> ReadFrame(FrameInput& input) {
  std::optional<int64_t> length;
  while (true) {
    auto line = input.ReadLine();
    if (!line) return base::Fail(line.error());
    std::string_view text = *line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) {
      if (!length || *length < 0) return base::Fail(base::New("missing Content-Length header"));
      if (*length > kMaxFrameBytes) {
        return base::Failf("Content-Length {} exceeds the {}-byte frame cap", *length,
                           kMaxFrameBytes);
      }
      return input.ReadExact(static_cast<size_t>(*length));
    }
    if (text.starts_with(kLengthPrefix)) {
      std::string_view rest = text.substr(kLengthPrefix.size());
      std::optional<int64_t> parsed = ParseDecimal(base::TrimSpace(rest));
      if (!parsed) {
        return base::Fail(base::Errorf("bad Content-Length {}: invalid syntax", base::Quote(rest)));
      }
      length = parsed;
    }
  }
}

std::string EncodeFrame(std::string_view body) {
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out.append(body);
  return out;
}

}  // namespace quillmar::lsp
