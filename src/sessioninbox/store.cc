#include "sessioninbox/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/context.h"
#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/atomic_write.h"
#include "sessioninbox/errors.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/manifest.h"
#include "sessioninbox/preview.h"
#include "sessioninbox/private_files.h"
#include "store/sidecar_names.h"

namespace quillmar::sessioninbox {

namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kLockName = "transaction.lock";
constexpr std::string_view kBlobSuffix = ".json";
constexpr std::string_view kSalvagedReason = "salvaged after corrupt manifest";

base::Error EmptySessionPath() { return base::New("sessioninbox: empty session path"); }

// Entries of a folder in name order, without "." and "..".
std::vector<std::filesystem::directory_entry> SortedEntries(const std::string& dir) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

}  // namespace

Store::Store(std::string session, StoreOptions options)
    : dir_(store::SessionInboxDir(session)),
      session_(std::move(session)),
      run_id_(ProcessRunId()),
      limits_(WithDefaults(options.Limits)),
      ops_(options.Ops != nullptr ? *options.Ops : fileutil::DefaultFileOps()),
      clock_(options.Clock != nullptr ? *options.Clock : base::SystemClock()),
      lock_wait_(options.LockWait),
      man_(EmptyManifest(run_id_, clock_.Now())) {}

Store::~Store() { notifications_.JoinAll(); }

base::Result<std::unique_ptr<Store>> Store::Open(std::string_view session_path,
                                                 StoreOptions options) {
  std::string session(base::TrimSpace(session_path));
  if (session.empty()) return base::Fail(EmptySessionPath());
  std::unique_ptr<Store> store(new Store(std::move(session), options));
  base::MutexLock guard(store->mu_);
  base::Result<filelock::Lock> lock = store->BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  lock->Release();
  return store;
}

namespace {

// Removes path and, for a folder (never followed through a link),
// everything below it, deepest first. A folder's removals are flushed
// before the folder goes, so that a power cut cannot bring back a folder
// whose entries it had seen removed. Sets removed when anything went.
base::Result<void> RemoveTree(fileutil::FileOps& ops, const std::string& path, bool& removed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::OsErrorFrom("remove", path));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (ops.Unlink(path) != 0 && errno != ENOENT) {
      return base::Fail(base::OsErrorFrom("remove", path));
    }
    removed = true;
    return {};
  }
  std::vector<std::string> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path().string());
  }
  if (ec) return base::Fail(base::OsErrorFrom("remove", path, ec.value()));
  for (const std::string& child : children) {
    if (base::Result<void> gone = RemoveTree(ops, child, removed); !gone) return gone;
  }
  if (!children.empty()) {
    if (base::Result<void> flushed = fileutil::SyncDir(ops, path); !flushed) return flushed;
  }
  if (ops.Rmdir(path) != 0 && errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("remove", path));
  }
  removed = true;
  return {};
}

}  // namespace

base::Result<void> Store::RemoveDir(std::string_view session_path, fileutil::FileOps& ops) {
  std::string dir = store::SessionInboxDir(session_path);
  if (dir.empty()) return {};
  bool removed = false;
  if (base::Result<void> gone = RemoveTree(ops, dir, removed); !gone) return gone;
  if (!removed) return {};
  return fileutil::SyncDir(ops, base::DirName(dir));
}

std::string Store::Dir() const {
  base::MutexLock guard(mu_);
  return dir_;
}

std::string Store::SessionPath() const {
  base::MutexLock guard(mu_);
  return session_;
}

base::Result<void> Store::Rebind(std::string_view session_path) {
  base::MutexLock guard(mu_);
  if (closed_) return base::Fail(kErrInboxClosed);
  std::string session(base::TrimSpace(session_path));
  if (session.empty()) return base::Fail(EmptySessionPath());
  session_ = std::move(session);
  dir_ = store::SessionInboxDir(session_);
  presence_.Release();
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  return {};
}

void Store::Close() {
  base::MutexLock guard(mu_);
  closed_ = true;
  presence_.Release();
}

void Store::OnChange(ChangeListener listener) {
  if (!listener) return;
  base::MutexLock guard(mu_);
  listeners_.push_back(std::move(listener));
}

base::WallTime Store::Now() const { return clock_.Now(); }

