// Write records: before a built-in file write, when the session asks for it
// (a write-intent hook in the call's context), the write is described in a
// durable FileWriteIntent. When the model later repeats a call whose write
// was recorded, the pipeline asks the tool to verify each record against
// the file as it is now instead of writing twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/workspace.h"
#include "tool/file_write_intent.h"

namespace quillmar::tool::builtin {

struct EditSource;

// Lower-case hex SHA-256 of the text's bytes.
std::string ContentDigest(std::string_view text);

// The path with its links resolved, or, when it does not exist, its
// parent's resolved path joined with its last element (walking up); "cannot
// resolve write root" when no ancestor resolves.
[[nodiscard]] base::Result<std::string> ResolvedWritePath(std::string_view path);

// Records the write of new_text over source to path through route ("disk"
// or "overlay") when ctx carries a write-intent hook; nothing otherwise. A
// failure stops the write before any byte changes.
[[nodiscard]] base::Result<void> RecordWrite(const base::Context& ctx, const EditSource& source,
                                             const std::string& path, std::string_view new_text,
                                             std::string_view route, FileOverlay* overlay);

// Whether the recorded write landed, judged from the file as it is now.
// Never fails: every doubt is kUnknown.
WriteVerification VerifyFileWrite(const base::Context& ctx, FileOverlay* overlay,
                                  const FileWriteIntent& intent);

// What a writing tool answers for VerifyWrite: the intent's path must pass
// the same write confinement as a write (a refusal is kUnknown), then
// VerifyFileWrite.
WriteVerification VerifyConfinedWrite(const base::Context& ctx,
                                      const std::vector<std::string>& roots,
                                      const ManagedConfigPaths& managed,
                                      const SessionDataGuard& guard, FileOverlay* overlay,
                                      const FileWriteIntent& intent);

namespace detail {
// The machine's host name.
[[nodiscard]] base::Result<std::string> HostName();
}  // namespace detail

}  // namespace quillmar::tool::builtin
