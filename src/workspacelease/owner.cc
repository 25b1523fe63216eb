#include "workspacelease/owner.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "workspacelease/lease_paths.h"

namespace quillmar::workspacelease {

const base::Error kErrNestedHold =
    base::New("nested workspace write lease would wait for its own holder");

namespace {

using base::Fail;
using base::Result;

// Waits until ch is closed or ctx ends; false when ctx ended first.
bool WaitClosed(const base::Context& ctx, const base::Channel<bool>& ch) {
  std::optional<bool> value;
  base::Select({base::OnRecv(ch, value), base::OnDone(ctx)});
  return !ctx.Done() || ch.Closed();
}

Result<void> MakeFolder(const std::string& dir) {
  struct stat st = {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(base::OsErrorFrom("mkdir", dir, ENOTDIR));
  }
  std::string parent = base::DirName(dir);
  if (parent != dir) {
    if (Result<void> made = MakeFolder(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(base::OsErrorFrom("mkdir", dir));
  }
  return {};
}

}  // namespace

// What one acquisition asks for: the identity-lock folders in their global
// order, then the stripe lock files, each list ascending.
struct Owner::Request {
  bool Workspace = false;
  std::string Scope;
  std::string Label;
  std::vector<std::string> Keys;
  std::vector<std::string> Folders;
  std::vector<std::string> TreeSlots;
  std::vector<std::string> PathSlots;
};

// One hold: its users (a use is one Hold handed out, by number, with the
// thread that asked for it) and the file locks behind it. A hold without
// users is inactive; it keeps its locks until it is taken away.
struct Owner::SystemHold {
  std::map<uint64_t, std::thread::id> Users;
  std::string Scope;
  std::vector<std::string> Keys;
  std::vector<std::string> Slots;     // "path" stripe lock files
  std::vector<ReleaseFunc> Releases;  // in the order the locks were taken
};

struct Owner::CountedLock {
  filelock::Mode Mode;
  long Refs = 0;
  uint64_t Id = 0;
  filelock::Lock Lock;
};

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::move(other.owner_);
    hold_id_ = std::exchange(other.hold_id_, 0);
    ref_id_ = std::exchange(other.ref_id_, 0);
  }
  return *this;
}

void Hold::Release() {
  std::weak_ptr<Owner> owner = std::move(owner_);
  owner_.reset();
  uint64_t ref = std::exchange(ref_id_, 0);
  if (ref == 0) return;
  if (std::shared_ptr<Owner> alive = owner.lock()) alive->ReleaseRef(hold_id_, ref);
}

Result<std::shared_ptr<Owner>> Owner::New(std::string_view root, std::string_view lease_dir,
                                          WaitNotice on_wait, const base::Clock& clock) {
  Result<std::string> identity = detail::WorkspaceIdentity(root);
  if (!identity) return Fail(identity.error());
  std::string dir(base::TrimSpace(lease_dir));
  if (dir.empty()) return base::Failf("workspace lease directory is unavailable");
  if (Result<void> made = MakeFolder(dir); !made) {
    return Fail(base::Wrap(made.error(), "create workspace lease directory"));
  }
  return std::shared_ptr<Owner>(new Owner(dir, *identity, std::move(on_wait), clock));
}

Owner::Owner(std::string lock_dir, std::string identity, WaitNotice on_wait,
             const base::Clock& clock)
    : lock_dir_(std::move(lock_dir)),
      identity_(std::move(identity)),
      on_wait_(std::move(on_wait)),
      clock_(clock) {}

// Holds and counted locks go with their members: the file locks close
// without running any release function (which would take mu_). The grace
// timer is left to fire into an expired weak pointer.
Owner::~Owner() = default;

// ---- requests -------------------------------------------------------------

Owner::Request Owner::WorkspaceRequest() const {
  Request r;
  r.Workspace = true;
  r.Scope = kScopeWorkspace;
  r.Keys = {identity_};
  r.Folders = detail::OrderedRoots(detail::AncestorDirectories(identity_));
  r.TreeSlots = {detail::StripeLockPath(lock_dir_, "tree", identity_)};
  return r;
}

Result<Owner::Request> Owner::PathRequest(const std::vector<std::string>& paths) const {
  struct Spec {
    std::string Key;
    std::string Display;
    std::string Slot;
  };
  std::vector<Spec> specs;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    Result<detail::FilePath> file = detail::CanonicalFilePath(path);
    if (!file) return Fail(file.error());
    if (file->Key.empty() || !base::IsWithinPath(identity_, file->Key)) {
      return base::Failf("path is outside the workspace");
    }
    if (!seen.insert(file->Key).second) continue;
    std::string slot = detail::StripeLockPath(lock_dir_, "path", file->Key);
    specs.push_back(Spec{file->Key, file->Display, std::move(slot)});
  }
  if (specs.empty()) return base::Failf("no path to hold");
  std::sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) {
    return a.Slot != b.Slot ? a.Slot < b.Slot : a.Key < b.Key;
  });

  Request r;
  if (specs.size() == 1) {
    r.Scope = kScopeFile;
    r.Label = specs[0].Display;
  } else {
    r.Scope = kScopeFiles;
    r.Label = fmt::format("{} files", specs.size());
  }
  std::vector<std::string> folders = detail::AncestorDirectories(identity_);
  std::vector<std::string> tree;
  for (const Spec& spec : specs) {
    r.Keys.push_back(spec.Key);
    if (r.PathSlots.empty() || r.PathSlots.back() != spec.Slot) r.PathSlots.push_back(spec.Slot);
    // Repositories of their own on the way to the file (nested
    // repositories, submodules) are held shared like the workspace.
    for (const std::string& folder : detail::PathChain(identity_, base::DirName(spec.Key))) {
      if (detail::HasGitEntry(folder)) folders.push_back(folder);
    }
    for (const std::string& step : detail::PathChain(identity_, spec.Key)) {
      tree.push_back(detail::StripeLockPath(lock_dir_, "tree", step));
    }
  }
  std::sort(tree.begin(), tree.end());
  tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
  r.TreeSlots = std::move(tree);
  r.Folders = detail::OrderedRoots(std::move(folders));
  return r;
}

