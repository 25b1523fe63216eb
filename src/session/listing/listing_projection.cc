#include "session/listing/listing_projection.h"

#include <limits>
#include <utility>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/session_load.h"
#include "session/lease/lock_files.h"
#include "session/lease/writer_id.h"
#include "session/listing/session_listing.h"
#include "session/user_message.h"

namespace quillmar::session::listing {

namespace {

// The metadata no longer records the baseline's content; never leaves this
// file.
const base::Error kErrListingBaselineMoved = base::New("listing baseline moved");

}  // namespace

bool SessionListingProjectionFresh(int64_t schema_version, int64_t turns, int64_t revision,
                                   int64_t listing_revision, std::string_view digest,
                                   std::string_view listing_digest) {
  if (schema_version <= 0) return false;
  // The first schema wrote zero-turn projections for sessions it had not
  // indexed yet, so such a record proves nothing whatever its revisions say.
  if (turns == 0 && schema_version < 2) return false;
  digest = base::TrimSpace(digest);
  listing_digest = base::TrimSpace(listing_digest);
  if (revision == 0 && listing_revision == 0 && digest.empty() && listing_digest.empty()) {
    return true;
  }
  return revision > 0 && revision == listing_revision && !digest.empty() &&
         digest == listing_digest;
}

bool ListingProjectionFresh(const eventlog::BranchMeta& meta) {
  return SessionListingProjectionFresh(meta.SchemaVersion, meta.Turns, meta.Revision,
                                       meta.ListingRevision, meta.ContentDigest,
                                       meta.ListingContentDigest);
}

void WriteListingProjection(eventlog::BranchMeta& meta, std::string_view preview, int64_t turns) {
  meta.Preview = std::string(preview);
  meta.Turns = turns;
  meta.SchemaVersion = kListingProjectionSchema;
  meta.ListingRevision = meta.Revision;
  meta.ListingContentDigest = std::string(base::TrimSpace(meta.ContentDigest));
}

base::Result<int64_t> InvalidateSessionListingProjection(std::string_view path,
                                                         eventlog::BranchMetaWriter& writer) {
  // A brand-new session has nothing a stale projection could describe; its
  // first commit records revision 1 without a reservation.
  if (!SessionArtifactsHaveContent(path)) return int64_t{0};
  int64_t reserved = 0;
  base::Result<void> updated = writer.Update(
      path, /*touch_updated=*/false, [&](eventlog::BranchMeta& meta) -> base::Result<void> {
        if (meta.Revision == std::numeric_limits<int64_t>::max()) {
          return base::Fail(eventlog::kErrSessionRevisionExhausted);
        }
        meta.Revision = std::max<int64_t>(meta.Revision, 0) + 1;
        meta.WriterId = lease::ProcessWriterId();
        meta.SchemaVersion = 0;
        reserved = meta.Revision;
        return {};
      });
  if (!updated) {
    return base::Fail(base::Wrap(updated.error(), "invalidate session listing projection"));
  }
  return reserved;
}

void PersistSessionListingProjection(std::string_view path, std::span<const Message> messages,
                                     int64_t revision, std::string_view digest_hex,
                                     eventlog::BranchMetaWriter& writer) {
  PersistSessionListingPreview(path, SessionPreviewFromMessages(messages), revision, digest_hex,
                               writer);
}

void PersistSessionListingPreview(std::string_view path, const SessionPreview& preview,
                                  int64_t revision, std::string_view digest_hex,
                                  eventlog::BranchMetaWriter& writer) {
  const std::string digest(base::TrimSpace(digest_hex));
  base::Result<void> updated = writer.Update(
      path, /*touch_updated=*/false, [&](eventlog::BranchMeta& meta) -> base::Result<void> {
        // Another writer that moved the revision or digest since this commit
        // owns the projection now; stamping ours would describe content that
        // is no longer on disk.
        if (revision > 0 && meta.Revision == revision &&
            base::TrimSpace(meta.ContentDigest) == digest) {
          WriteListingProjection(meta, preview.Preview, preview.Turns);
        }
        return {};
      });
  if (!updated) {
    base::LogWarn("session: listing metadata update deferred",
                  {{"path", std::string(path)}, base::ErrAttr(updated.error())});
  }
}

void MarkPersistedWithListing(Session& session, BaselineUpdate update,
                              std::span<const Message> committed,
                              eventlog::BranchMetaWriter& writer) {
  const std::string path = update.Path;
  const int64_t revision = update.Revision;
  const std::string digest = base::HexEncode(update.Digest);
  session.SetPersistedBaseline(std::move(update));
  PersistSessionListingProjection(path, committed, revision, digest, writer);
}

base::Result<bool> UpdateSessionListingProjectionIfCurrent(
    std::string_view path, std::string_view model, std::string_view preview, int64_t turns,
    bool touch, const PersistedState& baseline, eventlog::BranchMetaWriter& writer) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  const lease::SavePathLock save_mutex = lease::LockSessionSavePath(path);
  base::Result<lease::SessionLockFile> save_file =
      lease::LockSessionFile(base::Background(), path, writer.Clock());
  if (!save_file) return base::Fail(base::Wrap(save_file.error(), "lock session file"));

  base::Result<eventlog::DisplayMessagesLoad> stored =
      eventlog::LoadSessionDisplayMessagesUnlocked(path);
  if (!stored) return base::Fail(std::move(stored).error());
  const eventlog::LoadedContentIdentity& identity = stored->Identity;
  if (identity.DigestHex != baseline.DigestHex ||
      identity.RevisionKnown != baseline.RevisionKnown ||
      (baseline.RevisionKnown && identity.Revision != baseline.Revision)) {
    return false;
  }

  bool applied = false;
  base::Result<void> updated =
      writer.Update(path, touch, [&](eventlog::BranchMeta& meta) -> base::Result<void> {
        const std::string_view digest = base::TrimSpace(meta.ContentDigest);
        const bool matches = baseline.RevisionKnown ? meta.Revision == baseline.Revision &&
                                                          digest == baseline.DigestHex
                                                    : meta.Revision == 0 && digest.empty();
        // Abandons the update: the metadata belongs to a newer save.
        if (!matches) return base::Fail(kErrListingBaselineMoved);
        if (!base::TrimSpace(model).empty()) meta.Model = std::string(base::TrimSpace(model));
        WriteListingProjection(meta, preview, turns);
        applied = true;
        return {};
      });
  if (!updated) {
    if (updated.error() == kErrListingBaselineMoved) return false;
    return base::Fail(std::move(updated).error());
  }
  return applied;
}

}  // namespace quillmar::session::listing
