// The file names of recovery branches: a snapshot that conflicts with a newer
// transcript is saved beside it as "<parent id>-recovery-<16 hex digits>.jsonl".
// Listings read the parent back from such a name, renames shorten over-long
// names with the same stem rule, and the recovery writer names new branches.
// Pure functions of text; no file is touched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::session::listing {

// The marker between a recovery branch's parent id and its 16 hex digits.
inline constexpr std::string_view kRecoveryFilenameMarker = "-recovery-";
// The longest stem, in bytes, put in front of the marker unchanged.
inline constexpr size_t kRecoveryParentStemMaxBytes = 80;

// Removes one recovery suffix from an id (trimmed first): the prefix before
// the last marker, which must be followed by exactly 16 hex digits. Nothing
// when there is no such suffix, or the prefix is blank, "." or holds a
// folder separator.
std::optional<std::string> PeelRecoveryFilenameSuffix(std::string_view id);

// The id of the session a recovery branch file recovers (one suffix peeled
// from the file's id).
std::optional<std::string> RecoveryFilenameParentId(std::string_view path);
// The id left once every recovery suffix is peeled; nothing when the file's
// id has none.
std::optional<std::string> RecoveryFilenameRootId(std::string_view path);
bool LooksLikeRecoveryFilename(std::string_view path);
// RecoveryFilenameRootId, else the file's trimmed id, else "session".
std::string RecoveryRootId(std::string_view path);

// The stem a branch of root_id is named from. A short plain id is used as
// it is; an id holding the marker, or longer than 80 bytes, is cut (at most
// 80 bytes, whole characters, "-_. " trimmed from both ends) and given "-"
// and 12 hex digits of its SHA-256, so that distinct long ids stay distinct.
std::string RecoveryParentStem(std::string_view root_id);

// The longest prefix of text made of whole UTF-8 characters (an invalid
// byte counts as one) that fits in limit bytes.
std::string TruncateUtf8Bytes(std::string_view text, long limit);

}  // namespace quillmar::session::listing