// ---- public operations ----------------------------------------------------

Result<Hold> Owner::HoldWrite(const base::Context& ctx) { return Acquire(ctx, WorkspaceRequest()); }

Result<Hold> Owner::HoldWriteForPaths(const base::Context& ctx,
                                      const std::vector<std::string>& paths) {
  Result<Request> request = PathRequest(paths);
  if (!request) return HoldWrite(ctx);
  return Acquire(ctx, *request);
}

Result<Hold> Owner::HoldWriteForPath(const base::Context& ctx, std::string_view path) {
  return HoldWriteForPaths(ctx, {std::string(path)});
}

Result<void> Owner::AcquireWrite(const base::Context& ctx) {
  Result<Hold> hold = HoldWrite(ctx);
  if (!hold) return Fail(hold.error());
  base::MutexLock lock(mu_);
  legacy_.push_back(*std::move(hold));
  return {};
}

Result<void> Owner::AcquireWriteForPath(const base::Context& ctx, std::string_view path) {
  Result<Hold> hold = HoldWriteForPath(ctx, path);
  if (!hold) return Fail(hold.error());
  base::MutexLock lock(mu_);
  legacy_.push_back(*std::move(hold));
  return {};
}

void Owner::ReleaseWrite() {
  Hold newest;
  {
    base::MutexLock lock(mu_);
    if (legacy_.empty()) return;
    newest = std::move(legacy_.back());
    legacy_.pop_back();
  }
  newest.Release();
}

void Owner::BeginRun() {
  base::MutexLock lock(mu_);
  ++active_runs_;
  CancelGraceLocked();
}

void Owner::EndRun() {
  std::vector<ReleaseFunc> releases;
  std::vector<Hold> dropped;
  {
    base::MutexLock lock(mu_);
    if (active_runs_ > 0) --active_runs_;
    if (active_runs_ == 0) {
      // Uses are forgotten by number, so a Hold released after this does
      // nothing, even when its hold has been taken up again meanwhile.
      for (auto& [id, hold] : holds_) hold->Users.clear();
      dropped.swap(legacy_);
    }
    releases = CollectInactiveLocked();
  }
  RunReleases(std::move(releases));
  // dropped goes here, outside mu_; its uses are already forgotten.
}

