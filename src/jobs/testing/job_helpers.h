// Helpers of the job tests: a sink that keeps the notices, job functions
// that write, block or fail on cue, and a latch the tests release.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "event/sink.h"
#include "jobs/records.h"

namespace quillmar::jobs::testing {

class NoticeSink : public event::Sink {
 public:
  void Emit(const event::Event& e) override {
    std::lock_guard lock(mu_);
    events_.push_back(e);
  }
  std::vector<event::Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const event::Event& e : Events()) out.push_back(e.Text);
    return out;
  }

 private:
  mutable std::mutex mu_;  // guards events_
  std::vector<event::Event> events_;
};

// Blocks until Open; never blocks after.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// Writes text and returns output and err.
inline JobFunc Returning(std::string written, std::string output, base::Error err = {}) {
  return [=](const base::Context&, const std::shared_ptr<proc::Writer>& out) {
    if (!written.empty()) out->Write(written);
    return JobOutcome{output, err};
  };
}

// Writes text, then waits for its context to end.
inline JobFunc UntilCancelled(std::string written = "") {
  return [=](const base::Context& ctx, const std::shared_ptr<proc::Writer>& out) {
    if (!written.empty()) out->Write(written);
    ctx.Wait();
    return JobOutcome{};
  };
}

}  // namespace quillmar::jobs::testing
