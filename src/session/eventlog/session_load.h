// Loading a stored session: turns its files back into an in-memory Session,
// reading the event log when it is usable and the checkpoint otherwise,
// repairing the shape of older transcripts in memory only, and seeding the
// persisted baseline so that the next save knows exactly what is on disk.
// Also the one written form of a session path that every table and lock of
// the store keys by, the load the listing uses (with the content's
// identity), and the rebuild of a lost checkpoint from the event log that
// the save pipeline runs first. A load never writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/session.h"

namespace quillmar::session::eventlog {

// "" for a path that is empty or white space, else pathidentity::Canonical.
std::string CanonicalSessionPath(std::string_view path);

// Loads the session at path under its in-process save mutex. Fails (and
// makes no session) when the files cannot be read: no checkpoint and no
// usable log, an undecodable checkpoint, a log of a newer schema. A damaged
// log tail is no failure (the valid prefix loads and the session notes the
// damage), and neither is a log past the replay limits (the checkpoint
// loads instead).
[[nodiscard]] base::Result<std::unique_ptr<Session>> LoadSession(std::string_view path);
// The same for a caller that holds the save lock already.
[[nodiscard]] base::Result<std::unique_ptr<Session>> LoadSessionUnlocked(std::string_view path);

// The identity of what a listing load read.
struct LoadedContentIdentity {
  base::Sha256Digest Digest{};
  std::string DigestHex;
  // The metadata's revision, known only when the metadata's digest is that
  // of the content read.
  int64_t Revision = 0;
  bool RevisionKnown = false;
};
struct DisplayMessagesLoad {
  std::vector<Message> Messages;  // as stored: no normalisation
  bool Clean = false;             // no damage in the event log
  LoadedContentIdentity Identity;
};
// The listing's load. The caller holds the save lock when it needs a view
// consistent with the metadata.
[[nodiscard]] base::Result<DisplayMessagesLoad> LoadSessionDisplayMessagesContextUnlocked(
    const base::Context& ctx, std::string_view path);
[[nodiscard]] base::Result<DisplayMessagesLoad> LoadSessionDisplayMessagesUnlocked(
    std::string_view path);

// Rebuilds a missing or empty checkpoint from a usable, undamaged event log
// that holds at least one message ("rebuild checkpoint from WAL: ..." when
// the write fails). Any other state is left alone.
[[nodiscard]] base::Result<void> HealEmptyCheckpointFromWal(
    std::string_view path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::eventlog
