// The public save entry points of a session: each runs the save pipeline
// (save.h) and, for ordinary saves, tells the session's persist observer
// afterwards.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "session/session.h"

namespace quillmar::session::save {

// Save and SaveSnapshot write the transcript to path (nothing when it is
// up to date); SaveRewrite also when only earlier content changed;
// SaveRewriteCompact always, compacting the event log. Each tells the
// persist observer afterwards.
[[nodiscard]] base::Result<void> Save(Session& session, std::string_view path);
[[nodiscard]] base::Result<void> SaveSnapshot(Session& session, std::string_view path);
[[nodiscard]] base::Result<void> SaveRewrite(Session& session, std::string_view path);
[[nodiscard]] base::Result<void> SaveRewriteCompact(Session& session, std::string_view path);
// The cheap save after tool results inside a turn: no observer event and
// no listing update until the next ordinary save. With rewrite set it is
// SaveRewrite.
[[nodiscard]] base::Result<void> SaveToolCheckpoint(Session& session, std::string_view path,
                                                    bool rewrite);
// Writes the session only when none of its files exists yet
// (base::kErrExist otherwise), under a lease taken for this save alone.
[[nodiscard]] base::Result<void> SaveIfAbsent(Session& session, std::string_view path);
// Runs save (Save when empty) holding the session's lease, taken without
// waiting for this call only; a lease held elsewhere fails it.
using EphemeralSave = std::function<base::Result<void>(std::string_view path)>;
[[nodiscard]] base::Result<void> SaveWithEphemeralWriter(Session& session, std::string_view path,
                                                         const EphemeralSave& save = {});

}  // namespace quillmar::session::save
