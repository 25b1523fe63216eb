#include "session/eventlog/element_scan_ahead.h"

#include <algorithm>

#include "base/cpu_count.h"
#include "session/eventlog/event_json_scanner.h"

namespace quillmar::session::eventlog::detail {
namespace {

// Below this much text one scan is quicker than starting helpers.
constexpr size_t kParallelBytes = 4 * 1024 * 1024;
constexpr size_t kMaxParts = 8;
constexpr std::string_view kMessageStart = ",{\"role\":\"";

}  // namespace

ElementScanAhead::ElementScanAhead(std::string_view text)
    : ElementScanAhead(text, base::UsableCpuCount()) {}

ElementScanAhead::ElementScanAhead(std::string_view text, size_t parts) : text_(text) {
  parts = std::min(kMaxParts, parts);
  if (text.size() < kParallelBytes || parts < 2) return;
  // The record scan walks the first part itself.
  count_ = parts - 1;
  parts_ = std::make_unique<Part[]>(count_);
  const size_t share = text.size() / parts;
  for (size_t k = 0; k < count_; ++k) {
    parts_[k].From = share * (k + 1);
    parts_[k].Stop = k + 1 < count_ ? share * (k + 2) : text.size();
  }
  for (size_t k = 0; k < count_; ++k) {
    Part& part = parts_[k];
    // Without a thread the part is simply not found ahead.
    if (!helpers_.Start([this, &part] { Walk(part); })) {
      part.Done.store(1, std::memory_order_release);
    }
  }
}

ElementScanAhead::~ElementScanAhead() { helpers_.JoinAll(); }

void ElementScanAhead::Walk(Part& part) {
  const std::string_view region = text_.substr(0, part.Stop);
  size_t pos = part.From;
  while (pos < part.Stop) {
    const size_t found = region.find(kMessageStart, pos);
    if (found == std::string_view::npos) break;
    Run run{.First = found + 1, .End = found + 1};
    EventJsonScanner s(text_, run.First);
    while (s.Pos() < part.Stop) {
      const size_t start = s.Pos();
      int64_t items = 0;
      if (!s.Skip(&items)) break;
      run.Elements.push_back(text_.substr(start, s.Pos() - start));
      run.Items += items;
      run.End = s.Pos();
      if (s.Peek() != ',') break;
      s.Take(',');
      s.SkipSpace();
    }
    pos = std::max(run.End, found + 1);
    if (!run.Elements.empty()) part.Runs.push_back(std::move(run));
  }
  part.Done.store(1, std::memory_order_release);
  part.Done.notify_all();
}

const ElementScanAhead::Run* ElementScanAhead::At(size_t pos) {
  while (next_part_ < count_) {
    Part& part = parts_[next_part_];
    if (pos < part.From) return nullptr;
    part.Done.wait(0, std::memory_order_acquire);
    while (next_run_ < part.Runs.size() && part.Runs[next_run_].First < pos) ++next_run_;
    if (next_run_ < part.Runs.size()) {
      if (part.Runs[next_run_].First != pos) return nullptr;
      return &part.Runs[next_run_++];
    }
    ++next_part_;
    next_run_ = 0;
  }
  return nullptr;
}

}  // namespace quillmar::session::eventlog::detail
