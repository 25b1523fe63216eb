#include "jobs/job_table.h"

#include "base/mutex.h"
#include "base/text.h"

namespace quillmar::jobs {
namespace {

std::string_view SessionOfKey(std::string_view key) { return key.substr(0, key.find('\0')); }

}  // namespace

void JobTable::Add(std::string_view session, std::shared_ptr<Job> job) {
  const std::string key = JobKey(session, job->ID);
  jobs_[key] = std::move(job);
  order_.push_back(key);
}

bool JobTable::AddIfAbsent(std::string_view session, std::shared_ptr<Job> job) {
  const std::string key = JobKey(session, job->ID);
  if (jobs_.contains(key)) return false;
  jobs_[key] = std::move(job);
  order_.push_back(key);
  return true;
}

std::shared_ptr<Job> JobTable::Find(std::string_view session_in, std::string_view id_in) const {
  const std::string_view session = base::TrimSpace(session_in);
  const std::string_view id = base::TrimSpace(id_in);
  if (!session.empty()) {
    auto it = jobs_.find(JobKey(session, id));
    return it != jobs_.end() ? it->second : nullptr;
  }
  for (const std::string& key : order_) {
    auto it = jobs_.find(key);
    if (it != jobs_.end() && it->second->ID == id) return it->second;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Job>> JobTable::OfSession(std::string_view session_in) const {
  const std::string_view session = base::TrimSpace(session_in);
  std::vector<std::shared_ptr<Job>> out;
  for (const std::string& key : order_) {
    auto it = jobs_.find(key);
    if (it == jobs_.end()) continue;
    if (!session.empty() && SessionOfKey(key) != session) continue;
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::shared_ptr<Job>> JobTable::KeyedTo(std::string_view session) const {
  std::vector<std::shared_ptr<Job>> out;
  for (const auto& [key, job] : jobs_) {
    if (SessionOfKey(key) == session) out.push_back(job);
  }
  return out;
}

bool JobTable::HasUnscoped() const {
  for (const auto& [key, job] : jobs_) {
    if (key.front() == '\0') return true;
  }
  return false;
}

void JobTable::AdoptUnscoped(const std::string& session) {
  for (std::string& key : order_) {
    if (key.front() != '\0') continue;
    auto it = jobs_.find(key);
    if (it == jobs_.end()) continue;
    std::shared_ptr<Job> job = it->second;
    const std::string new_key = JobKey(session, job->ID);
    base::MutexLock job_lock(job->mu_);
    if (jobs_.contains(new_key)) {
      job->NoteArtifactErrLocked("migration: job id collision while adopting temporary session");
      continue;
    }
    jobs_.erase(it);
    jobs_[new_key] = job;
    job->session_id_ = session;
    key = new_key;
  }
}

void JobTable::EraseSession(std::string_view session) {
  std::erase_if(jobs_, [&](const auto& entry) { return SessionOfKey(entry.first) == session; });
  std::erase_if(order_, [&](const std::string& key) { return !jobs_.contains(key); });
}

int64_t JobTable::Reserved(const std::string& key) const {
  auto it = reservations_.find(key);
  return it != reservations_.end() ? it->second : 0;
}

void JobTable::Unreserve(const std::string& key) {
  auto it = reservations_.find(key);
  if (it == reservations_.end()) return;
  if (--it->second <= 0) reservations_.erase(it);
}

}  // namespace quillmar::jobs