std::string Store::ManifestPath() const { return base::JoinPath({dir_, kManifestName}); }
std::string Store::BlobsDir() const { return base::JoinPath({dir_, "blobs"}); }
std::string Store::QuarantineDir() const { return base::JoinPath({dir_, "quarantine"}); }

// ---- transactions ---------------------------------------------------------

base::Result<filelock::Lock> Store::BeginDiskTransactionLocked() {
  if (base::Result<void> made = EnsurePrivateDir(ops_, dir_); !made) {
    return base::Fail(base::Wrap(made.error(), "sessioninbox: create inbox directory"));
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), lock_wait_);
  base::Result<filelock::Lock> lock = filelock::Acquire(ctx, base::JoinPath({dir_, kLockName}));
  cancel();
  if (!lock) return base::Fail(base::Wrap(lock.error(), "sessioninbox: acquire disk lock"));
  // The presence is taken under the lock so that no checker can remove its
  // file between our opening and locking it (run_presence.h). A closed
  // store announces nothing: it no longer holds anything in flight.
  if (!presence_.Held() && !closed_) {
    base::Result<RunPresence> presence = RunPresence::Hold(ops_, dir_, run_id_);
    if (!presence) {
      return base::Fail(base::Wrap(presence.error(), "sessioninbox: announce run"));
    }
    presence_ = std::move(*presence);
  }
  if (base::Result<void> loaded = LoadOrInitLocked(); !loaded) return base::Fail(loaded.error());
  return lock;
}

bool Store::OwnerGoneLocked(const Manifest& manifest, const InboxItemMeta& item) {
  std::string owner = FirstNonEmpty({item.RunId, manifest.RunId});
  if (owner.empty() || owner == run_id_) return false;
  return !RunIsLive(dir_, owner);
}

base::Result<void> Store::LoadOrInitLocked() {
  base::Result<std::string> data = ReadRegularFile(ManifestPath(), kMaxManifestBytes);
  if (!data) {
    if (base::Is(data.error(), base::kErrNotExist)) {
      man_ = EmptyManifest(run_id_, Now());
      readonly_ = false;
      return {};
    }
    return base::Fail(base::Wrap(data.error(), "sessioninbox: read manifest"));
  }
  base::Result<Manifest> decoded = DecodeManifest(*data);
  if (!decoded) {
    // The damaged file is kept in the quarantine under a second name; the
    // new manifest then replaces it. Until that commit succeeds the damaged
    // file stays where it is, so a failed repair is simply tried again and
    // never leaves the bodies without a manifest that would keep them.
    (void)QuarantineLocked(ManifestPath(), "manifest-corrupt", /*keep_original=*/true);
    std::vector<InboxItemMeta> salvaged = SalvageOrphanBlobsLocked();
    Manifest fresh = EmptyManifest(run_id_, Now());
    fresh.Paused = true;
    fresh.Recovered = true;
    fresh.RecoveredCount = static_cast<std::int64_t>(salvaged.size());
    fresh.Items = std::move(salvaged);
    readonly_ = false;
    return CommitManifestLocked(std::move(fresh));
  }
  Manifest manifest = std::move(*decoded);
  if (manifest.SchemaVersion > kSchemaVersion) {
    manifest.Paused = true;
    man_ = std::move(manifest);
    readonly_ = true;
    return {};
  }
  bool migrated = false;
  if (manifest.SchemaVersion < kSchemaVersion) {
    for (const auto& [key, item_id] : manifest.Idempotency) {
      auto hash = manifest.IdempotencyHashes.find(key);
      if (hash != manifest.IdempotencyHashes.end() && !hash->second.empty()) continue;
      const InboxItemMeta* item = FindItem(manifest, item_id);
      if (item == nullptr) {
        return base::Fail(base::Wrap(kErrItemNotFound, "sessioninbox: migrate idempotency target"));
      }
      base::Result<PromptEnvelope> body = ReadBlobLocked(BlobNameFor(*item), item->Checksum);
      if (!body) {
        return base::Fail(base::Wrap(body.error(), "sessioninbox: migrate idempotency body"));
      }
      base::Result<std::string> request_hash = IdempotencyRequestHash(*body);
      if (!request_hash) {
        return base::Fail(
            base::Wrap(request_hash.error(), "sessioninbox: migrate idempotency hash"));
      }
      manifest.IdempotencyHashes[key] = *request_hash;
    }
    manifest.SchemaVersion = kSchemaVersion;
    migrated = true;
  }
  // Items left in flight by a run that is gone. Their holder is the run
  // stamped on the item (the one that took it in flight), else the last
  // writer; a holder that still has the inbox open keeps its items.
  const bool writer_gone =
      !manifest.RunId.empty() && manifest.RunId != run_id_ && !RunIsLive(dir_, manifest.RunId);
  const base::WallTime now = Now();
  std::int64_t recovered = 0;
  for (InboxItemMeta& item : manifest.Items) {
    if (!IsInFlightState(item.State) || !OwnerGoneLocked(manifest, item)) continue;
    item.State = std::string(kStateUncertain);
    item.UpdatedAt = now;
    ++recovered;
  }
  const auto items = static_cast<std::int64_t>(manifest.Items.size());
  const bool run_changed = writer_gone && items > 0;
  if (run_changed) {
    manifest.Paused = true;
    manifest.Recovered = true;
    manifest.RecoveredCount = items;
  } else if (recovered > 0) {
    manifest.Paused = true;
    manifest.Recovered = true;
    manifest.RecoveredCount = std::min(manifest.RecoveredCount + recovered, items);
  }
  manifest.RunId = run_id_;
  readonly_ = false;
  if (run_changed || recovered > 0 || migrated) return CommitManifestLocked(std::move(manifest));
  man_ = std::move(manifest);
  GcOrphansLocked();
  return {};
}

