// Splits reasoning that a vendor writes into the answer text between
// "<think>" and "</think>" out of that text, across deltas that cut the tags
// anywhere. Internal to the package.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::provider::openai::detail {

class ThinkSplitter {
 public:
  // White space held while waiting to see whether the answer opens with a
  // think block; past this the answer is taken as plain text, so a vendor
  // sending nothing but blanks cannot grow the held text without limit.
  static constexpr size_t kMaxUndecided = 64 * 1024;

  struct Parts {
    std::string Reasoning;
    std::string Text;
  };

  // The reasoning and text parts of the next piece of answer text.
  Parts Push(std::string_view piece);
  // Every piece from now on is text as it is (Push would return it whole as
  // Text): the answer did not open with a think block, or its block ended.
  bool Passthrough() const { return mode_ == Mode::kPassthrough; }
  // The held-back text at the end of the answer, in the part it belongs to
  // (at most one part is not empty).
  Parts Flush();

 private:
  enum class Mode { kUndecided, kInside, kPassthrough };
  // Inside a think block: the reasoning up to its closing tag, the answer after.
  Parts ScanClose(std::string_view piece);

  Mode mode_ = Mode::kUndecided;
  std::string pending_;
};

}  // namespace quillmar::provider::openai::detail
