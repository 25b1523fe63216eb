// The names of new session transcripts: "<UTC timestamp>-<label>.jsonl" in
// the sessions folder, so that a folder listing sorts by creation time and
// the label stays readable. The session id everywhere in the store is the
// file name without ".jsonl".
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace quillmar::session::listing {

// The label used when the caller gives none.
inline constexpr std::string_view kDefaultSessionLabel = "session";

// The file name part of a label: each of / \ : < > " | ? * and every control
// character becomes "-"; nothing else changes (no trimming, no shortening).
std::string SessionFileLabel(std::string_view label);

// dir joined with "YYYYMMDD-hhmmss.nnnnnnnnn-<label>.jsonl", the time being
// clock's current time in UTC with all nine fraction digits. Touches no
// file.
std::string NewSessionPath(std::string_view dir, std::string_view label,
                           const base::Clock& clock = base::SystemClock());

}  // namespace quillmar::session::listing
