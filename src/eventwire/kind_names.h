// Wire names of the event kinds and the rules that say which frames may be
// dropped under pressure and which must reach a session mirror.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "event/kind.h"
#include "eventwire/wire_event.h"

namespace quillmar::eventwire {

// The wire name of a kind; none for an integer outside 0..30.
std::optional<std::string_view> KindName(event::Kind kind);
// The 31 names in the order of the kind integers.
const std::array<std::string_view, event::kKindCount>& KindNames();

// The stream kinds ("text", "reasoning", "tool_progress", "stream_attempt"):
// subscriber queues and the mirror queue drop these first when full.
bool WireKindIsRecoverable(std::string_view kind);

// True for "turn_done" and "session_changed", and for a "notice" whose code
// is "session_reclaimed", "session_taken_over", "background_job_finished"
// or "session_reclaim_requested".
bool EventMustReachMirror(const Event& event);
// EventMustReachMirror of an encoded frame; false when it does not decode
// as a wire event.
bool FrameMustReachMirror(std::string_view frame);

}  // namespace quillmar::eventwire
