// The listing projection: the preview line and user-turn count that the
// branch metadata carries for session lists, stamped with the content
// revision and digest they were computed from. A save reserves the next
// revision (invalidating the projection) before it writes content and
// stamps the projection for exactly what it committed afterwards, so a list
// never shows a preview for content that is not on disk; anything else reads
// as stale and is listed as such until a later save or a repair.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "session/eventlog/branch_meta.h"
#include "session/session.h"

namespace quillmar::session::listing {

// Written projections carry this schema version; 0 marks one invalidated by
// a revision reservation.
inline constexpr int64_t kListingProjectionSchema = 2;

// Whether a projection computed at (listing_revision, listing_digest) still
// describes content at (revision, digest): a positive schema, not an older
// schema's projection that counts no turns, and either no revision recorded
// at all or the same positive revision with the same non-empty digest
// (digests compared after trimming white space).
bool SessionListingProjectionFresh(int64_t schema_version, int64_t turns, int64_t revision,
                                   int64_t listing_revision, std::string_view digest,
                                   std::string_view listing_digest);
// The same test on a metadata record.
bool ListingProjectionFresh(const eventlog::BranchMeta& meta);

// Sets the projection fields for the revision and digest meta records now:
// schema kListingProjectionSchema, listing revision = Revision, listing
// digest = trimmed ContentDigest.
void WriteListingProjection(eventlog::BranchMeta& meta, std::string_view preview, int64_t turns);

// Reserves the next content revision before a save writes content: under
// the metadata lock, raises Revision by one, stamps this process's writer
// id and sets the schema to 0 (the projection no longer counts as fresh).
// Returns the reserved revision, or 0 (nothing written) when the session has
// no content on disk yet. "session revision exhausted" at the largest
// revision; errors come back as "invalidate session listing projection: ...".
[[nodiscard]] base::Result<int64_t> InvalidateSessionListingProjection(
    std::string_view path, eventlog::BranchMetaWriter& writer);

// Best effort after a commit: writes the projection computed from messages
// when the metadata still records exactly revision (> 0) and digest_hex.
// Otherwise the record is saved unchanged; a failure is logged ("session:
// listing metadata update deferred") and never reaches the caller.
// As PersistSessionListingProjection with the preview of the messages at hand.
void PersistSessionListingPreview(std::string_view path, const SessionPreview& preview,
                                  int64_t revision, std::string_view digest_hex,
                                  eventlog::BranchMetaWriter& writer);
void PersistSessionListingProjection(std::string_view path, std::span<const Message> messages,
                                     int64_t revision, std::string_view digest_hex,
                                     eventlog::BranchMetaWriter& writer);

// After a committed save: records the persisted baseline (the update's
// revision and digest are the committed ones), then persists the projection
// of committed for that revision and digest.
void MarkPersistedWithListing(Session& session, BaselineUpdate update,
                              std::span<const Message> committed,
                              eventlog::BranchMetaWriter& writer);

// For the session controller after a durable snapshot: writes the given
// projection (and the trimmed model, when not blank) only while the session
// on disk is still the one baseline describes. Takes the save mutex, the
// save lock file and the metadata lock, waiting as a save does. false (no
// error) when the stored content, its revision or the metadata moved on; a
// baseline whose revision is unknown only matches metadata without a
// revision and digest. touch says whether the update time moves.
[[nodiscard]] base::Result<bool> UpdateSessionListingProjectionIfCurrent(
    std::string_view path, std::string_view model, std::string_view preview, int64_t turns,
    bool touch, const PersistedState& baseline, eventlog::BranchMetaWriter& writer);

}  // namespace quillmar::session::listing
