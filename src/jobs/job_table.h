// The job manager's table of jobs: every job under its (session, id) key in
// start or load order, the job number shared by all kinds, and the start
// slots reserved per (session, kind). The table is not synchronised: the
// Manager's mutex guards it, and a job's own mutex is taken after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"

namespace quillmar::jobs {

class JobTable {
 public:
  // The next job number.
  int64_t NextSeq() { return ++seq_; }
  // Raises the job number to at least seq (jobs taken in from disk).
  void RaiseSeq(int64_t seq) {
    if (seq_ < seq) seq_ = seq;
  }

  // Adds the job under the (trimmed) session; the key is new.
  void Add(std::string_view session, std::shared_ptr<Job> job);
  // Adds the job unless its key is taken; false when it was.
  bool AddIfAbsent(std::string_view session, std::shared_ptr<Job> job);

  // The session's job with the id; with a blank session, the first job of
  // any session with the id.
  std::shared_ptr<Job> Find(std::string_view session, std::string_view id) const;
  // The session's jobs (every job when blank) in start or load order.
  std::vector<std::shared_ptr<Job>> OfSession(std::string_view session) const;
  // The jobs whose key holds exactly this session (blank: the unscoped jobs).
  std::vector<std::shared_ptr<Job>> KeyedTo(std::string_view session) const;
  bool HasUnscoped() const;

  // Moves every unscoped job into the session; a job whose id the session
  // already holds stays unscoped with an artifact problem noted.
  void AdoptUnscoped(const std::string& session);
  // Forgets every job of the session.
  void EraseSession(std::string_view session);

  // Start slots held for the (session, kind) key beyond its running jobs.
  int64_t Reserved(const std::string& key) const;
  void Reserve(const std::string& key) { ++reservations_[key]; }
  void Unreserve(const std::string& key);

 private:
  int64_t seq_ = 0;  // the last job number handed out, shared by all kinds
  std::map<std::string, std::shared_ptr<Job>> jobs_;  // by job key
  std::vector<std::string> order_;                    // job keys in start or load order
  std::map<std::string, int64_t> reservations_;       // by (session, kind) key
};

}  // namespace quillmar::jobs
