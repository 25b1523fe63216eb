#include "session/eventlog/parallel_line_decode.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/cpu_count.h"
#include "base/thread_set.h"
#include "session/eventlog/message_line_decoder.h"
#include "session/storage_form.h"

namespace quillmar::session::eventlog::detail {
namespace {

// Below this much text one thread decodes faster than several start.
constexpr size_t kParallelBytes = 1 << 20;
constexpr size_t kMaxThreads = 8;
// The lines are handed out in blocks of about this many bytes (or lines),
// claimed in order; cancellation is looked at once per block.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kBlockLines = 128;
// Decoding is about four times slower than digesting, so with this many
// other threads decoding the calling thread keeps up with them by
// digesting alone; with fewer it decodes too whenever it would wait.
constexpr size_t kHelpersThatOutpaceTheDigest = 4;

// How a kept line decoded, for the digest.
struct LineOutcome {
  bool Ok = false;
  LineShape Shape;
  // The storage form of a line that is not the encoder's own, when it
  // could be made.
  std::string Form;
  bool FormReady = false;
};

bool DecodeOne(std::string_view line, transcript::Message& message, LineShape& shape) {
  if (DecodeMessageLineInto(line, message, shape)) return true;
  shape = LineShape{};
  base::Result<transcript::Message> slow = transcript::UnmarshalMessage(line);
  if (!slow) return false;
  message = *std::move(slow);
  return true;
}

void FeedHasher(TranscriptHasher& hasher, std::string_view line, const LineOutcome& outcome,
                const transcript::Message& message) {
  const LineShape& shape = outcome.Shape;
  if (shape.Canonical) {
    if (shape.CreatedAtEnd > shape.CreatedAtBegin) {
      hasher.AddStorageForm(line.substr(0, shape.CreatedAtBegin), line.substr(shape.CreatedAtEnd));
    } else {
      hasher.AddStorageForm(line);
    }
  } else if (outcome.FormReady) {
    hasher.AddStorageForm(outcome.Form);
  } else {
    hasher.Add(message);  // fails again, and spoils the sum as it should
  }
}

// The shared state of one DecodeLines call.
class Decoding {
 public:
  Decoding(const base::Context& ctx, const LineDecodeJob& job)
      : ctx_(ctx), job_(job), outcomes_(job.Hasher != nullptr ? job.Messages.size() : 0) {
    size_t bytes = 0;
    bounds_.push_back(0);
    for (size_t i = 0; i < job.Lines.size(); ++i) {
      bytes += job.Lines[i].size();
      total_ += job.Lines[i].size();
      if (bytes >= kBlockBytes || i + 1 - bounds_.back() >= kBlockLines) {
        bounds_.push_back(i + 1);
        bytes = 0;
      }
    }
    if (bounds_.back() != job.Lines.size()) bounds_.push_back(job.Lines.size());
    done_ = std::make_unique<std::atomic<uint32_t>[]>(Blocks());
  }

  size_t Blocks() const { return bounds_.size() - 1; }
  size_t TotalBytes() const { return total_; }

  // Decodes blocks until none is left to claim.
  void Work() {
    while (RunNextBlock()) {
    }
  }

  // Waits for each block in order, feeding the hasher, and decodes
  // unclaimed blocks meanwhile where the helpers alone would leave the
  // digest waiting. Runs on the calling thread.
  void Drive(size_t helpers) {
    const bool help = job_.Hasher == nullptr || helpers < kHelpersThatOutpaceTheDigest;
    for (size_t b = 0; b < Blocks(); ++b) {
      while (done_[b].load(std::memory_order_acquire) == 0) {
        if (!help || !RunNextBlock()) done_[b].wait(0, std::memory_order_acquire);
      }
      if (job_.Hasher != nullptr) Feed(b);
    }
  }

  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  size_t FirstFailure() const { return first_failure_.load(std::memory_order_relaxed); }

 private:
  bool RunNextBlock() {
    const size_t b = next_.fetch_add(1, std::memory_order_relaxed);
    if (b >= Blocks()) return false;
    if (!Cancelled() && ctx_.Err()) cancelled_.store(true, std::memory_order_relaxed);
    if (!Cancelled()) {
      for (size_t i = bounds_[b]; i < bounds_[b + 1]; ++i) DecodeLine(i);
    }
    done_[b].store(1, std::memory_order_release);
    done_[b].notify_all();
    return true;
  }

  void DecodeLine(size_t i) {
    const std::string_view line = job_.Lines[i];
    bool ok = false;
    if (i < job_.Kept) {
      transcript::Message scratch;
      LineShape shape;
      ok = DecodeOne(line, scratch, shape);
    } else {
      transcript::Message& message = job_.Messages[i - job_.Kept];
      if (job_.Hasher == nullptr) {
        LineShape shape;
        ok = DecodeOne(line, message, shape);
      } else {
        LineOutcome& outcome = outcomes_[i - job_.Kept];
        ok = DecodeOne(line, message, outcome.Shape);
        outcome.Ok = ok;
        if (ok && !outcome.Shape.Canonical) {
          if (base::Result<std::string> form = StorageForm(message)) {
            outcome.Form = *std::move(form);
            outcome.FormReady = true;
          }
        }
      }
    }
    if (!ok) {
      size_t seen = first_failure_.load(std::memory_order_relaxed);
      while (i < seen &&
             !first_failure_.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  }

  void Feed(size_t b) {
    for (size_t i = std::max(bounds_[b], job_.Kept); i < bounds_[b + 1] && feeding_; ++i) {
      const LineOutcome& outcome = outcomes_[i - job_.Kept];
      if (!outcome.Ok) {
        feeding_ = false;
        break;
      }
      FeedHasher(*job_.Hasher, job_.Lines[i], outcome, job_.Messages[i - job_.Kept]);
    }
  }

  const base::Context& ctx_;
  const LineDecodeJob& job_;
  std::vector<size_t> bounds_;  // block b holds lines [bounds_[b], bounds_[b + 1])
  size_t total_ = 0;
  std::vector<LineOutcome> outcomes_;  // of the kept lines, when hashing
  std::unique_ptr<std::atomic<uint32_t>[]> done_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> first_failure_{SIZE_MAX};
  std::atomic<bool> cancelled_{false};
  bool feeding_ = true;  // the calling thread's
};

}  // namespace

base::Result<size_t> DecodeLines(const base::Context& ctx, const LineDecodeJob& job) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  Decoding decoding(ctx, job);
  {
    const size_t threads = decoding.TotalBytes() < kParallelBytes
                               ? 1
                               : std::min({kMaxThreads, base::UsableCpuCount(), decoding.Blocks()});
    base::ThreadSet helpers;  // joined when it goes, before decoding does
    size_t started = 0;
    for (; started + 1 < threads; ++started) {
      // Without another thread the calling one decodes more itself.
      if (!helpers.Start([&decoding] { decoding.Work(); })) break;
    }
    decoding.Drive(started);
  }
  if (decoding.Cancelled()) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
  }
  return std::min(decoding.FirstFailure(), job.Lines.size());
}

}  // namespace quillmar::session::eventlog::detail
