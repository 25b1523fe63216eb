// Helpers of the job tests: a sink that keeps the notices, job functions
// that write, block or fail on cue, and a latch the tests release.
#pragma once

#include <string>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "event/sink.h"
#include "jobs/records.h"

namespace quillmar::jobs::testing {

class NoticeSink : public event::Sink {
 public:
  void Emit(const event::Event& e) override {
    base::MutexLock lock(mu_);
    events_.push_back(e);
  }
  std::vector<event::Event> Events() const {
    base::MutexLock lock(mu_);
    return events_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const event::Event& e : Events()) out.push_back(e.Text);
    return out;
  }

 private:
  mutable base::Mutex mu_;  // guards events_
  std::vector<event::Event> events_ GUARDED_BY(mu_);
};

// Blocks until Open; never blocks after.
class Latch {
 public:
  void Open() {
    {
      base::MutexLock lock(mu_);
      open_ = true;
    }
    cv_.NotifyAll();
  }
  void Wait() {
    base::MutexLock lock(mu_);
    while (!open_) cv_.Wait(mu_);
  }

 private:
  base::Mutex mu_;  // guards open_
  base::CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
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
