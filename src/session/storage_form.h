// The storage form of a transcript message and the comparisons built on it.
// Two writers must agree byte for byte on what a message is on disk, so
// equality, prefixes and compatibility of transcripts are all decided on
// this one encoding rather than on the in-memory records.
#pragma once

#include <span>
#include <string>

#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::session {

using transcript::Message;

// The message's transcript line with its creation time cleared (so the
// member is left out). Fails only when a raw JSON member is not JSON.
[[nodiscard]] base::Result<std::string> StorageForm(const Message& message);

// Byte-identical storage forms; a message that cannot be encoded equals
// nothing, not even itself.
bool MessagesEqualForStorage(const Message& a, const Message& b);
// Same length and storage-equal pairwise.
bool MessagesEqualForStorageList(std::span<const Message> a, std::span<const Message> b);
// Storage-equal, or storage-equal once a leading "system" message is dropped
// from each list that has one (a refreshed system prompt does not make two
// transcripts different conversations).
bool MessagesCompatibleForStorageBaseline(std::span<const Message> a, std::span<const Message> b);
// list starts with messages storage-equal to all of prefix.
bool MessagesHavePrefix(std::span<const Message> list, std::span<const Message> prefix);
// MessagesHavePrefix after dropping a leading "system" message from each.
bool MessagesHavePrefixWithCompatibleSystem(std::span<const Message> list,
                                            std::span<const Message> prefix);

}  // namespace quillmar::session
