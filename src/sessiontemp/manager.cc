#include "sessiontemp/manager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <vector>

#include "base/log.h"
#include "base/path.h"

namespace quillmar::sessiontemp {
namespace {

std::atomic<uint64_t> nextGenerationId{1};

const base::ContextKey<std::shared_ptr<Manager>> ctxKey;

class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// "session temporary directory unavailable: <step><cause>", matching both
// ErrUnavailable and the cause.
class UnavailableError : public base::ErrorBase {
 public:
  UnavailableError(std::string step, base::Error cause)
      : step_(std::move(step)), members_{ErrUnavailable, std::move(cause)} {}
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
base::Result<std::unique_ptr<detail::OwnerLock>> lockOwnDirectory(const std::string& dir) {
  DirFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirFd.get() < 0) return base::Fail(base::OsErrorFrom("open", dir));
  struct stat st {};
  if (::fstat(dirFd.get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", dir));
  if (st.st_uid != ::geteuid()) return base::Failf("{} is not owned by this user", dir);
  return detail::acquireOwnerLock(dirFd.get());
}

base::Error unavailable(std::string step, base::Error cause) {
  return base::Make<UnavailableError>(std::move(step), std::move(cause));
}


}  // namespace

const base::Error ErrUnavailable = base::New("session temporary directory unavailable");

Lease::Lease(std::shared_ptr<Manager> manager, std::shared_ptr<detail::generation> gen,
             std::string dir)
    : manager_(std::move(manager)), gen_(std::move(gen)), dir_(std::move(dir)) {}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (released_.exchange(true)) return;
  if (!manager_ || !gen_) return;
  manager_->releaseLease(gen_);
}

std::shared_ptr<Manager> Manager::New() { return New(Options{}); }

std::shared_ptr<Manager> Manager::New(Options options) {
  auto manager = std::shared_ptr<Manager>(new Manager(std::move(options)));
  const base::Clock& clock = manager->options_.clock ? *manager->options_.clock : base::SystemClock();
  detail::cleanupStaleOnce(manager->tempRoot(), clock);
  return manager;
}

Manager::Manager(Options options) : options_(std::move(options)) {}

Manager::~Manager() {
  std::lock_guard lock(mutex_);
  // Leases hold the manager, so none is left: a remaining generation goes.
  if (gen_) deleteGenerationLocked(*gen_);
}

std::string Manager::tempRoot() const {
  return options_.root.empty() ? detail::systemTempDir() : options_.root;
}

void Manager::Retain() {
  std::lock_guard lock(mutex_);
  if (!sealed_) ++owners_;
}

void Manager::Release() {
  std::lock_guard lock(mutex_);
  if (owners_ > 0) --owners_;
  if (owners_ == 0) {
    sealed_ = true;
    retireLocked();
  }
}

bool Manager::Sealed() const {
  std::lock_guard lock(mutex_);
  return sealed_;
}

int Manager::Owners() const {
  std::lock_guard lock(mutex_);
  return owners_;
}

std::string Manager::Dir() const {
  std::lock_guard lock(mutex_);
  return gen_ ? gen_->dir : std::string();
}

void Manager::Rotate() {
  std::lock_guard lock(mutex_);
  if (!sealed_) retireLocked();
}

base::Result<std::unique_ptr<Lease>> Manager::AcquireFrom(const std::shared_ptr<Manager>& manager) {
  if (!manager) return base::Fail(unavailable("", base::New("manager is nil")));
  return manager->Acquire();
}

base::Result<std::unique_ptr<Lease>> Manager::Acquire() {
  std::lock_guard lock(mutex_);
  if (sealed_ || owners_ == 0) {
    return base::Fail(unavailable("", base::New("manager closed")));
  }
  if (!gen_) {
    base::Result<std::shared_ptr<detail::generation>> created = createGenerationLocked();
    if (!created) return base::Fail(created.error());
    gen_ = *created;
  }
  ++gen_->leases;
  return std::make_unique<Lease>(shared_from_this(), gen_, gen_->dir);
}

base::Result<std::shared_ptr<detail::generation>> Manager::createGenerationLocked() {
  std::string root = tempRoot();
  base::Result<std::string> made = options_.mkDir ? options_.mkDir(root) : detail::defaultMkDir(root);
  if (!made) return base::Fail(unavailable("", made.error()));
  const std::string dir = *made;
  auto removeMade = [&] {
    if (base::Result<void> removed = detail::safeRemoveDir(dir, root); !removed) {
      base::LogWarn("sessiontemp: remove generation", {{"dir", dir}, base::ErrAttr(removed.error())});
    }
  };
  if (::chmod(dir.c_str(), 0700) != 0) {
    base::Error err = base::OsErrorFrom("chmod", dir);
    removeMade();
    return base::Fail(unavailable("chmod: ", err));
  }
  base::Result<std::unique_ptr<detail::OwnerLock>> lock = lockOwnDirectory(dir);
  if (!lock) {
    removeMade();
    return base::Fail(unavailable("owner lock: ", lock.error()));
  }
  auto gen = std::make_shared<detail::generation>();
  gen->id = nextGenerationId.fetch_add(1);
  gen->dir = dir;
  gen->releaseOwner = std::move(*lock);
  return gen;
}

void Manager::retireLocked() {
  std::shared_ptr<detail::generation> gen = std::move(gen_);
  gen_.reset();
  if (gen && gen->leases == 0) deleteGenerationLocked(*gen);
}

void Manager::deleteGenerationLocked(detail::generation& gen) {
  gen.releaseOwner.reset();  // the lock goes before the directory
  if (gen.dir.empty()) return;
  if (base::Result<void> removed = detail::safeRemoveDir(gen.dir, tempRoot()); !removed) {
    base::LogWarn("sessiontemp: remove generation",
                  {{"dir", gen.dir}, base::ErrAttr(removed.error())});
  }
  gen.dir.clear();
}

void Manager::releaseLease(const std::shared_ptr<detail::generation>& gen) {
  std::lock_guard lock(mutex_);
  if (gen->leases > 0) --gen->leases;
  if (gen->leases == 0 && gen != gen_) deleteGenerationLocked(*gen);
}

base::Context WithManager(const base::Context& ctx, std::shared_ptr<Manager> manager) {
  if (!manager) return ctx;
  return base::WithValue(ctx, ctxKey, std::move(manager));
}

std::shared_ptr<Manager> FromContext(const base::Context& ctx) {
  const std::shared_ptr<Manager>* found = ctx.Value(ctxKey);
  return found ? *found : nullptr;
}

}  // namespace quillmar::sessiontemp
