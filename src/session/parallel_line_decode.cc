#include "session/parallel_line_decode.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "session/message_line_decoder.h"
#include "session/storage_form.h"

namespace quillmar::session::detail {
namespace {

// Below this much text one thread decodes faster than several start.
constexpr size_t kParallelBytes = 1 << 20;
constexpr size_t kMaxThreads = 8;
// Cancellation is looked at once per this many lines.
constexpr size_t kCancelStride = 128;

void DecodeOne(std::string_view line, DecodedLine& out, bool forms) {
  if (std::optional<FastDecodedMessage> fast = DecodeMessageLine(line)) {
    out.Message = std::move(fast->Message);
    out.Ok = true;
    out.Canonical = fast->Canonical;
    out.CutBegin = fast->CreatedAtBegin;
    out.CutEnd = fast->CreatedAtEnd;
  } else {
    base::Result<transcript::Message> slow = transcript::UnmarshalMessage(line);
    if (!slow) return;
    out.Message = *std::move(slow);
    out.Ok = true;
  }
  if (forms && !out.Canonical) {
    if (base::Result<std::string> form = StorageForm(out.Message)) {
      out.Form = *std::move(form);
      out.FormReady = true;
    }
  }
}

}  // namespace

void DecodedLine::FeedHasher(TranscriptHasher& hasher, std::string_view line) const {
  if (Canonical) {
    if (CutEnd > CutBegin) {
      hasher.AddStorageForm(line.substr(0, CutBegin), line.substr(CutEnd));
    } else {
      hasher.AddStorageForm(line);
    }
  } else if (FormReady) {
    hasher.AddStorageForm(Form);
  } else {
    hasher.Add(Message);  // fails again, and spoils the sum as it should
  }
}

base::Result<void> DecodeLines(const base::Context& ctx, std::span<const std::string_view> lines,
                               std::span<DecodedLine> out, bool forms) {
  size_t total = 0;
  for (std::string_view line : lines) total += line.size();
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t threads =
      total < kParallelBytes ? 1 : std::min({kMaxThreads, hardware, lines.size()});
  std::atomic<bool> cancelled{false};
  auto work = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if ((i - from) % kCancelStride == 0 && ctx.Err()) {
        cancelled.store(true, std::memory_order_relaxed);
        return;
      }
      DecodeOne(lines[i], out[i], forms);
    }
  };
  if (threads <= 1) {
    work(0, lines.size());
  } else {
    // Contiguous ranges of about equal bytes, so one long record does not
    // leave the other threads idle.
    std::vector<size_t> bounds{0};
    const size_t share = total / threads + 1;
    size_t bytes = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      bytes += lines[i].size();
      if (bytes >= share * bounds.size() && bounds.size() < threads) bounds.push_back(i + 1);
    }
    bounds.push_back(lines.size());
    std::vector<std::jthread> workers;
    for (size_t t = 1; t + 1 < bounds.size(); ++t)
      workers.emplace_back(work, bounds[t], bounds[t + 1]);
    work(bounds[0], bounds[1]);
    workers.clear();  // joins
  }
  if (cancelled.load()) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
  }
  return {};
}

}  // namespace quillmar::session::detail
