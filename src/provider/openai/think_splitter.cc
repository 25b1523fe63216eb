#include "provider/openai/think_splitter.h"

namespace quillmar::provider::openai::detail {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool IsLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeading(std::string_view text) {
  while (!text.empty() && IsLeadingSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The longest tail of text, at most 7 bytes, that begins the closing tag.
size_t MarkerSuffixLen(std::string_view text) {
  for (size_t n = std::min(text.size(), kClose.size() - 1); n > 0; --n) {
    if (kClose.starts_with(text.substr(text.size() - n))) return n;
  }
  return 0;
}

}  // namespace

ThinkSplitter::Parts ThinkSplitter::Push(std::string_view piece) {
  switch (mode_) {
    case Mode::kPassthrough:
      return {.Text = std::string(piece)};
    case Mode::kInside:
      return ScanClose(piece);
    case Mode::kUndecided:
      break;
  }
  pending_.append(piece);
  std::string_view rest = TrimLeading(pending_);
  if (rest.size() < kOpen.size() && kOpen.starts_with(rest) && pending_.size() <= kMaxUndecided) {
    return {};
  }
  if (rest.starts_with(kOpen)) {
    mode_ = Mode::kInside;
    std::string after(rest.substr(kOpen.size()));
    pending_.clear();
    return ScanClose(after);
  }
  mode_ = Mode::kPassthrough;
  Parts out{.Text = std::move(pending_)};
  pending_.clear();
  return out;
}

ThinkSplitter::Parts ThinkSplitter::ScanClose(std::string_view piece) {
  pending_.append(piece);
  size_t at = pending_.find(kClose);
  if (at != std::string::npos) {
    Parts out{
        .Reasoning = pending_.substr(0, at),
        .Text = std::string(TrimLeading(std::string_view(pending_).substr(at + kClose.size())))};
    pending_.clear();
    mode_ = Mode::kPassthrough;
    return out;
  }
  size_t keep = MarkerSuffixLen(pending_);
  Parts out{.Reasoning = pending_.substr(0, pending_.size() - keep)};
  pending_.erase(0, pending_.size() - keep);
  return out;
}

ThinkSplitter::Parts ThinkSplitter::Flush() {
  Parts out;
  (mode_ == Mode::kInside ? out.Reasoning : out.Text) = std::move(pending_);
  pending_.clear();
  return out;
}

}  // namespace quillmar::provider::openai::detail
