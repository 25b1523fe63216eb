// Finding the messages of a long event log on several threads, ahead of
// the record scan that reads it in order. The text is cut into parts; in
// each part a helper guesses where a message begins (a `,{"role":"`, which
// outside a string can only begin an array element) and walks the elements
// from there, guessing again where that array ends. The record scan,
// whenever it reaches a message exactly where a walk began, takes the
// walk's elements instead of walking them itself; a wrong guess (an array
// nested in a message) is only work thrown away, since the walk from a
// true start is the same on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/thread_set.h"

namespace quillmar::session::eventlog::detail {

class ElementScanAhead {
 public:
  // The elements found from one guessed start.
  struct Run {
    size_t First = 0;  // where the first element begins
    std::vector<std::string_view> Elements;
    int64_t Items = 0;  // nested array items inside them
    size_t End = 0;     // just after the last element
  };

  // Starts the helpers (none for short text). text must outlive this.
  explicit ElementScanAhead(std::string_view text);
  // The same, split into at most parts parts (the caller's included),
  // whatever the processors this process may run on.
  ElementScanAhead(std::string_view text, size_t parts);
  // Joins the helpers.
  ~ElementScanAhead();
  ElementScanAhead(const ElementScanAhead&) = delete;
  ElementScanAhead& operator=(const ElementScanAhead&) = delete;

  // The run that begins exactly at pos, once its helper is done, or null.
  // The positions asked for must not decrease.
  const Run* At(size_t pos);

 private:
  struct Part {
    size_t From = 0;
    size_t Stop = 0;  // walks end before an element that begins here or later
    std::vector<Run> Runs;
    std::atomic<uint32_t> Done{0};
  };
  void Walk(Part& part);

  std::string_view text_;
  std::unique_ptr<Part[]> parts_;
  size_t count_ = 0;
  // The first part and run that may still be asked for.
  size_t next_part_ = 0;
  size_t next_run_ = 0;
  base::ThreadSet helpers_;
};

}  // namespace quillmar::session::eventlog::detail