void Owner::RetainUntil(const base::Channel<bool>& done) {
  {
    base::MutexLock lock(mu_);
    if (holds_.empty()) return;
    ++background_;
  }
  std::weak_ptr<Owner> weak = weak_from_this();
  Result<void> started =
      retainers_.Start(base::Background(), [weak, done](const base::Context& ctx) {
        std::optional<bool> value;
        base::Select({base::OnRecv(done, value), base::OnDone(ctx)});
        if (ctx.Done()) return;  // the Owner is going away
        if (std::shared_ptr<Owner> owner = weak.lock()) owner->OnBackgroundDone();
      });
  if (!started) OnBackgroundDone();
}

LeaseState Owner::State() const {
  base::MutexLock lock(mu_);
  LeaseState s;
  s.Acquired = !holds_.empty();
  s.Waiting = waiting_;
  std::tie(s.HeldScope, s.HeldLabel) = HoldScopeLocked();
  s.HeldKeys = HeldKeysLocked();
  if (waiting_) {
    s.Scope = target_scope_;
    s.Label = target_label_;
    s.WaitingKeys = target_keys_;
  } else {
    s.Scope = s.HeldScope;
    s.Label = s.HeldLabel;
  }
  return s;
}

std::vector<std::string> Owner::HeldKeys() const {
  base::MutexLock lock(mu_);
  return HeldKeysLocked();
}

std::vector<std::string> Owner::LockFilesForTest() const {
  base::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [path, counted] : locks_) out.push_back(path);
  return out;
}

bool Owner::AcquiringForTest() const {
  base::MutexLock lock(mu_);
  return acquiring_;
}

// ---- acquisition ----------------------------------------------------------

Result<Hold> Owner::Acquire(const base::Context& ctx, const Request& request) {
  base::MutexLock lock(mu_);
  for (;;) {
    if (std::optional<uint64_t> reuse = ReusableLocked(request)) return AddRefLocked(*reuse);
    if (!acquiring_) break;
    // The acquisition in progress may itself be waiting for a hold this
    // thread uses: waiting for it could wait forever.
    if (ThreadUsesLocked(AllHoldsLocked())) return AcquireNestedLocked(request);
    base::Channel<bool> done = acquire_done_;
    lock.Unlock();
    if (!WaitClosed(ctx, done)) return Fail(ctx.Err());
    lock.Lock();
  }
  BeginAcquisitionLocked(request);

  // Within the Owner: a whole-workspace request waits until no hold is
  // left; a path request until every hold with a stripe at or above its
  // lowest one is gone, so that this process takes path stripes in
  // ascending order only. A request from a thread that itself uses one of
  // those holds would wait for itself: it may only take what is free now.
  bool nested = false;
  for (;;) {
    std::vector<uint64_t> blockers = BlockersLocked(request);
    if (blockers.empty()) break;
    if (ThreadUsesLocked(blockers)) {
      nested = true;
      break;
    }
    if (background_ > 0) ArmGraceLocked();
    base::Channel<bool> changed = changed_;
    lock.Unlock();
    bool in_time = WaitClosed(ctx, changed);
    lock.Lock();
    if (!in_time) {
      FinishAcquisitionLocked();
      std::vector<ReleaseFunc> releases = CollectInactiveLocked();
      lock.Unlock();
      RunReleases(std::move(releases));
      return Fail(ctx.Err());
    }
  }

  if (nested) {
    FinishAcquisitionLocked();
    return AcquireNestedLocked(request);
  }
  lock.Unlock();
  Result<std::vector<ReleaseFunc>> locks = TakeLocks(ctx, request, /*wait=*/true);
  lock.Lock();
  Result<Hold> out = locks ? Result<Hold>(AddRefLocked(AddHoldLocked(request, *std::move(locks))))
                           : Fail(locks.error());
  FinishAcquisitionLocked();
  std::vector<ReleaseFunc> releases = CollectInactiveLocked();
  lock.Unlock();
  RunReleases(std::move(releases));
  return out;
}

