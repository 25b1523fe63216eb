// The save pipeline: every save of a Session to its own file runs here. It
// takes the save locks, passes the write authority gate, lets the write
// decision say whether the snapshot is a no-op, an append or a full
// replacement (or a conflict), and then writes, in this order: the revision
// reservation in the metadata, the event log, the checkpoint, the content
// revision and digest in the metadata, the event index, the display index,
// the in-memory baseline and the listing projection. Only the first four
// can fail a save; the later ones are rebuilt by their readers, so their
// failures are logged and the save stands.
//
// A save interrupted at any step leaves the last durable state loadable:
// the event log is written before the checkpoint and the metadata, so a
// loader that finds the log ahead replays it, and the next save sees the
// reserved revision as the disk's and goes one past it.
//
// Lock order, outermost first: the in-process save mutex of the canonical
// path, the save lock file "<path>.lock", the writer's save mutex and the
// lease's active-save count (the authority gate), then short holds of the
// session's lock and of the metadata lock.
#pragma once

#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "session/save/save_steps.h"
#include "session/session.h"

namespace quillmar::session::save {

// Runs fn holding the save locks of path: the in-process save mutex, the
// session folder (created when missing: "create session dir: ..."), then
// the save lock file, waited for at most 5 s ("lock session file: ...",
// wrapping kErrSessionFileLockHeld). Both are released however fn ends.
[[nodiscard]] base::Result<void> WithSessionSaveLocks(
    std::string_view path, const std::function<base::Result<void>()>& fn,
    const base::Clock& clock = base::SystemClock());

// Whether any file of the session exists: the transcript itself (not
// followed when it is a link) or one of its sidecars, the event log only
// when it has a usable header (a probe error counts as existing).
bool SessionArtifactExists(std::string_view path, SaveSteps& steps = DefaultSaveSteps());

namespace detail {
// One save of session to path in mode, under WithSessionSaveLocks; no
// observer is told.
[[nodiscard]] base::Result<void> SaveSession(Session& session, std::string_view path, SaveMode mode,
                                             SaveSteps& steps);
// The pipeline itself; the caller holds the save locks.
[[nodiscard]] base::Result<void> SaveLocked(Session& session, std::string_view path, SaveMode mode,
                                            SaveSteps& steps);
// SaveSession, then, unless it failed or was a tool checkpoint, the
// observer told (persist_observer.h).
[[nodiscard]] base::Result<void> SaveObserved(Session& session, std::string_view path,
                                              SaveMode mode, SaveSteps& steps);
// Tells the session's observer (if any) about a save of path; append_from
// is the display index's message count before it, or -1.
void NotifyPersisted(const Session& session, std::string_view path, bool rewrite,
                     int64_t append_from);
}  // namespace detail

}  // namespace quillmar::session::save
