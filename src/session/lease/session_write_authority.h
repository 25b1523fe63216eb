// Write authority: which in-memory Session inside the process that holds a
// session lease may still write the session file. Every bind of a session
// to a lease issues a new authority with a new generation, which makes every
// earlier authority of that lease invalid; releasing the lease (normally,
// for a hand-off or into a removal guard) invalidates them all. A session
// that requires authority refuses to save without a valid one, so an older
// Session object, or a save queued on a path the controller has moved away
// from, can never write through afterwards.
//
// A save runs between BeginSave and the end of the ActiveSave it returns:
// the lease counts it, and releasing the lease waits for it to end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"

namespace quillmar::session::lease {

class SessionLease;
class SessionWriter;

// "session write authority missing": none bound where one is required.
extern const base::Error kErrSessionWriteAuthorityMissing;
// "session write authority stale": superseded, for another path, or of a
// released lease.
extern const base::Error kErrSessionWriteAuthorityStale;

// One running save under an authority. Finish (or destruction) ends it
// once: the lease stops counting it, waking a waiting release, and the
// writer admits its next save. A default-made one stands for a save that
// needs no authority and ends nothing.
class ActiveSave {
 public:
  ActiveSave() = default;
  ActiveSave(ActiveSave&& other) noexcept;
  ActiveSave& operator=(ActiveSave&& other) noexcept;
  ActiveSave(const ActiveSave&) = delete;
  ActiveSave& operator=(const ActiveSave&) = delete;
  ~ActiveSave() { Finish(); }

  void Finish();

 private:
  friend class SessionWriteAuthority;
  ActiveSave(std::shared_ptr<SessionLease> lease, SessionWriter* writer)
      : lease_(std::move(lease)), writer_(writer) {}

  std::shared_ptr<SessionLease> lease_;
  SessionWriter* writer_ = nullptr;  // owned by the lease
};

// Fixed once issued; shared by reference.
class SessionWriteAuthority {
 public:
  // The canonical path of the lease it was issued on.
  const std::string& Path() const { return path_; }
  uint64_t Generation() const { return generation_; }
  uint64_t OwnerId() const { return owner_id_; }
  const std::shared_ptr<SessionLease>& Lease() const { return lease_; }
  // The writer it was issued through, or null (issued on the lease).
  SessionWriter* Writer() const { return writer_; }

  // Still the lease's newest authority, the lease unreleased and still this
  // process's published holder of the path.
  bool Valid() const;
  // Valid and for path (any written form of the authority's path).
  bool Covers(std::string_view path) const;
  // Starts a save of path: waits for the writer's running save to end, then
  // checks Covers and counts the save on the lease. kErrSessionWriteAuthorityStale
  // when it does not cover path.
  [[nodiscard]] base::Result<ActiveSave> BeginSave(std::string_view path) const;

 private:
  friend class SessionLease;
  friend class SessionWriter;
  SessionWriteAuthority(std::string path, uint64_t owner_id, uint64_t generation,
                        std::shared_ptr<SessionLease> lease, SessionWriter* writer)
      : path_(std::move(path)),
        owner_id_(owner_id),
        generation_(generation),
        lease_(std::move(lease)),
        writer_(writer) {}

  std::string path_;
  uint64_t owner_id_ = 0;
  uint64_t generation_ = 0;
  std::shared_ptr<SessionLease> lease_;
  SessionWriter* writer_ = nullptr;  // owned by the lease
};

// Records a save's or load's state of path as the baseline of the
// authority's writer (nothing without one), with the event log's current
// size as its tail.
void RecordWriterBaseline(const SessionWriteAuthority* authority, std::string_view path,
                          int64_t revision, const base::Sha256Digest& digest, bool revision_known);

}  // namespace quillmar::session::lease
