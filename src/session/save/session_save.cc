#include "session/save/session_save.h"

#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "session/lease/lock_files.h"
#include "session/persist_observer.h"
#include "session/save/save.h"
#include "session/session.h"

namespace quillmar::session::save {
namespace detail {

void NotifyPersisted(const Session& session, std::string_view path, bool rewrite,
                     int64_t append_from) {
  const std::shared_ptr<SessionPersistObserver> observer = session.PersistObserver();
  if (!observer) return;
  SessionPersistEvent event{
      .Path = std::string(path),
      .MessageCount = static_cast<int64_t>(session.Len()),
      .AppendFrom = append_from,
      .Rewrite = rewrite,
  };
  if (std::optional<PersistedState> state = session.PersistedStateFor(path)) {
    event.Revision = state->Revision;
    event.ContentDigest = state->DigestHex;
  }
  (void)observer->EnqueueSessionPersist(event);  // the answer only says whether work was queued
}

base::Result<void> SaveObserved(Session& session, std::string_view path, SaveMode mode,
                                SaveSteps& steps) {
  int64_t append_from = -1;
  if (mode == SaveMode::kSnapshot) {
    append_from = steps.DisplayIndexMessageCount(path).value_or(-1);
  }
  base::Result<void> saved = SaveSession(session, path, mode, steps);
  if (saved && mode != SaveMode::kToolCheckpoint) {
    NotifyPersisted(session, path, mode != SaveMode::kSnapshot, append_from);
  }
  return saved;
}

}  // namespace detail

base::Result<void> Save(Session& session, std::string_view path) {
  return SaveSnapshot(session, path);
}

base::Result<void> SaveSnapshot(Session& session, std::string_view path) {
  return detail::SaveObserved(session, path, SaveMode::kSnapshot, DefaultSaveSteps());
}

base::Result<void> SaveRewrite(Session& session, std::string_view path) {
  return detail::SaveObserved(session, path, SaveMode::kRewrite, DefaultSaveSteps());
}

base::Result<void> SaveRewriteCompact(Session& session, std::string_view path) {
  return detail::SaveObserved(session, path, SaveMode::kRewriteCompact, DefaultSaveSteps());
}

base::Result<void> SaveToolCheckpoint(Session& session, std::string_view path, bool rewrite) {
  return detail::SaveObserved(
      session, path, rewrite ? SaveMode::kRewrite : SaveMode::kToolCheckpoint, DefaultSaveSteps());
}

base::Result<void> SaveWithEphemeralWriter(Session& session, std::string_view path,
                                           const EphemeralSave& save) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  SaveSteps& steps = DefaultSaveSteps();
  base::Result<std::function<void()>> release = steps.TryAcquireSessionLease(path);
  if (!release) return base::Fail(std::move(release).error());
  base::Result<void> saved =
      save ? save(path) : detail::SaveObserved(session, path, SaveMode::kSnapshot, steps);
  (*release)();
  return saved;
}

base::Result<void> SaveIfAbsent(Session& session, std::string_view path) {
  return SaveWithEphemeralWriter(
      session, path, [&session](std::string_view leased) -> base::Result<void> {
        SaveSteps& steps = DefaultSaveSteps();
        // The test and the write happen under the same save locks, so of two
        // racing calls (in one process or two) exactly one writes.
        base::Result<void> saved = WithSessionSaveLocks(leased, [&]() -> base::Result<void> {
          if (SessionArtifactExists(leased, steps)) return base::Fail(base::kErrExist);
          return detail::SaveLocked(session, leased, SaveMode::kSnapshot, steps);
        });
        if (saved) detail::NotifyPersisted(session, leased, /*rewrite=*/false, /*append_from=*/-1);
        return saved;
      });
}

}  // namespace quillmar::session::save
