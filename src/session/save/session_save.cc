// The public save entry points of Session: each runs the save pipeline
// (save.h) and, for ordinary saves, tells the persist observer afterwards.
#include "session/persist_observer.h"

#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "session/lease/lock_files.h"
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

void Session::SetPersistObserver(std::shared_ptr<SessionPersistObserver> observer) {
  std::unique_lock lock(mu_);
  persist_observer_ = std::move(observer);
}

std::shared_ptr<SessionPersistObserver> Session::PersistObserver() const {
  std::shared_lock lock(mu_);
  return persist_observer_;
}

base::Result<void> Session::Save(std::string_view path) { return SaveSnapshot(path); }

base::Result<void> Session::SaveSnapshot(std::string_view path) {
  return detail::SaveObserved(*this, path, SaveMode::kSnapshot, DefaultSaveSteps());
}

base::Result<void> Session::SaveRewrite(std::string_view path) {
  return detail::SaveObserved(*this, path, SaveMode::kRewrite, DefaultSaveSteps());
}

base::Result<void> Session::SaveRewriteCompact(std::string_view path) {
  return detail::SaveObserved(*this, path, SaveMode::kRewriteCompact, DefaultSaveSteps());
}

base::Result<void> Session::SaveToolCheckpoint(std::string_view path, bool rewrite) {
  return detail::SaveObserved(*this, path, rewrite ? SaveMode::kRewrite : SaveMode::kToolCheckpoint,
                              DefaultSaveSteps());
}

base::Result<void> Session::SaveWithEphemeralWriter(std::string_view path,
                                                    const EphemeralSave& save) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  SaveSteps& steps = DefaultSaveSteps();
  base::Result<std::function<void()>> release = steps.TryAcquireSessionLease(path);
  if (!release) return base::Fail(std::move(release).error());
  base::Result<void> saved =
      save ? save(path) : detail::SaveObserved(*this, path, SaveMode::kSnapshot, steps);
  (*release)();
  return saved;
}

base::Result<void> Session::SaveIfAbsent(std::string_view path) {
  return SaveWithEphemeralWriter(path, [this](std::string_view leased) -> base::Result<void> {
    SaveSteps& steps = DefaultSaveSteps();
    // The test and the write happen under the same save locks, so of two
    // racing calls (in one process or two) exactly one writes.
    base::Result<void> saved = WithSessionSaveLocks(leased, [&]() -> base::Result<void> {
      if (SessionArtifactExists(leased, steps)) return base::Fail(base::kErrExist);
      return detail::SaveLocked(*this, leased, SaveMode::kSnapshot, steps);
    });
    if (saved) detail::NotifyPersisted(*this, leased, /*rewrite=*/false, /*append_from=*/-1);
    return saved;
  });
}

}  // namespace quillmar::session::save