Result<Hold> Owner::AcquireNestedLocked(const Request& request) {
  // A whole-workspace hold needs exclusive locks that this thread's own
  // path holds keep shared.
  if (request.Workspace) return Fail(kErrNestedHold);
  mu_.Unlock();
  Result<std::vector<ReleaseFunc>> locks = TakeLocks(base::Background(), request, /*wait=*/false);
  mu_.Lock();
  if (!locks) return Fail(locks.error());
  return AddRefLocked(AddHoldLocked(request, *std::move(locks)));
}

std::vector<uint64_t> Owner::AllHoldsLocked() const {
  std::vector<uint64_t> out;
  for (const auto& [id, hold] : holds_) out.push_back(id);
  return out;
}

std::optional<uint64_t> Owner::ReusableLocked(const Request& request) const {
  for (const auto& [id, hold] : holds_) {
    if (hold->Scope == kScopeWorkspace) return id;
  }
  if (request.Workspace) return std::nullopt;
  for (const auto& [id, hold] : holds_) {
    bool covers = std::ranges::all_of(request.Keys, [&](const std::string& key) {
      return std::ranges::find(hold->Keys, key) != hold->Keys.end();
    });
    if (covers) return id;
  }
  return std::nullopt;
}

std::vector<uint64_t> Owner::BlockersLocked(const Request& request) const {
  std::vector<uint64_t> out;
  if (request.Workspace) {
    for (const auto& [id, hold] : holds_) out.push_back(id);
    return out;
  }
  if (request.PathSlots.empty()) return out;
  const std::string& lowest = request.PathSlots.front();
  for (const auto& [id, hold] : holds_) {
    if (!hold->Slots.empty() && hold->Slots.back() >= lowest) out.push_back(id);
  }
  return out;
}

bool Owner::ThreadUsesLocked(const std::vector<uint64_t>& holds) const {
  const std::thread::id self = std::this_thread::get_id();
  for (uint64_t id : holds) {
    auto it = holds_.find(id);
    if (it == holds_.end()) continue;
    for (const auto& [ref, thread] : it->second->Users) {
      if (thread == self) return true;
    }
  }
  return false;
}

Result<std::vector<Owner::ReleaseFunc>> Owner::TakeLocks(const base::Context& ctx,
                                                         const Request& request, bool wait) {
  bool notified = false;
  std::vector<ReleaseFunc> taken;
  auto take = [&](const std::string& path, filelock::Mode mode, bool queued) {
    Result<ReleaseFunc> release = TakeCounted(ctx, path, mode, queued, wait, notified);
    if (!release) return release.error();
    taken.push_back(*std::move(release));
    return base::Error();
  };
  const filelock::Mode tree_mode =
      request.Workspace ? filelock::Mode::kExclusive : filelock::Mode::kShared;
  base::Error err;
  for (const std::string& folder : request.Folders) {
    filelock::Mode mode = request.Workspace && folder == identity_ ? filelock::Mode::kExclusive
                                                                   : filelock::Mode::kShared;
    err = take(detail::IdentityLockPath(lock_dir_, folder), mode, true);
    if (err) break;
  }
  for (size_t i = 0; !err && i < request.TreeSlots.size(); ++i) {
    err = take(request.TreeSlots[i], tree_mode, true);
  }
  for (size_t i = 0; !err && i < request.PathSlots.size(); ++i) {
    err = take(request.PathSlots[i], filelock::Mode::kExclusive, false);
  }
  if (err) {
    RunReleases(std::move(taken));
    return Fail(err);
  }
  return taken;
}

