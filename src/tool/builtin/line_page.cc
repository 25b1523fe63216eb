#include "tool/builtin/line_page.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "base/error.h"

namespace quillmar::tool::builtin {
namespace {

constexpr std::string_view kArrow = "\u2192";

int Digits(int64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  return a + b;
}

constexpr std::string_view kSafetyHead = "\n[read_file local safety page; next_offset=";
constexpr std::string_view kSafetyMiddle = " requested_end=";
constexpr std::string_view kSafetyTail = "]\n";

std::string SafetyTrailer(int64_t next_offset, int64_t requested_end) {
  return fmt::format("{}{}{}{}{}", kSafetyHead, next_offset, kSafetyMiddle, requested_end,
                     kSafetyTail);
}

size_t SafetyTrailerSize(int64_t next_offset, int64_t requested_end) {
  return kSafetyHead.size() + kSafetyMiddle.size() + kSafetyTail.size() +
         static_cast<size_t>(Digits(next_offset) + Digits(requested_end));
}

// The scan's state: lines are found with memchr; only lines of the page are
// copied, back to back into one buffer.
class PageScan {
 public:
  PageScan(const PageRequest& req, std::vector<LineMark>* marks)
      : offset_(req.Offset),
        limit_(req.Limit),
        end_(SaturatingAdd(req.Offset, req.Limit)),
        stride_(req.MarkStride),
        marks_(marks),
        line_no_(req.Start.Lines),
        pos_(req.Start.Pos),
        last_mark_(req.Start.Pos) {}

  // Takes one chunk; false once the page is complete.
  base::Result<bool> Feed(std::string_view chunk) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p < end) {
      if (!in_line_) {
        if (line_no_ + 1 > offset_) {
          if (static_cast<int64_t>(ends_.size()) == limit_) {
            more_ = true;
            // Where the next page starts: paging on begins exactly here.
            if (marks_ != nullptr && stride_ != 0) marks_->push_back(LineMark{line_no_, pos_});
            return false;
          }
          taking_ = true;
          line_start_ = body_.size();
        } else {
          taking_ = false;
        }
        in_line_ = true;
      }
      const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* nl = static_cast<const char*>(found);
      size_t seg = static_cast<size_t>((nl != nullptr ? nl : end) - p);
      if (taking_) {
        if (body_.size() - line_start_ + seg > kReadMaxLineBytes) {
          return base::Fail(
              base::New("scan: source line exceeds the 1 MiB local safety limit: token too long"));
        }
        body_.append(p, seg);
      }
      p += seg;
      pos_ += static_cast<int64_t>(seg);
      if (nl == nullptr) break;
      ++p;
      ++pos_;
      ++line_no_;
      in_line_ = false;
      if (taking_ && !Take()) return false;
      if (stride_ != 0 && marks_ != nullptr && static_cast<size_t>(pos_ - last_mark_) >= stride_) {
        marks_->push_back(LineMark{line_no_, pos_});
        last_mark_ = pos_;
      }
    }
    return true;
  }

  // The end of the text: a last line without a line feed counts.
  void Finish() {
    if (!in_line_) return;
    in_line_ = false;
    ++line_no_;
    if (taking_) (void)Take();  // the last line: a size stop needs no further action
  }

  std::string Render() const {
    if (line_no_ == 0 && ends_.empty()) return "(empty file)";
    if (ends_.empty()) {
      return fmt::format("(offset {} is past EOF — file has {} lines)", offset_, line_no_);
    }
    const int64_t shown_end = offset_ + static_cast<int64_t>(ends_.size());
    const int width = Digits(shown_end);
    std::string out;
    out.reserve(body_.size() + ends_.size() * static_cast<size_t>(width + 4) + 80);
    int64_t number = offset_;
    size_t start = 0;
    char digits[24];
    for (size_t end : ends_) {
      ++number;
      auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, number);
      const size_t n = static_cast<size_t>(stop - digits);
      out.append(static_cast<size_t>(width) - n, ' ');
      out.append(digits, n);
      out += kArrow;
      out.append(body_, start, end - start);
      out += '\n';
      start = end;
    }
    if (safety_stop_) {
      out += SafetyTrailer(shown_end, end_);
    } else if (more_) {
      fmt::format_to(std::back_inserter(out), "\n[more lines below; pass offset={} to continue]\n",
                     end_);
    }
    return out;
  }

 private:
  // Adds the finished current line unless the page would grow too large;
  // false when it would (the page then ends with the safety trailer).
  bool Take() {
    if (body_.size() > line_start_ && body_.back() == '\r') body_.pop_back();
    const int64_t number = line_no_;
    const size_t count = ends_.size() + 1;
    const size_t estimate = body_.size() + count * static_cast<size_t>(Digits(number) + 4) +
                            SafetyTrailerSize(number, end_);
    if (estimate > kReadMaxPageBytes) {
      body_.resize(line_start_);
      safety_stop_ = true;
      return false;
    }
    ends_.push_back(body_.size());
    return true;
  }

  const int64_t offset_;
  const int64_t limit_;
  const int64_t end_;
  const size_t stride_;
  std::vector<LineMark>* marks_;

  int64_t line_no_;  // lines finished so far (the current one excluded)
  int64_t pos_;
  int64_t last_mark_;
  bool in_line_ = false;
  bool taking_ = false;
  std::string body_;          // the taken lines, back to back
  std::vector<size_t> ends_;  // where each taken line ends in body_
  size_t line_start_ = 0;     // where the line being read begins in body_
  bool more_ = false;
  bool safety_stop_ = false;
};

}  // namespace

base::Result<std::string> ScanPage(const base::Context& ctx, TextChunks& chunks,
                                   const PageRequest& req, std::vector<LineMark>* marks) {
  PageRequest fixed = req;
  if (fixed.Offset < 0) fixed.Offset = 0;
  if (fixed.Limit < 1) fixed.Limit = kReadDefaultLimit;
  PageScan scan(fixed, marks);
  while (true) {
    if (ctx.Done()) return base::Fail(base::Wrap(ctx.Err(), "scan"));
    auto chunk = chunks.Next();
    if (!chunk) return base::Fail(base::Wrap(chunk.error(), "scan"));
    if (chunk->empty()) {
      scan.Finish();
      break;
    }
    auto go = scan.Feed(*chunk);
    if (!go) return base::Fail(go.error());
    if (!*go) break;
  }
  return scan.Render();
}

}  // namespace quillmar::tool::builtin
