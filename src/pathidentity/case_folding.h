// Whether a folder looks names up without regard to letter case. Path
// identities fold case only below such folders: on the case-sensitive file
// systems Linux normally uses, "Notes.md" and "notes.md" are two files and
// must keep two identities.
#pragma once

#include <functional>
#include <string>

namespace quillmar::pathidentity {

// Answers for one existing folder (absolute, clean) whether lookups in it
// ignore letter case.
using CaseProbe = std::function<bool(const std::string& folder)>;

// The real probe: true for a folder with the per-folder case-folding flag
// (ext4, f2fs) and for folders on FAT and exFAT volumes. Everything else,
// network shares included, counts as case-sensitive; a folder that cannot be
// opened counts as case-sensitive too.
bool FolderIgnoresCase(const std::string& folder);

}  // namespace quillmar::pathidentity