Result<Owner::ReleaseFunc> Owner::TakeCounted(const base::Context& ctx, const std::string& path,
                                              filelock::Mode mode, bool queued, bool wait,
                                              bool& notified) {
  auto release_of = [this, path](uint64_t id) -> ReleaseFunc {
    return [this, path, id] { ReleaseCounted(path, id); };
  };
  for (base::MutexLock lock(mu_);;) {
    auto it = locks_.find(path);
    if (it == locks_.end()) break;
    if (it->second->Mode == filelock::Mode::kExclusive || mode == filelock::Mode::kShared) {
      ++it->second->Refs;
      return release_of(it->second->Id);
    }
    // Held shared, wanted exclusive. A waiting request only gets here once
    // the holds behind the shared lock are gone, so their release is under
    // way: wait for it. A nested one would wait for its own holds.
    if (!wait) return Fail(kErrNestedHold);
    base::Channel<bool> changed = changed_;
    lock.Unlock();
    if (!WaitClosed(ctx, changed)) {
      return Fail(base::Wrap(ctx.Err(), "acquire workspace write lease"));
    }
    lock.Lock();
  }
  Result<filelock::Lock> taken = Fail(base::Error());
  if (!wait) {
    taken = filelock::TryAcquireMode(path, mode);
    if (!taken && base::Is(taken.error(), filelock::kErrLockHeld)) return Fail(kErrNestedHold);
    if (!taken) return Fail(base::Wrap(taken.error(), "acquire workspace write lease"));
  } else if (queued) {
    // A waiter holds the queue file while it waits, so later arrivals of
    // any mode, in any process, line up behind it instead of slipping past.
    Result<filelock::Lock> queue =
        TakeWaiting(ctx, path + ".queue", filelock::Mode::kExclusive, notified);
    if (!queue) return Fail(queue.error());
    taken = TakeWaiting(ctx, path, mode, notified);
  } else {
    taken = TakeWaiting(ctx, path, mode, notified);
  }
  if (!taken) return Fail(taken.error());
  base::MutexLock lock(mu_);
  // A nested acquisition running beside the main one may have taken the
  // same shared lock meanwhile: count that one, and let ours go.
  if (auto it = locks_.find(path); it != locks_.end()) {
    ++it->second->Refs;
    return release_of(it->second->Id);
  }
  uint64_t id = ++next_lock_id_;
  locks_[path] = std::make_unique<CountedLock>(CountedLock{mode, 1, id, *std::move(taken)});
  return release_of(id);
}

Result<filelock::Lock> Owner::TakeWaiting(const base::Context& ctx, const std::string& path,
                                          filelock::Mode mode, bool& notified) {
  Result<filelock::Lock> tried = filelock::TryAcquireMode(path, mode);
  if (tried) return tried;
  if (!base::Is(tried.error(), filelock::kErrLockHeld)) {
    return Fail(base::Wrap(tried.error(), "acquire workspace write lease"));
  }
  bool notify = false;
  {
    base::MutexLock lock(mu_);
    if (!waiting_ && !notified) {
      notify = true;
      notified = true;
    }
    waiting_ = true;
    FireChangedLocked();
  }
  if (notify && on_wait_) on_wait_();
  Result<filelock::Lock> got = filelock::AcquireMode(ctx, path, mode);
  if (!got) return Fail(base::Wrap(got.error(), "acquire workspace write lease"));
  return got;
}

void Owner::ReleaseCounted(const std::string& path, uint64_t id) {
  filelock::Lock dropped;
  {
    base::MutexLock lock(mu_);
    auto it = locks_.find(path);
    if (it == locks_.end() || it->second->Id != id) return;
    if (--it->second->Refs > 0) return;
    dropped = std::move(it->second->Lock);
    locks_.erase(it);
  }
  dropped.Release();
  // Wakes a request waiting to take this lock in another mode, now that
  // the file is free.
  base::MutexLock lock(mu_);
  FireChangedLocked();
}

void Owner::ReleaseRef(uint64_t hold_id, uint64_t ref_id) {
  std::vector<ReleaseFunc> releases;
  {
    base::MutexLock lock(mu_);
    auto it = holds_.find(hold_id);
    if (it == holds_.end() || it->second->Users.erase(ref_id) == 0) return;
    releases = CollectInactiveLocked();
    FireChangedLocked();
  }
  RunReleases(std::move(releases));
}

// ---- state changes under mu_ ----------------------------------------------

Hold Owner::AddRefLocked(uint64_t hold_id) {
  uint64_t ref = ++next_ref_id_;
  holds_.at(hold_id)->Users.emplace(ref, std::this_thread::get_id());
  CancelGraceLocked();
  return Hold(weak_from_this(), hold_id, ref);
}

