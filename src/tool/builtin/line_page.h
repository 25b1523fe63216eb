// One page of numbered lines cut from a text stream, as the read tool shows
// it to the model: "  42→text" lines, the trailers that say where the next
// page starts, and the bounds that keep a page small (2,000 lines by
// default, 1 MiB for one shown line, about 8 MiB for the whole page). Lines
// before the page are only counted, never held, so a page deep in a large
// file costs memory for the page alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::tool::builtin {

inline constexpr int64_t kReadDefaultLimit = 2000;
// The longest line a page shows.
inline constexpr size_t kReadMaxLineBytes = 1 << 20;
// A page whose estimated size would pass this ends early with the safety
// trailer.
inline constexpr size_t kReadMaxPageBytes = 8 << 20;

// A text read piece by piece.
class TextChunks {
 public:
  virtual ~TextChunks() = default;
  // The next piece; an empty one at the end of the text.
  [[nodiscard]] virtual base::Result<std::string_view> Next() = 0;
};

// A line start in a stream: the number of lines before it and its byte
// position.
struct LineMark {
  int64_t Lines = 0;
  int64_t Pos = 0;

  bool operator==(const LineMark&) const = default;
};

struct PageRequest {
  int64_t Offset = 0;  // lines to skip, counted from the text's start
  int64_t Limit = kReadDefaultLimit;
  // Where the chunks begin: after Start.Lines lines of the text, at byte
  // position Start.Pos. A line start found by an earlier page lets a later
  // one begin there instead of at the text's start.
  LineMark Start;
  // When set, a mark is recorded at the first line start at least this many
  // bytes after the previous mark.
  size_t MarkStride = 0;
};

// The page text for req: the numbered lines with their trailer, "(empty
// file)", or the past-the-end message. Fails when a shown line passes
// kReadMaxLineBytes, when a chunk cannot be read, or when ctx ends. marks
// (may be null) receives the line starts passed on the way.
[[nodiscard]] base::Result<std::string> ScanPage(const base::Context& ctx, TextChunks& chunks,
                                                 const PageRequest& req,
                                                 std::vector<LineMark>* marks);

// A whole text held in memory, as one chunk.
class StringChunks : public TextChunks {
 public:
  explicit StringChunks(std::string_view text) : text_(text) {}
  base::Result<std::string_view> Next() override {
    std::string_view out = text_;
    text_ = {};
    return out;
  }

 private:
  std::string_view text_;
};

}  // namespace quillmar::tool::builtin
