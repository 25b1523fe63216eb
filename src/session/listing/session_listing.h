// Which sessions a folder holds, in which order, and how each looks in a
// list. Listing reads directory entries, file times and the small branch
// metadata only, never a transcript: the preview and turn count come from
// the listing projection in the metadata (listing_projection.h). A session
// whose projection is stale is still listed, marked as not counted yet, so a
// damaged or outdated projection never hides a session. Nothing here writes
// a file, takes a session lock or keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "session/eventlog/branch_meta.h"
#include "session/user_message.h"

namespace quillmar::session::listing {

// The ordering record of one session file, built without reading the
// transcript.
struct SessionOrderInfo {
  std::string Path;
  // The metadata's creation time, else the transcript's modification time.
  base::WallTime CreatedAt = base::kZeroTime;
  // The metadata's update time, else the later modification time of the
  // transcript and its event log.
  base::WallTime LastActivityAt = base::kZeroTime;
  base::WallTime ModTime = base::kZeroTime;  // always LastActivityAt
  std::string Scope;                         // "project" or "global"
  std::string WorkspaceRoot;
  std::string TopicId;
  std::string TopicTitle;
  std::string CustomTitle;
  // From the metadata, or from a recovery branch's file name.
  bool Recovered = false;
  std::string RecoveryReason;
  std::string RecoveryDigest;
  // From the metadata, or peeled from a recovery branch's file name.
  std::string ParentId;
  bool RecoveryPreferred = false;
  // The listing projection as stored.
  int64_t Turns = 0;
  std::string Preview;
  int64_t SchemaVersion = 0;
  int64_t Revision = 0;
  std::string ContentDigest;
  int64_t ListingRevision = 0;
  std::string ListingContentDigest;

  // Whether Preview and Turns describe the content at Revision.
  bool ListingProjectionFresh() const;
};

// One row of a session list.
struct SessionInfo {
  std::string Path;
  base::WallTime CreatedAt = base::kZeroTime;
  base::WallTime LastActivityAt = base::kZeroTime;
  base::WallTime ModTime = base::kZeroTime;
  std::string Preview;
  int64_t Turns = 0;
  // Preview and Turns come from a fresh projection; false while the
  // session waits for a repair of its projection.
  bool CountsKnown = false;
  std::string Scope;
  std::string WorkspaceRoot;
  std::string TopicId;
  std::string TopicTitle;
  std::string CustomTitle;
  bool Recovered = false;
  std::string RecoveryReason;
  std::string RecoveryDigest;
  std::string ParentId;
};

// One session of a folder for the branch tree.
struct BranchInfo {
  eventlog::BranchMeta Meta;
  std::string Path;
  base::WallTime ModTime = base::kZeroTime;
  std::string Preview;
  int64_t Turns = 0;
};

// Decides whether the session at path (with its metadata) is the preferred
// recovery branch. Never fails: doubt is false.
using RecoveryPreferenceResolver =
    std::function<bool(std::string_view path, const eventlog::BranchMeta&)>;

// The placeholder preview of a session counted but not indexed yet, followed
// by its file name.
inline constexpr std::string_view kHistoryBeingIndexedPreview = "History is being indexed — ";

// The default resolver: the metadata names a preferred recovery digest, the
// session loads cleanly (nothing normalised, no event-log damage) and its
// content digest is exactly that digest. Loads the session (under its
// in-process save mutex) only when the metadata claims the preference.
bool RecoveryPreferenceCurrent(std::string_view path, const eventlog::BranchMeta& meta);

// The ordering records of every visible session transcript in dir: later
// activity first, equal times in byte order of the path. A missing folder is
// an empty list; other read errors are returned. Entries that vanish or
// cannot be examined are skipped; unreadable metadata lists the session from
// its file times alone. A missing resolver is RecoveryPreferenceCurrent.
[[nodiscard]] base::Result<std::vector<SessionOrderInfo>>
ListSessionOrderWithRecoveryPreferenceResolver(std::string_view dir,
                                               const RecoveryPreferenceResolver& resolver);

// The rows of dir: SessionInfosFromOrder of its ordering records.
[[nodiscard]] base::Result<std::vector<SessionInfo>> ListSessions(std::string_view dir);

// Rows of the records, in their order: a fresh projection shows its counts
// (a session with no turns is left out); a stale one is shown with
// CountsKnown false when the session has content on disk (its stored preview,
// or the indexing placeholder when that is blank) and left out otherwise.
std::vector<SessionInfo> SessionInfosFromOrder(std::span<const SessionOrderInfo> order);

// Rows for the named sessions (file "<id>.jsonl") of dir, in last-activity
// order. Blank, ".", "..", ids holding a path separator and repeats are
// ignored, as are missing files, folders and invisible sessions; any other
// error examining a file ends the call with that error.
[[nodiscard]] base::Result<std::vector<SessionInfo>> ListSessionsByIdWithRecoveryPreferenceResolver(
    std::string_view dir, std::span<const std::string> ids,
    const RecoveryPreferenceResolver& resolver);

// ListSessionsByIdWithRecoveryPreferenceResolver with the default resolver.
[[nodiscard]] base::Result<std::vector<SessionInfo>> ListSessionsById(
    std::string_view dir, std::span<const std::string> ids);

// The preview and turn count of a stored session, from its loaded messages;
// the load's error unchanged.
[[nodiscard]] base::Result<SessionPreview> LoadSessionPreview(std::string_view path);

// The visible sessions of folder with at least one user-authored turn (read
// from their transcripts), oldest first (creation time, then id), for the
// branch tree. A session whose metadata cannot be read is left out; one
// without metadata is dated by its transcript.
[[nodiscard]] base::Result<std::vector<BranchInfo>> ListBranches(std::string_view folder);

// The projection from the metadata when it is fresh; no transcript is read.
std::optional<SessionPreview> SessionPreviewCached(std::string_view path);

// The transcript is a non-empty file, or else the event log is non-empty.
bool SessionArtifactsHaveContent(std::string_view path);

}  // namespace quillmar::session::listing
