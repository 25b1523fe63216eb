#include "base/text.h"
#include "jobs/context_keys.h"
#include "jobs/manager.h"

namespace quillmar::jobs {

base::Context WithManager(const base::Context& ctx, const std::shared_ptr<Manager>& manager) {
  return base::WithValue(ctx, kManagerKey, std::weak_ptr<Manager>(manager));
}

base::Context WithoutManager(const base::Context& ctx) {
  return base::WithValue(ctx, kManagerKey, std::weak_ptr<Manager>());
}

std::shared_ptr<Manager> FromContext(const base::Context& ctx) {
  const std::weak_ptr<Manager>* stored = ctx.Value(kManagerKey);
  return stored != nullptr ? stored->lock() : nullptr;
}

base::Context WithSession(const base::Context& ctx, std::string_view session) {
  return base::WithValue(ctx, kSessionKey, std::string(base::TrimSpace(session)));
}

std::string SessionFromContext(const base::Context& ctx) {
  const std::string* stored = ctx.Value(kSessionKey);
  return stored != nullptr ? std::string(base::TrimSpace(*stored)) : std::string();
}

}  // namespace quillmar::jobs