uint64_t Owner::AddHoldLocked(const Request& request, std::vector<ReleaseFunc> releases) {
  auto hold = std::make_unique<SystemHold>();
  hold->Scope = request.Scope;
  hold->Keys = request.Keys;
  hold->Slots = request.PathSlots;
  hold->Releases = std::move(releases);
  uint64_t id = ++next_hold_id_;
  holds_.emplace(id, std::move(hold));
  ++epoch_;
  CancelGraceLocked();
  FireChangedLocked();
  return id;
}

void Owner::BeginAcquisitionLocked(const Request& request) {
  acquiring_ = true;
  acquire_done_ = base::Channel<bool>();
  target_scope_ = request.Scope;
  target_label_ = request.Label;
  target_keys_ = request.Keys;
  FireChangedLocked();
}

void Owner::FinishAcquisitionLocked() {
  acquiring_ = false;
  waiting_ = false;
  target_scope_.clear();
  target_label_.clear();
  target_keys_.clear();
  acquire_done_.Close();
  FireChangedLocked();
}

void Owner::FireChangedLocked() {
  changed_.Close();
  changed_ = base::Channel<bool>();
}

std::vector<Owner::ReleaseFunc> Owner::CollectInactiveLocked() {
  bool inactive =
      std::ranges::any_of(holds_, [](const auto& entry) { return entry.second->Users.empty(); });
  if (!inactive) return {};
  if (background_ <= 0) return TakeInactiveLocked();
  ArmGraceLocked();
  return {};
}

std::vector<Owner::ReleaseFunc> Owner::TakeInactiveLocked() {
  CancelGraceLocked();
  std::vector<ReleaseFunc> out;
  for (auto it = holds_.begin(); it != holds_.end();) {
    if (!it->second->Users.empty()) {
      ++it;
      continue;
    }
    out.push_back([releases = std::move(it->second->Releases)]() mutable {
      RunReleases(std::move(releases));
    });
    it = holds_.erase(it);
  }
  if (!out.empty()) FireChangedLocked();
  return out;
}

void Owner::ArmGraceLocked() {
  if (kGraceAfter <= base::Duration::zero() || grace_timer_) return;
  uint64_t generation = ++grace_generation_;
  uint64_t epoch = epoch_;
  std::weak_ptr<Owner> weak = weak_from_this();
  grace_timer_ = clock_.AfterFunc(kGraceAfter, [weak, generation, epoch] {
    if (std::shared_ptr<Owner> owner = weak.lock()) owner->OnGrace(generation, epoch);
  });
}

void Owner::CancelGraceLocked() {
  if (!grace_timer_) return;
  grace_timer_->Stop();
  grace_timer_.reset();
}

void Owner::OnGrace(uint64_t generation, uint64_t epoch) {
  std::vector<ReleaseFunc> releases;
  {
    base::MutexLock lock(mu_);
    if (!grace_timer_ || grace_generation_ != generation) return;
    grace_timer_.reset();
    if (epoch_ != epoch) return;
    releases = TakeInactiveLocked();
  }
  RunReleases(std::move(releases));
}

void Owner::OnBackgroundDone() {
  std::vector<ReleaseFunc> releases;
  {
    base::MutexLock lock(mu_);
    if (background_ > 0) --background_;
    releases = CollectInactiveLocked();
  }
  RunReleases(std::move(releases));
}

std::pair<std::string, std::string> Owner::HoldScopeLocked() const {
  for (const auto& [id, hold] : holds_) {
    if (hold->Scope == kScopeWorkspace) return {std::string(kScopeWorkspace), ""};
  }
  std::vector<std::string> keys = HeldKeysLocked();
  if (keys.empty()) return {"", ""};
  if (keys.size() == 1) return {std::string(kScopeFile), base::BaseName(keys[0])};
  return {std::string(kScopeFiles), fmt::format("{} files", keys.size())};
}

std::vector<std::string> Owner::HeldKeysLocked() const {
  std::vector<std::string> keys;
  for (const auto& [id, hold] : holds_)
    keys.insert(keys.end(), hold->Keys.begin(), hold->Keys.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

void Owner::RunReleases(std::vector<ReleaseFunc> releases) {
  for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
}

}  // namespace quillmar::workspacelease
