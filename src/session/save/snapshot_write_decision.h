// The write decision a save makes before it writes anything: how the
// snapshot it is about to store relates to what the session's files hold.
// Already stored (nothing to write), an extension of the stored list (one
// append), a replacement this session is entitled to make, or a conflict
// with content somebody else wrote, reported as a typed error that the
// caller turns into a retry or a recovery branch.
//
// A fast path trusts the bound writer's record of its own last save when
// the event log, its index and the metadata still show exactly that; any
// doubt falls back to reading the stored session and comparing. The
// decision runs with the save locks held and writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::session {
class Session;
}  // namespace quillmar::session

namespace quillmar::session::save {

using transcript::Message;

// "session snapshot conflicts with newer transcript".
extern const base::Error kErrSessionSnapshotConflict;
// "session was removed while still open".
extern const base::Error kErrSessionRemovedWhileOpen;

inline constexpr std::string_view kSnapshotConflictStalePrefix = "stale_prefix";
inline constexpr std::string_view kSnapshotConflictDiverged = "diverged";

// What the save is to write; all zero for a first write of a new file.
struct SnapshotWriteDecision {
  // The revision the write is based on (the disk's, or the writer's own).
  int64_t BaseRevision = 0;
  // Reserved in the metadata before writing; 0 until reserved.
  int64_t ReservedRevision = 0;
  // The stored content already equals the snapshot.
  bool Unchanged = false;
  // The snapshot extends the stored list from AppendFrom on and may be
  // written as one append.
  bool AppendOnly = false;
  int64_t AppendFrom = 0;
  // The stored event log was damaged: the replacement repairs it.
  bool Repair = false;
  // Unchanged content, but the metadata records another digest.
  bool MetadataStale = false;
};

// The stored transcript is one this session may not overwrite. Matches
// kErrSessionSnapshotConflict.
class SessionSnapshotConflictError : public base::ErrorBase {
 public:
  std::string Message() const override;
  std::span<const base::Error> Unwrap() const override;

  std::string Path;
  // kSnapshotConflictStalePrefix when the stored file starts with the whole
  // snapshot (the snapshot is an older state of it), else
  // kSnapshotConflictDiverged.
  std::string Kind;
  int64_t ExistingMessages = 0;
  int64_t SnapshotMessages = 0;
  int64_t BaseRevision = 0;
  int64_t DiskRevision = 0;

 private:
  base::Error sentinel_ = kErrSessionSnapshotConflict;
};

// The conflict of a snapshot with the stored list, its kind chosen from the
// two lists.
base::Error SnapshotConflict(std::string_view path, std::span<const Message> disk,
                             std::span<const Message> snapshot, int64_t base_revision,
                             int64_t disk_revision);

// What the event index says of the event log it describes.
struct EventIndexState {
  int64_t LogSize = 0;
  int64_t Revision = 0;
  std::string ContentDigest;
};

// How the decision reads the stored session: the loader without the save
// mutex (a missing transcript is an error matching base::kErrNotExist), and
// the event index reader. Either may be empty: without an index reader the
// fast path never answers; without a loader every stored file counts as
// missing.
struct SnapshotWriteSources {
  std::function<base::Result<std::unique_ptr<Session>>(std::string_view path)> LoadUnlocked;
  std::function<base::Result<EventIndexState>(std::string_view path)> ReadEventIndex;
};

// The store's own: the session loader and the event index reader.
SnapshotWriteSources StoreSnapshotWriteSources();

// The snapshot a save means to write: the list, the session's version at
// it, its content digest, and whether the save asks for a full rewrite.
struct SnapshotToWrite {
  std::span<const Message> Messages;
  uint64_t Version = 0;
  base::Sha256Digest Digest{};
  bool Rewrite = false;
};

// The decision: the fast path when it answers, else the slow one. Fails with
// a SessionSnapshotConflictError, kErrSessionRemovedWhileOpen, the session's
// authority error, or a load or metadata error, all unchanged.
[[nodiscard]] base::Result<SnapshotWriteDecision> ClassifySnapshotWrite(
    const Session& session, std::string_view path, const SnapshotToWrite& snapshot,
    const SnapshotWriteSources& sources, const base::Clock& clock = base::SystemClock());

// The fast path: an answer only when the bound writer's baseline, the event
// log's size, the event index and the metadata all agree. Never reads the
// transcript.
std::optional<SnapshotWriteDecision> WriterTailDecision(const Session& session,
                                                        std::string_view path,
                                                        const SnapshotToWrite& snapshot,
                                                        const SnapshotWriteSources& sources,
                                                        const base::Clock& clock);
// The slow path: loads the stored session and compares.
[[nodiscard]] base::Result<SnapshotWriteDecision> CheckSnapshotWrite(
    const Session& session, std::string_view path, const SnapshotToWrite& snapshot,
    const SnapshotWriteSources& sources, const base::Clock& clock);

}  // namespace quillmar::session::save
