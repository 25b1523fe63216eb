#include "jobs/owner_registry.h"

#include <set>
#include <string>

#include "base/mutex.h"
#include "base/shared_mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace quillmar::jobs {
namespace {

struct Registry {
  base::SharedMutex Mu;  // guards owners
  std::set<std::string, std::less<>> Owners GUARDED_BY(Mu);
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: tasks may outlive main
  return *registry;
}

}  // namespace

void RegisterManagerOwner(std::string_view owner_id) {
  if (base::TrimSpace(owner_id).empty()) return;
  Registry& r = TheRegistry();
  base::WriterMutexLock lock(r.Mu);
  r.Owners.emplace(owner_id);
}

void ReleaseManagerOwner(std::string_view owner_id) {
  Registry& r = TheRegistry();
  base::WriterMutexLock lock(r.Mu);
  auto it = r.Owners.find(owner_id);
  if (it != r.Owners.end()) r.Owners.erase(it);
}

bool ManagerOwnerIsLive(std::string_view owner_id) {
  if (base::TrimSpace(owner_id).empty()) return false;
  Registry& r = TheRegistry();
  base::ReaderMutexLock lock(r.Mu);
  return r.Owners.contains(owner_id);
}

}  // namespace quillmar::jobs
