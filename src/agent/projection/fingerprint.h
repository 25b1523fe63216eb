// Fingerprints that prove a stored projection still fits its transcript.
// The provider-visible fingerprint covers exactly the fields a model sees,
// so that bookkeeping (origins, receipts, timestamps, bounded copies) can
// change without invalidating a projection, while anything the model would
// read differently does. Fingerprints and prefix hashes are the first 16
// bytes of a SHA-256, as 32 lower-case hex digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/message.h"

namespace quillmar::agent::projection {

// The fingerprint of what a model sees of messages: empty only when the
// list cannot be encoded, which never matches a stored hash.
std::string ProviderVisibleFingerprint(const std::vector<transcript::Message>& messages);

// The covered-prefix hash of the first count messages: their fingerprint in
// the provider form after the repair for sending. Empty when count is 0 or
// less or exceeds the list.
std::string CoveredPrefixHash(const std::vector<transcript::Message>& messages, int64_t count);
// The same hash, under the name the bounded-content callers use.
std::string BoundedCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                     int64_t count);
// The hash as computed before the repair for sending took part.
std::string LegacyCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                    int64_t count);
// The hash as computed when tool results were hashed with their full
// bodies (the raw content) instead of the bounded ones.
std::string PromotedCoveredPrefixHash(const std::vector<transcript::Message>& messages,
                                      int64_t count);

// The hash of a summary text; empty for empty text.
std::string SummaryContentHash(std::string_view text);

}  // namespace quillmar::agent::projection
