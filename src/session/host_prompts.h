// Texts the host wraps around or injects into user prompts that the session
// store has to recognise: the mid-turn steer marker, the delivery-mode
// trailer, the executor hand-off prompt, and the merge of dismissed todo
// batches kept in the branch metadata. The turn loop and the sub-agent code
// produce these texts; the rules for reading them back live here so that
// every reader agrees.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/message.h"

namespace quillmar::session {

// Opens every user message that carries a mid-turn steer.
inline constexpr std::string_view kMidTurnSteerMarker =
    "[Mid-turn steer queued by the user. Do not treat this as a new task; use it only as "
    "additional guidance for the current task after completing the current step.]";

// The block appended to prompts while a session is in delivery-first mode.
inline constexpr std::string_view kDeliveryRuntimeBlock =
    "<delivery-runtime>\n"
    "This session is in delivery-first mode. Before any state-changing tool call,\n"
    "establish concrete, verifiable acceptance criteria with todo_write. After the\n"
    "change, inspect the result, run relevant verification, and sign off each step\n"
    "with complete_step citing the successful verification command. The host enforces\n"
    "these gates and will reject mutation or finalization when evidence is missing.\n"
    "</delivery-runtime>";

// The steer text of a user message carrying a mid-turn steer: the text after
// the marker (which may follow leading response- or reasoning-language
// blocks), less one leading line feed and a trailing delivery block. None
// for any other text.
std::optional<std::string> SteerText(std::string_view text);

// The task of an executor hand-off prompt ("# Quillmar executor handoff" ...
// "Original task:\n" <task> ["\n\nPlanner output:" ...]); any other text, or
// a hand-off with an empty task, comes back unchanged.
std::string HandoffTask(std::string_view text);

// A host-written user message that carries a revision of the pinned
// workspace context ("<pinned_context_revision ..."), which compaction
// keeps in place.
bool IsPinnedContextRevision(const transcript::Message& message);

// The lists joined in order, each id trimmed, blank and repeated ids dropped
// (the first stays), only the last 160 kept.
std::vector<std::string> MergeDismissedTodoBatches(std::span<const std::vector<std::string>> lists);

}  // namespace quillmar::session
