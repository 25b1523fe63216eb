// Creating and deleting every file of a session at once: the minimal files
// of a new session (an empty transcript and its branch metadata), and the
// removal of a session with all of its sidecars, folders, sub-agent runs
// and lock files, done under the removal guard so that no process is
// writing the session meanwhile. The web API uses both when it creates a
// session (rolling back on a failure) and when it deletes one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

// What RemoveSessionArtifacts deletes before the sub-agent runs and the lock
// files, in order: the transcript, its twelve sidecars (store::
// SessionSidecarFiles), the checkpoint, jobs and inbox folders and the
// cleanup marker. Empty for a blank path.
std::vector<std::string> SessionArtifactPaths(std::string_view transcript);

// Creates the folder of path (with parents), path as a new empty transcript
// (which must not exist yet: "create session transcript: ..." and the
// existing file untouched) and its branch metadata. A failure after the
// transcript was created removes what was made. Takes no lease.
[[nodiscard]] base::Result<void> InitializeSessionArtifacts(
    std::string_view path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

// Deletes every file of the session under a fresh removal guard: held by
// anyone (this process included), nothing is deleted and the error is
// "acquire session removal guard: ..." around the SessionLeaseError. A file
// or folder that cannot be deleted does not stop the others; every failure
// is reported ("remove session artifact <name>: ...") and the lock files
// are removed in any case. A blank path does nothing. The metadata lock
// file stays: it is shared by name with any later session at this path.
[[nodiscard]] base::Result<void> RemoveSessionArtifacts(
    std::string_view path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::recovery
