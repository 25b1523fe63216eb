// A private temporary directory per session, under the system temporary
// directory. Tool calls hold it through leases while they run; Rotate
// retires it when the conversation changes (the next Acquire makes a fresh
// one); a retired directory is deleted as soon as no lease holds it. Every
// owner (the session controller, each runtime sharing the manager) retains
// the manager; when the last one releases it, it is sealed for good.
// Directories of crashed or ended processes are removed on start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "sessiontemp/owner_lock.h"

namespace quillmar::sessiontemp {

// Every Acquire failure wraps this: "session temporary directory unavailable".
extern const base::Error kErrUnavailable;

inline constexpr std::string_view kDirPrefix = "quillmar-session-tmp-";

class Manager;

namespace detail {
struct Generation {
  uint64_t Id = 0;
  std::string Dir;  // emptied after deletion
  int Leases = 0;
  std::unique_ptr<OwnerLock> ReleaseOwner;
};
}  // namespace detail

// One tool call's hold on the current directory. Released once, by Release
// or at the latest by the destructor.
class Lease {
 public:
  Lease(std::shared_ptr<Manager> manager, std::shared_ptr<detail::Generation> gen, std::string dir);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  const std::string& Dir() const { return dir_; }
  void Release();

 private:
  std::shared_ptr<Manager> manager_;
  std::shared_ptr<detail::Generation> gen_;
  std::string dir_;
  std::atomic<bool> released_{false};
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  struct Options {
    std::string Root;                    // empty: the system temporary directory
    const base::Clock* Clock = nullptr;  // none: the system clock
    // Makes a new uniquely named directory in root; none: the default.
    std::function<base::Result<std::string>(const std::string& root)> MkDir;
  };

  // Removes stale directories of the temporary root first (once per root
  // and process).
  static std::shared_ptr<Manager> New();
  static std::shared_ptr<Manager> New(Options options);
  ~Manager();

  void Retain();
  void Release();
  bool Sealed() const;
  int Owners() const;
  // The current directory, "" without one.
  std::string Dir() const;
  void Rotate();
  [[nodiscard]] base::Result<std::unique_ptr<Lease>> Acquire();
  // Acquire on a manager that may be absent ("manager is nil").
  [[nodiscard]] static base::Result<std::unique_ptr<Lease>> AcquireFrom(
      const std::shared_ptr<Manager>& manager);

  std::string TempRoot() const;

 private:
  friend class Lease;
  explicit Manager(Options options);

  base::Result<std::shared_ptr<detail::Generation>> CreateGenerationLocked() REQUIRES(mutex_);
  void RetireLocked() REQUIRES(mutex_);
  void DeleteGenerationLocked(detail::Generation& gen) REQUIRES(mutex_);
  void ReleaseLease(const std::shared_ptr<detail::Generation>& gen);

  const Options options_;
  mutable base::Mutex
      mutex_;  // guards everything below; held while directories are made and removed
  int owners_ GUARDED_BY(mutex_) = 0;
  bool sealed_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<detail::Generation> gen_ GUARDED_BY(mutex_);
};

base::Context WithManager(const base::Context& ctx, std::shared_ptr<Manager> manager);
std::shared_ptr<Manager> FromContext(const base::Context& ctx);

namespace detail {
// The system temporary directory: $TMPDIR, else /tmp.
std::string SystemTempDir();
base::Result<std::string> DefaultMkDir(const std::string& root);
// Removes path, a prefixed entry directly inside root, without following
// any symbolic link: a link is removed itself, a directory with its tree.
[[nodiscard]] base::Result<void> SafeRemoveDir(const std::string& path, const std::string& root);
std::string CanonicalTempRoot(const std::string& path);
void CleanupStale(const std::string& root, const base::Clock& clock);
void CleanupStaleOnce(const std::string& root, const base::Clock& clock);
}  // namespace detail

}  // namespace quillmar::sessiontemp
