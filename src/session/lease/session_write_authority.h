// Write authority as the lease issues it: which in-memory Session inside
// the process that holds a session lease may still write the session file.
// Every bind of a session to a lease issues a new authority with a new
// generation, which makes every earlier authority of that lease invalid;
// releasing the lease (normally, for a hand-off or into a removal guard)
// invalidates them all.
//
// A save runs between BeginSave and the end of the ActiveSave it returns:
// the lease counts it, and releasing the lease waits for it to end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"
#include "session/write_authority.h"

namespace quillmar::session::lease {

class SessionLease;
class SessionWriter;

// Fixed once issued; shared by reference.
class LeaseWriteAuthority final : public SessionWriteAuthority {
 public:
  // The canonical path of the lease it was issued on.
  const std::string& Path() const override { return path_; }
  uint64_t Generation() const override { return generation_; }
  uint64_t OwnerId() const { return owner_id_; }
  const std::shared_ptr<SessionLease>& Lease() const { return lease_; }
  // The writer it was issued through, or null (issued on the lease).
  SessionWriter* Writer() const { return writer_; }
  std::string WriterId() const override;

  // Still the lease's newest authority, the lease unreleased and still this
  // process's published holder of the path.
  bool Valid() const override;
  bool Covers(std::string_view path) const override;
  // Starts a save of path: waits for the writer's running save to end, then
  // checks Covers and counts the save on the lease. Ending the save stops
  // the lease counting it, waking a waiting release, and lets the writer
  // admit its next save.
  [[nodiscard]] base::Result<ActiveSave> BeginSave(std::string_view path) const override;
  // The writer's baseline records the event log's current size as its tail.
  void RecordBaseline(std::string_view path, int64_t revision, const base::Sha256Digest& digest,
                      bool revision_known) const override;

 private:
  friend class SessionLease;
  friend class SessionWriter;
  LeaseWriteAuthority(std::string path, uint64_t owner_id, uint64_t generation,
                      std::shared_ptr<SessionLease> lease, SessionWriter* writer)
      : path_(std::move(path)),
        owner_id_(owner_id),
        generation_(generation),
        lease_(std::move(lease)),
        writer_(writer) {}

  // The end of a save that BeginSave counted.
  static void EndSave(const std::shared_ptr<SessionLease>& lease, SessionWriter* writer);

  std::string path_;
  uint64_t owner_id_ = 0;
  uint64_t generation_ = 0;
  std::shared_ptr<SessionLease> lease_;
  SessionWriter* writer_ = nullptr;  // owned by the lease
};

}  // namespace quillmar::session::lease
