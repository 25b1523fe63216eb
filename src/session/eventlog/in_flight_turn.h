// The in-flight turn marker in the branch metadata, which lets the session
// lifecycle tell a turn that a crash interrupted from one that committed:
// set when a turn starts, prepared with the content digest the turn is
// about to save, cleared once that save is done. A marker still present on
// resume whose commit digest matches the transcript means the turn did
// complete; otherwise the turn is repaired from its start index.
//
// Every operation holds the session's metadata lock for its read-modify-
// write and keeps the metadata's updated time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "session/eventlog/branch_meta.h"

namespace quillmar::session::eventlog {

// Stores a new marker for a turn starting at start_message_index (clamped
// to 0), stamped with the metadata's current revision and digest, replacing
// any older one. Creates the metadata when missing.
[[nodiscard]] base::Result<InFlightTurnMeta> BeginSessionInFlightTurn(BranchMetaWriter& writer,
                                                                      std::string_view path,
                                                                      int64_t start_message_index,
                                                                      bool preserve_user);
// Stores marker as it is (a session moving to a new transcript takes its
// marker along).
[[nodiscard]] base::Result<void> SetSessionInFlightTurn(BranchMetaWriter& writer,
                                                        std::string_view path,
                                                        InFlightTurnMeta marker);
// Removes the stored marker when it is marker: the same id, or, for a
// marker without id, the same fields; an empty marker matches any. False
// when nothing was stored or it did not match.
[[nodiscard]] base::Result<bool> ClearSessionInFlightTurnIfMatch(BranchMetaWriter& writer,
                                                                 std::string_view path,
                                                                 const InFlightTurnMeta& marker);
// Records the digest the turn is committing on the stored marker with
// marker's id and returns the stored marker so prepared; nothing when the
// digest or the id is blank (without touching the file) or no such marker
// is stored.
[[nodiscard]] base::Result<std::optional<InFlightTurnMeta>> PrepareSessionInFlightTurnCommit(
    BranchMetaWriter& writer, std::string_view path, std::string_view commit_digest,
    const InFlightTurnMeta& marker);

}  // namespace quillmar::session::eventlog
