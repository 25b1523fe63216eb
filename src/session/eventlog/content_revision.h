// The identity of a session file across processes: the content revision (a
// counter raised by exactly one by every save that changes the transcript)
// and the content digest, both kept in the branch metadata, and the
// transcript's last activity time for listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/result.h"
#include "session/eventlog/branch_meta.h"
#include "session/session.h"

namespace quillmar::session::eventlog {

// "invalid session content digest".
extern const base::Error kErrInvalidSessionContentDigest;
// "session revision exhausted".
extern const base::Error kErrSessionRevisionExhausted;

struct ContentRevision {
  int64_t Revision = 0;  // 0 without metadata
  std::string Digest;    // trimmed; empty without one
};
// The revision and digest recorded in the metadata.
[[nodiscard]] base::Result<ContentRevision> SessionContentRevision(
    std::string_view path, const base::Clock& clock = base::SystemClock());
// The recorded identity, or nothing when no digest is recorded.
[[nodiscard]] base::Result<std::optional<PersistedState>> SessionContentIdentity(
    std::string_view path, const base::Clock& clock = base::SystemClock());

// Records a save's digest and revision in the metadata under its lock.
// With a reservation (reserved > 0) the metadata must still show exactly
// that reservation ("session revision reservation changed: ..."); without
// one the stored revision, raised to at least base, goes up by one. Returns
// the revision now recorded.
[[nodiscard]] base::Result<int64_t> RecordSessionContentRevision(BranchMetaWriter& writer,
                                                                 std::string_view path,
                                                                 int64_t base_revision,
                                                                 int64_t reserved,
                                                                 const base::Sha256Digest& digest);

// The later modification time of the transcript and its event log
// ("<stem>.events.jsonl"); missing files and folders do not count. Nothing
// when neither counts.
std::optional<base::WallTime> SessionContentModTime(std::string_view path);

}  // namespace quillmar::session::eventlog
