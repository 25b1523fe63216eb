// Workspace write leases: keep two agents from writing to one workspace at
// the same time, whether they run in one process (sessions of the desktop
// or web server) or in several. Reading is never restricted; tools that
// write take a lease for the whole workspace (HoldWrite) or, when they can
// name their files, for just those files (HoldWriteForPaths), so that other
// agents may write other files of the workspace meanwhile.
//
// Each session runtime owns one Owner, shared by its agent and sub-agents.
// The Owner grants in-process holds, counted by reference; behind each hold
// stand open-file-description locks on files in a per-user lease folder, so
// a lease exists only while it is held and dies with its process. Lock
// files are named by hashes of identities and are never deleted.
//
// Holds of one Owner never wait for one another when the request comes from
// the same thread that already uses a hold (a tool that writes and, inside
// that call, asks again): a request that an existing hold covers reuses it;
// a path request whose extra locks are free is granted at once; otherwise
// the nested request fails with kErrNestedHold instead of waiting for its
// own caller. Requests from other threads of the Owner wait, as requests of
// other Owners and processes do.
//
// Lock order, in every process: identity locks of folders (shallower first,
// then in byte order), then "tree" stripes, then "path" stripes, each
// ascending. The Owner's mutex is never held while a file lock is taken or
// released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "filelock/file_lock.h"

namespace quillmar::workspacelease {

// Scopes of holds and requests.
inline constexpr std::string_view kScopeWorkspace = "workspace";
inline constexpr std::string_view kScopeFile = "file";
inline constexpr std::string_view kScopeFiles = "files";

// A request nested inside a hold of the same thread could only be granted
// by waiting for that hold: "nested workspace write lease would wait for its
// own holder". Match with base::Is.
extern const base::Error kErrNestedHold;

// Called (without arguments) when an acquisition first finds a lock held
// elsewhere and has to wait; at most once per acquisition.
using WaitNotice = std::function<void()>;

class Owner;

// One use of a hold. Release() (or the destructor) gives it back; only the
// first call acts, from any thread. An empty Hold releases nothing.
class Hold {
 public:
  Hold() = default;
  ~Hold() { Release(); }
  Hold(Hold&& other) noexcept { *this = std::move(other); }
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  void Release();

 private:
  friend class Owner;
  Hold(std::weak_ptr<Owner> owner, uint64_t hold_id, uint64_t ref_id)
      : owner_(std::move(owner)), hold_id_(hold_id), ref_id_(ref_id) {}

  std::weak_ptr<Owner> owner_;
  uint64_t hold_id_ = 0;
  uint64_t ref_id_ = 0;
};

// The read-out for status displays.
struct LeaseState {
  bool Acquired = false;  // at least one hold exists (inactive ones count)
  bool Waiting = false;   // the acquisition in progress found a lock busy
  // What is held, or while waiting what the acquisition is for.
  std::string Scope;
  std::string Label;
  std::string HeldScope;
  std::string HeldLabel;
  std::vector<std::string> HeldKeys;
  std::vector<std::string> WaitingKeys;  // empty unless waiting
};

class Owner : public std::enable_shared_from_this<Owner> {
 public:
  // How long inactive holds keep their locks while a background job runs.
  static constexpr base::Duration kGraceAfter = std::chrono::seconds(30);

  // An Owner for the workspace at root, with its lock files in lease_dir
  // (created 0700). Fails with "workspace root is empty", "resolve workspace
  // root: ...", "canonicalize workspace root: ...", "workspace lease
  // directory is unavailable" or "create workspace lease directory: ...".
  [[nodiscard]] static base::Result<std::shared_ptr<Owner>> New(
      std::string_view root, std::string_view lease_dir, WaitNotice on_wait = {},
      const base::Clock& clock = base::SystemClock());

  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Holds the whole workspace; waits as long as ctx allows for other
  // writers. A busy lock is never an error. Fails with the context's error
  // when it ends during an in-process wait, "acquire workspace write lease:
  // ..." around a file-lock failure (the context's end included), or
  // kErrNestedHold. A failed request leaves nothing held.
  [[nodiscard]] base::Result<Hold> HoldWrite(const base::Context& ctx);

  // Holds single files. A blank path, a path outside the workspace or an
  // empty list costs a whole-workspace hold instead, never an error.
  [[nodiscard]] base::Result<Hold> HoldWriteForPaths(const base::Context& ctx,
                                                     const std::vector<std::string>& paths);
  [[nodiscard]] base::Result<Hold> HoldWriteForPath(const base::Context& ctx,
                                                    std::string_view path);

  // HoldWrite and HoldWriteForPath whose hold goes onto a stack of this
  // Owner, released newest first by ReleaseWrite (or dropped by EndRun).
  [[nodiscard]] base::Result<void> AcquireWrite(const base::Context& ctx);
  [[nodiscard]] base::Result<void> AcquireWriteForPath(const base::Context& ctx,
                                                       std::string_view path);
  void ReleaseWrite();

  // Runs of the agent and its sub-agents. The end of the last run drops
  // every hold, those whose users never released them included; a later
  // release of such a use does nothing.
  void BeginRun();
  void EndRun();

  // Keeps the locks of the current holds, once inactive, until done is
  // closed or for kGraceAfter after they became inactive, whichever comes
  // first. Nothing when no hold exists.
  void RetainUntil(const base::Channel<bool>& done);

