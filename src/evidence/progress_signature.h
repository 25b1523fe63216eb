// Progress signatures: a stable digest of what one successful receipt did
// (a change, a command and its output, a todo list, a sign-off, a review, a
// read and its output), and a fingerprint of all of a ledger's signatures.
// The turn loop and goal mode compare them across turns to see whether new
// work was done; equal work gives equal digests whatever the spacing or key
// order of the call's arguments.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "evidence/records.h"

namespace quillmar::evidence {

// 64 lower-case hex digits, or "" for a receipt without a signature.
std::string ProgressReceiptSignature(const Receipt& receipt);
// The SHA-256 (hex) of the sorted distinct signatures joined by zero bytes.
std::string ProgressFingerprintOf(const std::set<std::string>& signatures);

}  // namespace quillmar::evidence
