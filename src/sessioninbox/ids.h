// Identifiers and name rules of the session inbox: item and run ids, blob
// stems, idempotency keys and digests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmar::sessioninbox {

// The id of this process's run: made on the first call, then fixed. It is
// stamped on every manifest the process commits and on the items it creates
// or takes in flight.
const std::string& ProcessRunId();

// A new random version-4 UUID in lower-case hex with dashes.
std::string NewRandomId();

// A blob file name without ".json": non-empty, no white space at either
// end, at most 200 bytes, a single local path element without "/", "\" or
// NUL, and not "." or "..".
bool ValidBlobStem(std::string_view stem);

// A caller's idempotency key: non-empty, no white space at either end, at
// most 1024 bytes and no NUL.
bool ValidIdempotencyKey(std::string_view key);

// Exactly 64 lower-case hex digits.
bool ValidSha256(std::string_view digest);

// The first text that is not blank, trimmed; empty when all are blank.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts);

// A session file's base name without a final ".jsonl".
std::string AgentBranchId(std::string_view session_path);

}  // namespace quillmar::sessioninbox