  LeaseState State() const;
  // The distinct keys of all holds, sorted.
  std::vector<std::string> HeldKeys() const;
  // The workspace's identity key.
  const std::string& Identity() const { return identity_; }

  // For tests: the lock files this Owner holds now, and whether an
  // acquisition is in progress.
  std::vector<std::string> LockFilesForTest() const;
  bool AcquiringForTest() const;

 private:
  friend class Hold;
  struct Request;
  struct SystemHold;
  struct CountedLock;
  using ReleaseFunc = std::function<void()>;

  Owner(std::string lock_dir, std::string identity, WaitNotice on_wait, const base::Clock& clock);

  base::Result<Hold> Acquire(const base::Context& ctx, const Request& request);
  // A request of a thread that uses a hold, while waiting could mean
  // waiting for itself: granted only with locks that are free now. Lets
  // mu_ go while it takes them.
  base::Result<Hold> AcquireNestedLocked(const Request& request) REQUIRES(mu_);
  base::Result<Request> PathRequest(const std::vector<std::string>& paths) const;
  Request WorkspaceRequest() const;

  // File locks, taken with mu_ unlocked.
  base::Result<std::vector<ReleaseFunc>> TakeLocks(const base::Context& ctx, const Request& request,
                                                   bool wait);
  base::Result<ReleaseFunc> TakeCounted(const base::Context& ctx, const std::string& path,
                                        filelock::Mode mode, bool queued, bool wait,
                                        bool& notified);
  base::Result<filelock::Lock> TakeWaiting(const base::Context& ctx, const std::string& path,
                                           filelock::Mode mode, bool& notified);
  void ReleaseCounted(const std::string& path, uint64_t id);
  void ReleaseRef(uint64_t hold_id, uint64_t ref_id);

  // The rest need mu_.
  std::optional<uint64_t> ReusableLocked(const Request& request) const REQUIRES(mu_);
  std::vector<uint64_t> BlockersLocked(const Request& request) const REQUIRES(mu_);
  bool ThreadUsesLocked(const std::vector<uint64_t>& holds) const REQUIRES(mu_);
  Hold AddRefLocked(uint64_t hold_id) REQUIRES(mu_);
  uint64_t AddHoldLocked(const Request& request, std::vector<ReleaseFunc> releases) REQUIRES(mu_);
  std::vector<uint64_t> AllHoldsLocked() const REQUIRES(mu_);
  void BeginAcquisitionLocked(const Request& request) REQUIRES(mu_);
  void FinishAcquisitionLocked() REQUIRES(mu_);
  void FireChangedLocked() REQUIRES(mu_);
  std::vector<ReleaseFunc> CollectInactiveLocked() REQUIRES(mu_);
  std::vector<ReleaseFunc> TakeInactiveLocked() REQUIRES(mu_);
  void ArmGraceLocked() REQUIRES(mu_);
  void CancelGraceLocked() REQUIRES(mu_);
  void OnGrace(uint64_t generation, uint64_t epoch);
  void OnBackgroundDone();
  std::pair<std::string, std::string> HoldScopeLocked() const REQUIRES(mu_);
  std::vector<std::string> HeldKeysLocked() const REQUIRES(mu_);

  static void RunReleases(std::vector<ReleaseFunc> releases);

  const std::string lock_dir_;
  const std::string identity_;
  const WaitNotice on_wait_;
  const base::Clock& clock_;

  mutable base::Mutex mu_;  // guards everything below
  int active_runs_ GUARDED_BY(mu_) = 0;
  int background_ GUARDED_BY(mu_) = 0;
  // The acquisition in progress; at most one per Owner.
  bool acquiring_ GUARDED_BY(mu_) = false;
  bool waiting_ GUARDED_BY(mu_) = false;
  std::string target_scope_ GUARDED_BY(mu_);
  std::string target_label_ GUARDED_BY(mu_);
  std::vector<std::string> target_keys_ GUARDED_BY(mu_);
  base::Channel<bool> acquire_done_ GUARDED_BY(mu_);  // closed when the acquisition ends
  base::Channel<bool> changed_ GUARDED_BY(mu_);       // closed and replaced on every change
  std::map<uint64_t, std::unique_ptr<SystemHold>> holds_ GUARDED_BY(mu_);
  uint64_t next_hold_id_ GUARDED_BY(mu_) = 0;
  uint64_t next_ref_id_ GUARDED_BY(mu_) = 0;
  // File locks this Owner holds, by path, counted: every hold that needs a
  // lock the Owner already has shares it.
  std::map<std::string, std::unique_ptr<CountedLock>> locks_ GUARDED_BY(mu_);
  uint64_t next_lock_id_ GUARDED_BY(mu_) = 0;
  std::vector<Hold> legacy_ GUARDED_BY(mu_);
  uint64_t epoch_ GUARDED_BY(mu_) = 0;  // raised by every new hold
  std::unique_ptr<base::ClockTimer> grace_timer_ GUARDED_BY(mu_);
  uint64_t grace_generation_ GUARDED_BY(mu_) = 0;  // names the armed timer

  // Waits for background jobs; last, so that it is joined first.
  base::ThreadSet retainers_;
};

}  // namespace quillmar::workspacelease