base::Result<void> Store::CommitManifestLocked(Manifest manifest, bool* landed) {
  if (landed != nullptr) *landed = false;
  if (base::Result<void> valid = ValidateManifest(manifest, /*allow_newer=*/false); !valid) {
    return base::Fail(base::Wrap(valid.error(), "sessioninbox: invalid manifest"));
  }
  if (base::Result<void> made = EnsurePrivateDir(ops_, dir_); !made) {
    return base::Fail(base::Wrap(made.error(), "sessioninbox: mkdir"));
  }
  manifest.SchemaVersion = kSchemaVersion;
  manifest.RunId = run_id_;
  manifest.Revision++;
  manifest.UpdatedAt = Now();
  base::Result<std::string> text = MarshalManifest(manifest);
  if (!text) return base::Fail(base::Wrap(text.error(), "sessioninbox: encode manifest"));
  // The strict write flushes the file and its folder, so a commit that
  // returns has reached the disk.
  base::Result<void> written = fileutil::AtomicWriteFileStrict(ops_, ManifestPath(), *text, 0600);
  if (!written) {
    // A failed flush after the rename leaves the new manifest in place: the
    // cache follows the disk, and the caller keeps the bodies it names.
    base::Result<std::string> on_disk = ReadRegularFile(ManifestPath(), kMaxManifestBytes);
    if (on_disk && *on_disk == *text) {
      man_ = std::move(manifest);
      if (landed != nullptr) *landed = true;
    }
    return base::Fail(base::Wrap(written.error(), "sessioninbox: write manifest"));
  }
  man_ = std::move(manifest);
  return {};
}

// ---- blobs ------------------------------------------------------------------

base::Result<std::string> Store::BlobPath(std::string_view stem) const {
  if (!ValidBlobStem(stem)) return base::Fail(base::New("sessioninbox: invalid blob name"));
  const std::string blobs = BlobsDir();
  std::string path = base::JoinPath({blobs, std::string(stem) + std::string(kBlobSuffix)});
  base::Result<std::string> rel = base::RelPath(blobs, path);
  if (!rel || !base::IsLocalPath(*rel) || *rel == ".") {
    return base::Fail(base::New("sessioninbox: blob path escapes inbox"));
  }
  return path;
}

base::Result<void> Store::WriteBlobLocked(std::string_view stem, std::string_view bytes) {
  if (base::Result<void> made = EnsurePrivateDir(ops_, dir_); !made) return made;
  if (base::Result<void> made = EnsurePrivateDir(ops_, BlobsDir()); !made) {
    return base::Fail(base::Wrap(made.error(), "sessioninbox: blobs dir"));
  }
  base::Result<std::string> path = BlobPath(stem);
  if (!path) return base::Fail(path.error());
  if (base::Result<void> written = fileutil::AtomicWriteFileStrict(ops_, *path, bytes, 0600);
      !written) {
    return base::Fail(base::Wrap(written.error(), "sessioninbox: write blob"));
  }
  return {};
}

