#include "jobs/owner_registry.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "base/text.h"

namespace quillmar::jobs {
namespace {

struct Registry {
  std::shared_mutex Mu;  // guards owners
  std::set<std::string, std::less<>> Owners;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: tasks may outlive main
  return *registry;
}

}  // namespace

void RegisterManagerOwner(std::string_view owner_id) {
  if (base::TrimSpace(owner_id).empty()) return;
  Registry& r = TheRegistry();
  std::unique_lock lock(r.Mu);
  r.Owners.emplace(owner_id);
}

void ReleaseManagerOwner(std::string_view owner_id) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.Mu);
  auto it = r.Owners.find(owner_id);
  if (it != r.Owners.end()) r.Owners.erase(it);
}

bool ManagerOwnerIsLive(std::string_view owner_id) {
  if (base::TrimSpace(owner_id).empty()) return false;
  Registry& r = TheRegistry();
  std::shared_lock lock(r.Mu);
  return r.Owners.contains(owner_id);
}

}  // namespace quillmar::jobs
