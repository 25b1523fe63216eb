#include "sessiontemp/manager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <vector>

#include "base/log.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace quillmar::sessiontemp {
namespace {

std::atomic<uint64_t> next_generation_id{1};

const base::ContextKey<std::shared_ptr<Manager>> kCtxKey;

// "session temporary directory unavailable: <step><cause>", matching both
// ErrUnavailable and the cause.
class UnavailableError : public base::ErrorBase {
 public:
  UnavailableError(std::string step, base::Error cause)
      : step_(std::move(step)), members_{kErrUnavailable, std::move(cause)} {}
  std::string Message() const override {
    return members_[0].Message() + ": " + step_ + members_[1].Message();
  }
  std::span<const base::Error> Unwrap() const override { return members_; }

 private:
  std::string step_;
  std::vector<base::Error> members_;
};

// Opens the directory without following a link, checks that it is ours,
// and takes its owner lock, so the lock file is created where we think.
base::Result<std::unique_ptr<detail::OwnerLock>> LockOwnDirectory(const std::string& dir) {
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.Valid()) return base::Fail(base::OsErrorFrom("open", dir));
  struct stat st {};
  if (::fstat(dir_fd.Get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", dir));
  if (st.st_uid != ::geteuid()) return base::Failf("{} is not owned by this user", dir);
  return detail::AcquireOwnerLock(dir_fd.Get());
}

base::Error Unavailable(std::string step, base::Error cause) {
  return base::Make<UnavailableError>(std::move(step), std::move(cause));
}

}  // namespace

const base::Error kErrUnavailable = base::New("session temporary directory unavailable");

Lease::Lease(std::shared_ptr<Manager> manager, std::shared_ptr<detail::Generation> gen,
             std::string dir)
    : manager_(std::move(manager)), gen_(std::move(gen)), dir_(std::move(dir)) {}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (released_.exchange(true)) return;
  if (!manager_ || !gen_) return;
  manager_->ReleaseLease(gen_);
}

std::shared_ptr<Manager> Manager::New() { return New(Options{}); }

std::shared_ptr<Manager> Manager::New(Options options) {
  auto manager = std::shared_ptr<Manager>(new Manager(std::move(options)));
  const base::Clock& clock =
      manager->options_.Clock ? *manager->options_.Clock : base::SystemClock();
  detail::CleanupStaleOnce(manager->TempRoot(), clock);
  return manager;
}

Manager::Manager(Options options) : options_(std::move(options)) {}

Manager::~Manager() {
  base::MutexLock lock(mutex_);
  // Leases hold the manager, so none is left: a remaining generation goes.
  if (gen_) DeleteGenerationLocked(*gen_);
}

std::string Manager::TempRoot() const {
  return options_.Root.empty() ? detail::SystemTempDir() : options_.Root;
}

void Manager::Retain() {
  base::MutexLock lock(mutex_);
  if (!sealed_) ++owners_;
}

void Manager::Release() {
  base::MutexLock lock(mutex_);
  if (owners_ > 0) --owners_;
  if (owners_ == 0) {
    sealed_ = true;
    RetireLocked();
  }
}

bool Manager::Sealed() const {
  base::MutexLock lock(mutex_);
  return sealed_;
}

int Manager::Owners() const {
  base::MutexLock lock(mutex_);
  return owners_;
}

std::string Manager::Dir() const {
  base::MutexLock lock(mutex_);
  return gen_ ? gen_->Dir : std::string();
}

void Manager::Rotate() {
  base::MutexLock lock(mutex_);
  if (!sealed_) RetireLocked();
}

base::Result<std::unique_ptr<Lease>> Manager::AcquireFrom(const std::shared_ptr<Manager>& manager) {
  if (!manager) return base::Fail(Unavailable("", base::New("manager is nil")));
  return manager->Acquire();
}

base::Result<std::unique_ptr<Lease>> Manager::Acquire() {
  base::MutexLock lock(mutex_);
  if (sealed_ || owners_ == 0) {
    return base::Fail(Unavailable("", base::New("manager closed")));
  }
  if (!gen_) {
    base::Result<std::shared_ptr<detail::Generation>> created = CreateGenerationLocked();
    if (!created) return base::Fail(created.error());
    gen_ = *created;
  }
  ++gen_->Leases;
  return std::make_unique<Lease>(shared_from_this(), gen_, gen_->Dir);
}

base::Result<std::shared_ptr<detail::Generation>> Manager::CreateGenerationLocked() {
  std::string root = TempRoot();
  base::Result<std::string> made =
      options_.MkDir ? options_.MkDir(root) : detail::DefaultMkDir(root);
  if (!made) return base::Fail(Unavailable("", made.error()));
  const std::string dir = *made;
  auto remove_made = [&] {
    if (base::Result<void> removed = detail::SafeRemoveDir(dir, root); !removed) {
      base::LogWarn("sessiontemp: remove generation", {{"dir", dir}, base::ErrAttr(removed.error())});
    }
  };
  if (::chmod(dir.c_str(), 0700) != 0) {
    base::Error err = base::OsErrorFrom("chmod", dir);
    remove_made();
    return base::Fail(Unavailable("chmod: ", err));
  }
  base::Result<std::unique_ptr<detail::OwnerLock>> lock = LockOwnDirectory(dir);
  if (!lock) {
    remove_made();
    return base::Fail(Unavailable("owner lock: ", lock.error()));
  }
  auto gen = std::make_shared<detail::Generation>();
  gen->Id = next_generation_id.fetch_add(1);
  gen->Dir = dir;
  gen->ReleaseOwner = std::move(*lock);
  return gen;
}

void Manager::RetireLocked() {
  std::shared_ptr<detail::Generation> gen = std::move(gen_);
  gen_.reset();
  if (gen && gen->Leases == 0) DeleteGenerationLocked(*gen);
}

void Manager::DeleteGenerationLocked(detail::Generation& gen) {
  gen.ReleaseOwner.reset();  // the lock goes before the directory
  if (gen.Dir.empty()) return;
  if (base::Result<void> removed = detail::SafeRemoveDir(gen.Dir, TempRoot()); !removed) {
    base::LogWarn("sessiontemp: remove generation",
                  {{"dir", gen.Dir}, base::ErrAttr(removed.error())});
  }
  gen.Dir.clear();
}

void Manager::ReleaseLease(const std::shared_ptr<detail::Generation>& gen) {
  base::MutexLock lock(mutex_);
  if (gen->Leases > 0) --gen->Leases;
  if (gen->Leases == 0 && gen != gen_) DeleteGenerationLocked(*gen);
}

base::Context WithManager(const base::Context& ctx, std::shared_ptr<Manager> manager) {
  if (!manager) return ctx;
  return base::WithValue(ctx, kCtxKey, std::move(manager));
}

std::shared_ptr<Manager> FromContext(const base::Context& ctx) {
  const std::shared_ptr<Manager>* found = ctx.Value(kCtxKey);
  return found ? *found : nullptr;
}

}  // namespace quillmar::sessiontemp
