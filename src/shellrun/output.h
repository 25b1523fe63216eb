// The bounded sinks of a foreground run's output. Every write takes the
// whole input and never fails; what exceeds the limits is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "proc/command.h"

namespace quillmar::shellrun::detail {

inline constexpr size_t kOutputLimit = 10 * 1024 * 1024;
inline constexpr size_t kOutputTailLimit = 64 * 1024;
inline constexpr size_t kResultTailLimit = 16 * 1024;
inline constexpr size_t kProgressLimit = 64 * 1024;
inline constexpr std::string_view kTruncatedMarker =
    "\n\n...[shell output truncated at 10 MiB; showing the final 64 KiB]...\n\n";
inline constexpr std::string_view kProgressMarker =
    "\n\n...[live shell output capped at 64 KiB; final diagnostics will appear when the command "
    "exits]...\n\n";

// The last `capacity` bytes written, kept in fixed storage.
class RingBuffer {
 public:
  explicit RingBuffer(size_t capacity) : capacity_(capacity) {}
  void Append(std::string_view data);
  std::string String() const;
  size_t size() const { return size_; }

 private:
  size_t capacity_;
  std::string storage_;  // grows to capacity_, then wraps
  size_t start_ = 0;     // oldest byte once full
  size_t size_ = 0;
};

// The beginning of the stream and, once it overflowed, its last tail_limit
// bytes with a marker between; at most limit bytes in all.
class BoundedBuffer {
 public:
  BoundedBuffer(size_t limit, size_t tail_limit, std::string_view marker);
  void Write(std::string_view data);
  std::string String() const;
  bool Truncated() const { return truncated_; }

 private:
  size_t limit_;
  size_t tail_limit_;
  std::string marker_;
  std::string head_;
  RingBuffer tail_;
  bool truncated_ = false;
};

// The first `limit` bytes go to the callback as they come, then the marker
// once, then nothing.
class ProgressWriter {
 public:
  ProgressWriter(std::function<void(std::string_view)> emit, size_t limit, std::string marker);
  void Write(std::string_view data);

 private:
  base::Mutex mutex_;  // guards forwarded_ and truncated_; held while emit runs
  std::function<void(std::string_view)> emit_;
  size_t limit_;
  std::string marker_;
  size_t forwarded_ GUARDED_BY(mutex_) = 0;
  bool truncated_ GUARDED_BY(mutex_) = false;
};

// Standard output and error of one run: the bounded buffer, the result tail
// and the optional progress writer, in that order.
class OutputCollector : public proc::Writer {
 public:
  explicit OutputCollector(std::function<void(std::string_view)> progress);
  // Keeps data in the buffer and the tail, then passes it to the progress
  // writer outside the lock; safe to call from several threads.
  void Write(std::string_view data) override;
  std::string Output() const;
  std::string Tail() const;

 private:
  mutable base::Mutex mutex_;  // guards combined_ and tail_
  BoundedBuffer combined_ GUARDED_BY(mutex_);
  RingBuffer tail_ GUARDED_BY(mutex_);
  std::unique_ptr<ProgressWriter> progress_;
};

}  // namespace quillmar::shellrun::detail
