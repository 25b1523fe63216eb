#include "shellrun/output.h"

#include <algorithm>

namespace quillmar::shellrun::detail {

void RingBuffer::Append(std::string_view data) {
  if (capacity_ == 0 || data.empty()) return;
  if (data.size() >= capacity_) {
    storage_.assign(data.substr(data.size() - capacity_));
    start_ = 0;
    size_ = capacity_;
    return;
  }
  if (storage_.size() < capacity_) {
    // Still filling: append what fits, wrap the rest.
    size_t room = capacity_ - storage_.size();
    size_t first = std::min(room, data.size());
    storage_.append(data.substr(0, first));
    size_ = storage_.size();
    data.remove_prefix(first);
    if (data.empty()) return;
  }
  // Full: overwrite the oldest bytes in place.
  size_t end = (start_ + size_) % capacity_;
  size_t first = std::min(data.size(), capacity_ - end);
  storage_.replace(end, first, data.substr(0, first));
  storage_.replace(0, data.size() - first, data.substr(first));
  start_ = (start_ + data.size()) % capacity_;
}

std::string RingBuffer::String() const {
  if (size_ < capacity_) return storage_;
  std::string out;
  out.reserve(size_);
  out.append(storage_, start_, std::string::npos);
  out.append(storage_, 0, start_);
  return out;
}

BoundedBuffer::BoundedBuffer(size_t limit, size_t tail_limit, std::string_view marker)
    : limit_(limit), tail_limit_(tail_limit), marker_(marker), tail_(tail_limit) {}

void BoundedBuffer::Write(std::string_view data) {
  if (data.empty()) return;
  if (!truncated_ && (limit_ < 1 || head_.size() + data.size() <= limit_)) {
    head_.append(data);
    return;
  }
  if (!truncated_) {
    truncated_ = true;
    size_t reserved = tail_limit_ + marker_.size();
    size_t keep = limit_ > reserved ? limit_ - reserved : 0;
    size_t tail_start = head_.size() > tail_limit_ ? head_.size() - tail_limit_ : 0;
    tail_.Append(std::string_view(head_).substr(tail_start));
    if (head_.size() > keep) {
      head_.resize(keep);
      head_.shrink_to_fit();
    }
  }
  tail_.Append(data);
}

std::string BoundedBuffer::String() const {
  if (!truncated_) return head_;
  return head_ + marker_ + tail_.String();
}

ProgressWriter::ProgressWriter(std::function<void(std::string_view)> emit, size_t limit,
                               std::string marker)
    : emit_(std::move(emit)), limit_(limit), marker_(std::move(marker)) {}

void ProgressWriter::Write(std::string_view data) {
  base::MutexLock lock(mutex_);
  if (data.empty() || !emit_ || truncated_) return;
  size_t room = limit_ > forwarded_ ? limit_ - forwarded_ : 0;
  size_t n = std::min(data.size(), room);
  if (n > 0) {
    emit_(data.substr(0, n));
    forwarded_ += n;
  }
  if (n < data.size()) {
    truncated_ = true;
    if (!marker_.empty()) emit_(marker_);
  }
}

OutputCollector::OutputCollector(std::function<void(std::string_view)> progress)
    : combined_(kOutputLimit, kOutputTailLimit, kTruncatedMarker), tail_(kResultTailLimit) {
  if (progress) {
    progress_ = std::make_unique<ProgressWriter>(std::move(progress), kProgressLimit,
                                                 std::string(kProgressMarker));
  }
}

void OutputCollector::Write(std::string_view data) {
  {
    base::MutexLock lock(mutex_);
    combined_.Write(data);
    tail_.Append(data);
  }
  if (progress_) progress_->Write(data);
}

std::string OutputCollector::Output() const {
  base::MutexLock lock(mutex_);
  return combined_.String();
}

std::string OutputCollector::Tail() const {
  base::MutexLock lock(mutex_);
  return tail_.String();
}

}  // namespace quillmar::shellrun::detail