base::Result<PromptEnvelope> Store::ReadBlobLocked(std::string_view stem,
                                                   std::string_view checksum) {
  if (base::Result<void> valid = ValidatePrivateDir(BlobsDir()); !valid) {
    return base::Fail(base::Wrap(valid.error(), "sessioninbox: blobs dir"));
  }
  base::Result<std::string> path = BlobPath(stem);
  if (!path) return base::Fail(path.error());
  base::Result<std::string> bytes = ReadRegularFile(*path, limits_.MaxItemBytes);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "sessioninbox: read blob"));
  if (!checksum.empty() && checksum != base::Sha256Hex(*bytes)) {
    return base::Fail(base::New("sessioninbox: blob checksum mismatch"));
  }
  base::Result<PromptEnvelope> envelope = ParseEnvelope(*bytes);
  if (!envelope) return base::Fail(base::Wrap(envelope.error(), "sessioninbox: decode blob"));
  return envelope;
}

void Store::RemoveBlobLocked(std::string_view stem) {
  if (!ValidatePrivateDir(BlobsDir())) return;
  base::Result<std::string> path = BlobPath(stem);
  if (!path) return;
  // A body left behind is an orphan that a later load moves aside.
  (void)ops_.Unlink(*path);
}

base::Result<void> Store::QuarantineLocked(const std::string& path, std::string_view reason,
                                           bool keep_original) {
  const std::string quarantine = QuarantineDir();
  if (base::Result<void> made = EnsurePrivateDir(ops_, quarantine); !made) return made;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count();
  std::string name = base::BaseName(path);
  if (!reason.empty()) name += "." + std::string(reason);
  name += "." + std::to_string(nanos);
  const std::string target = base::JoinPath({quarantine, name});
  if (keep_original) {
    if (ops_.Link(path, target) != 0) return base::Fail(base::OsErrorFrom("link", target));
  } else {
    if (ops_.Rename(path, target) != 0) return base::Fail(base::OsErrorFrom("rename", target));
  }
  // The quarantined name must outlive a power cut before anything replaces
  // what it keeps: a repaired manifest that survives while the damaged one
  // it was made from vanishes would lose the only copy of the old items.
  if (base::Result<void> kept = fileutil::SyncDir(ops_, quarantine); !kept) return kept;
  if (!keep_original) return fileutil::SyncDir(ops_, base::DirName(path));
  return {};
}

void Store::GcOrphansLocked() {
  const std::string blobs = BlobsDir();
  if (!ValidatePrivateDir(blobs)) return;
  std::set<std::string> referenced;
  for (const InboxItemMeta& item : man_.Items) referenced.insert(BlobNameFor(item));
  for (const auto& entry : SortedEntries(blobs)) {
    std::error_code ec;
    if (entry.symlink_status(ec).type() == std::filesystem::file_type::directory) continue;
    std::string name = entry.path().filename().string();
    if (name.ends_with(kBlobSuffix) &&
        referenced.contains(name.substr(0, name.size() - kBlobSuffix.size()))) {
      continue;
    }
    // Best effort: a stray file that stays is looked at again next time.
    (void)QuarantineLocked(entry.path().string(), "", /*keep_original=*/false);
  }
  SweepGoneRuns(dir_, run_id_);
}

std::vector<InboxItemMeta> Store::SalvageOrphanBlobsLocked() {
  std::vector<InboxItemMeta> items;
  const std::string blobs = BlobsDir();
  if (!ValidatePrivateDir(blobs)) return items;
  const base::WallTime now = Now();
  for (const auto& entry : SortedEntries(blobs)) {
    std::error_code ec;
    auto type = entry.symlink_status(ec).type();
    if (ec || type == std::filesystem::file_type::directory ||
        type == std::filesystem::file_type::symlink) {
      continue;
    }
    std::string name = entry.path().filename().string();
    if (!name.ends_with(kBlobSuffix)) continue;
    std::string stem = name.substr(0, name.size() - kBlobSuffix.size());
    if (!ValidBlobStem(stem)) continue;
    base::Result<std::string> bytes = ReadRegularFile(entry.path().string(), limits_.MaxItemBytes);
    if (!bytes) continue;
    base::Result<PromptEnvelope> envelope = ParseEnvelope(*bytes);
    if (!envelope) continue;
    std::string preview =
        PreviewText(FirstNonEmpty({envelope->DisplayText, envelope->SubmitText, envelope->RawText}),
                    kDefaultPreviewLimit);
    if (preview.empty()) preview = "(salvaged body)";
    items.push_back(InboxItemMeta{
        .Id = stem,
        .Intent = std::string(kIntentFollowup),
        .State = std::string(kStateUncertain),
        .BlobName = stem,
        .CreatedAt = now,
        .UpdatedAt = now,
        .Preview = std::move(preview),
        .ByteSize = static_cast<std::int64_t>(bytes->size()),
        .Checksum = base::Sha256Hex(*bytes),
        .BlockReason = std::string(kSalvagedReason),
        .RunId = run_id_,
    });
  }
  return items;
}

