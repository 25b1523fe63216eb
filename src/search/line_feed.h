// Splits a stream of text, handed over in pieces, into lines: a line ends at
// "\n" and loses one "\r" before it. A line longer than the limit stops the
// stream instead of being cut, so the caller can say so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::search {

class LineFeed {
 public:
  enum class State { kGoing, kStopped, kOverlong };

  explicit LineFeed(size_t max_line) : max_line_(max_line) {}

  // Hands each complete line of text to on_line, which returns false to
  // stop. A partial last line is kept for the next piece.
  template <class F>
  State Feed(std::string_view text, F&& on_line) {
    while (!text.empty()) {
      size_t nl = text.find('\n');
      if (nl == std::string_view::npos) {
        if (pending_.size() + text.size() > max_line_ + 1) return State::kOverlong;
        pending_.append(text);
        return State::kGoing;
      }
      std::string_view line;
      if (pending_.empty()) {
        line = text.substr(0, nl);
      } else {
        pending_.append(text.substr(0, nl));
        line = pending_;
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.size() > max_line_) return State::kOverlong;
      text.remove_prefix(nl + 1);
      bool go = on_line(line);
      pending_.clear();
      if (!go) return State::kStopped;
    }
    return State::kGoing;
  }

  // The end of the stream: hands over a last line without "\n".
  template <class F>
  State Finish(F&& on_line) {
    if (pending_.empty()) return State::kGoing;
    std::string_view line = pending_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max_line_) return State::kOverlong;
    bool go = on_line(line);
    pending_.clear();
    return go ? State::kGoing : State::kStopped;
  }

  void Reset() { pending_.clear(); }
  // No partial line is waiting for the next piece.
  bool Empty() const { return pending_.empty(); }

 private:
  size_t max_line_;
  std::string pending_;
};

}  // namespace quillmar::search
