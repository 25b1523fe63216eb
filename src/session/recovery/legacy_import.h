// The import of sessions kept in an earlier layout: transcripts in message
// form, native transcripts, earlier event logs (a transcript is rebuilt from
// them) and transcript backups, from a source folder and its sub-folders,
// into the session store. A session whose earlier metadata names a
// workspace may be routed to that workspace's own session folder. No
// existing transcript is ever replaced, and markers in the destination
// record a completed import so that later runs only pick up sessions that
// changed in the source since.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

// Maps a workspace root to its session folder; empty for no route.
using LegacyImportRouter = std::function<std::string(std::string_view workspace_root)>;

struct LegacyImportResult {
  int Imported = 0;
  base::Error Err;  // only a failed save of a rebuilt session
};

struct LegacyImportOptions {
  fileutil::FileOps* Ops = nullptr;  // DefaultFileOps() when unset
};

// The three entry points, each with its own markers.
LegacyImportResult MigrateLegacySessions(std::string_view source, std::string_view dest,
                                         const LegacyImportRouter& router,
                                         const LegacyImportOptions& options = {});
LegacyImportResult MigrateLegacySessionsFromConfigDir(std::string_view source,
                                                      std::string_view dest,
                                                      const LegacyImportRouter& router,
                                                      const LegacyImportOptions& options = {});
LegacyImportResult MigrateLegacySessionsFromExplicitDir(std::string_view source,
                                                        std::string_view dest,
                                                        const LegacyImportRouter& router,
                                                        const LegacyImportOptions& options = {});

// ".legacy-imported.explicit." and 16 hex digits of the SHA-256 of the
// cleaned absolute source path: one marker per source folder.
std::string ExplicitLegacyImportMarker(std::string_view source);

// The full import when either marker is missing in dest; otherwise only
// sessions changed in the source since the import marker's time that now
// route away from dest.
LegacyImportResult MigrateLegacySessionsWithMarkers(std::string_view source, std::string_view dest,
                                                    std::string_view import_marker,
                                                    std::string_view transcript_marker,
                                                    const LegacyImportRouter& router,
                                                    const LegacyImportOptions& options = {});

}  // namespace quillmar::session::recovery