// ---- views and notification -------------------------------------------------

InboxSnapshot Store::SnapshotFromManifestLocked(const Manifest& manifest, bool readonly) const {
  InboxSnapshot view;
  view.SchemaVersion = manifest.SchemaVersion;
  view.Revision = manifest.Revision;
  view.Paused = manifest.Paused;
  view.Recovered = manifest.Recovered;
  view.RecoveredCount = manifest.RecoveredCount;
  view.Readonly = readonly;
  view.RunId = manifest.RunId;
  view.SessionPath = session_;
  view.Items = manifest.Items;
  view.Capacity = Capacity{
      .Items = static_cast<std::int64_t>(manifest.Items.size()),
      .MaxItems = limits_.MaxItems,
      .Bytes = TotalBytes(manifest),
      .MaxBytes = limits_.MaxTotalBytes,
      .MaxItemBytes = limits_.MaxItemBytes,
  };
  return view;
}

InboxSnapshot Store::SnapshotLocked() const { return SnapshotFromManifestLocked(man_, readonly_); }

void Store::NotifyLocked(const InboxSnapshot& snapshot) {
  if (listeners_.empty()) return;
  std::vector<ChangeListener> listeners = listeners_;
  // Without a thread the listeners miss this change; the next snapshot
  // they get carries it (revisions only grow).
  (void)notifications_.Start([listeners = std::move(listeners), snapshot] {
    for (const ChangeListener& listener : listeners) listener(snapshot);
  });
}

base::Result<void> Store::MutableLocked() const {
  if (closed_) return base::Fail(kErrInboxClosed);
  if (readonly_) return base::Fail(kErrReadOnly);
  return {};
}

InboxSnapshot Store::Snapshot() {
  base::MutexLock guard(mu_);
  // A failed reload answers the cached view.
  if (base::Result<filelock::Lock> lock = BeginDiskTransactionLocked(); lock) lock->Release();
  return SnapshotLocked();
}

InboxSnapshot Store::CachedSnapshot() {
  base::MutexLock guard(mu_);
  return SnapshotLocked();
}

base::Result<InboxSnapshot> Store::TryFreshSnapshot() {
  if (!mu_.TryLock()) return base::Fail(kErrSnapshotBusy);
  base::MutexLock guard(mu_, base::kAdoptLock);
  if (closed_) return base::Fail(kErrInboxClosed);
  if (base::Result<void> valid = ValidatePrivateDir(dir_); !valid) {
    return base::Fail(base::Wrap(valid.error(), "sessioninbox: validate inbox directory"));
  }
  base::Result<filelock::Lock> lock = filelock::TryAcquire(base::JoinPath({dir_, kLockName}));
  if (!lock) {
    if (base::Is(lock.error(), filelock::kErrLockHeld)) return base::Fail(kErrSnapshotBusy);
    return base::Fail(base::Wrap(lock.error(), "sessioninbox: acquire disk lock"));
  }
  base::Result<std::string> data = ReadRegularFile(ManifestPath(), kMaxManifestBytes);
  if (!data) {
    if (base::Is(data.error(), base::kErrNotExist)) return SnapshotLocked();
    return base::Fail(base::Wrap(data.error(), "sessioninbox: read manifest"));
  }
  base::Result<Manifest> decoded = DecodeManifest(*data);
  if (!decoded) return base::Fail(base::Wrap(decoded.error(), "sessioninbox: decode manifest"));
  return SnapshotFromManifestLocked(*decoded, decoded->SchemaVersion > kSchemaVersion);
}

}  // namespace quillmar::sessioninbox
