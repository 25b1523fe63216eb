// The display index, "<stem>.display-index.json": for every message of the
// checkpoint the byte range of its line, its role and a few flags (starts a
// user turn, host-generated, steer, tool result, pinned context, images,
// tool calls), plus the counts and listing preview of the whole transcript.
// With it front ends read a range of messages by seeking, listings show
// turn counts without parsing the transcript, and the save pipeline can
// append to the checkpoint in place (display_read_model.h).
//
// The ranges are those of the checkpoint's line encoding, so an index is
// built from the message list alone. Writers run under the session's save
// lock; readers take none and check sizes instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/result.h"
#include "base/time_format.h"
#include "fileutil/file_ops.h"
#include "transcript/message.h"

namespace quillmar::session::listing {

using transcript::Message;

struct DisplayIndexEntry {
  int64_t Index = 0;   // position in the transcript
  int64_t Offset = 0;  // of its line in the checkpoint
  int64_t Length = 0;  // of its line, line feed included
  std::string Role;
  // User-authored turns up to and including this message.
  int64_t AuthoredTurn = 0;
  bool StartsTurn = false;
  bool HasImages = false;
  bool HasToolCalls = false;
  bool LocalOnly = false;
  bool ToolResult = false;
  bool PinnedContextRevision = false;
  bool Synthetic = false;  // a user-role message the host wrote
  bool Steer = false;      // a user-role message carrying a mid-turn steer

  bool operator==(const DisplayIndexEntry&) const = default;
};

struct SessionDisplayIndex {
  int64_t SchemaVersion = 1;
  int64_t Revision = 0;
  bool RevisionKnown = false;
  std::string ContentDigest;   // hex
  int64_t TranscriptSize = 0;  // sum of all entry lengths
  int64_t MessageCount = 0;
  int64_t AuthoredTurns = 0;
  std::string ListingPreview;
  bool ListingPreviewKnown = false;
  std::vector<DisplayIndexEntry> Entries;
  base::WallTime UpdatedAt = base::kZeroTime;

  bool operator==(const SessionDisplayIndex&) const = default;
};

// "<stem>.display-index.json"; empty for an empty path.
std::string SessionDisplayIndexPath(std::string_view path);

// The entry of the message at position with the given line, and the
// authored-turn count after it.
struct ClassifiedEntry {
  DisplayIndexEntry Entry;
  int64_t AuthoredTurns = 0;
};
ClassifiedEntry ClassifyDisplayIndexMessage(int64_t position, int64_t offset, int64_t length,
                                            int64_t authored_turns, const Message& message);

// Appends entries for messages[first...] to index, the first line at
// offset, and sets the index's size and authored-turn count.
[[nodiscard]] base::Result<void> EncodeDisplayIndexEntriesContext(const base::Context& ctx,
                                                                  SessionDisplayIndex& index,
                                                                  std::span<const Message> messages,
                                                                  size_t first, int64_t offset,
                                                                  int64_t authored_turns);

// A complete index of messages.
[[nodiscard]] base::Result<SessionDisplayIndex> BuildSessionDisplayIndexContext(
    const base::Context& ctx, std::span<const Message> messages, int64_t revision,
    bool revision_known, const base::Sha256Digest& digest,
    const base::Clock& clock = base::SystemClock());

// The stored index at index_path extended by the messages after
// previous_count, when it describes exactly those previous_count messages
// at revision - 1; nothing otherwise.
std::optional<SessionDisplayIndex> ExtendSessionDisplayIndex(
    const std::string& index_path, std::span<const Message> messages, int64_t revision,
    int64_t previous_count, const base::Sha256Digest& digest,
    const base::Clock& clock = base::SystemClock());

// As ExtendSessionDisplayIndex from stored, the index the file holds.
std::optional<SessionDisplayIndex> ExtendDisplayIndexFrom(
    SessionDisplayIndex stored, std::span<const Message> messages, int64_t revision,
    int64_t previous_count, const base::Sha256Digest& digest,
    const base::Clock& clock = base::SystemClock());

// Reads the index at a path: LoadSessionDisplayIndex, or a reader that
// gives the same answer without reading a file it read before.
using DisplayIndexReader =
    std::function<base::Result<SessionDisplayIndex>(const std::string& index_path)>;

// The save pipeline's refresh after a save: extends the stored index when
// previous_count > 0 allows it, else builds it whole (-1 forces that).
[[nodiscard]] base::Result<void> RefreshSessionDisplayIndex(
    std::string_view path, std::span<const Message> messages, int64_t revision,
    int64_t previous_count, const base::Sha256Digest& digest,
    fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock());
// As RefreshSessionDisplayIndex, reading the stored index through read.
[[nodiscard]] base::Result<void> RefreshSessionDisplayIndexWith(
    std::string_view path, const DisplayIndexReader& read, std::span<const Message> messages,
    int64_t revision, int64_t previous_count, const base::Sha256Digest& digest,
    fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock());

// Publishes index at index_path atomically and durably.
[[nodiscard]] base::Result<void> WriteSessionDisplayIndexContext(
    const base::Context& ctx, const std::string& index_path, const SessionDisplayIndex& index,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

// Reads and validates the index at index_path: counts, positions and byte
// ranges must agree with each other. Whether it describes the current
// transcript is for the caller to check.
[[nodiscard]] base::Result<SessionDisplayIndex> LoadSessionDisplayIndex(
    const std::string& index_path);

}  // namespace quillmar::session::listing
