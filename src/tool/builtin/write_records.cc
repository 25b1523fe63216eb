#include "tool/builtin/write_records.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include "base/crypto.h"
#include "base/path.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/encoded_text.h"
#include "tool/call_context.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {

namespace detail {

base::Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return base::Fail(base::OsErrorFrom("gethostname"));
  return std::string(buf);
}

}  // namespace detail

std::string ContentDigest(std::string_view text) { return base::Sha256Hex(text); }

base::Result<std::string> ResolvedWritePath(std::string_view path) {
  auto resolved = RealPath(path);
  if (!resolved) return base::Fail(base::Wrap(resolved.error(), "cannot resolve write root"));
  return resolved;
}

base::Result<void> RecordWrite(const base::Context& ctx, const EditSource& source,
                               const std::string& path, std::string_view new_text,
                               std::string_view route, FileOverlay* overlay) {
  if (!HasWriteIntentHook(ctx)) return {};
  auto host = detail::HostName();
  if (!host) return base::Fail(host.error());
  // A call that resolved its path into a handle records the path it judged.
  auto resolved =
      source.Handle ? base::Result<std::string>(source.Handle->Real()) : ResolvedWritePath(path);
  if (!resolved) return base::Fail(resolved.error());
  FileWriteIntent intent;
  intent.Path = path;
  intent.Host = *host;
  intent.TransportId = overlay != nullptr ? overlay->RecoveryIdentity() : std::string();
  intent.Route = std::string(route);
  intent.ResolvedPath = *resolved;
  intent.Before = ContentDigest(source.Text);
  intent.After = ContentDigest(new_text);
  intent.Encoding = std::to_string(static_cast<int>(source.Kind));
  intent.Existed = source.Identity.Exists;
  auto recorded = RecordWriteIntent(ctx, intent);
  workspace::Step("recorded");
  return recorded;
}

WriteVerification VerifyFileWrite(const base::Context& ctx, FileOverlay* overlay,
                                  const FileWriteIntent& intent) {
  auto host = detail::HostName();
  if (!host || intent.Version != kFileWriteIntentVersion || *host != intent.Host) {
    return WriteVerification::kUnknown;
  }
  if (!base::IsAbsPath(intent.Path)) return WriteVerification::kUnknown;
  auto resolved = ResolvedWritePath(intent.Path);
  if (!resolved || *resolved != intent.ResolvedPath) return WriteVerification::kUnknown;
  std::string text;
  std::string encoding;
  if (intent.Route == "disk") {
    auto current = ReadFileEncoded(intent.Path);
    if (!current) return WriteVerification::kUnknown;
    text = std::move(current->Text);
    encoding = std::to_string(static_cast<int>(current->Kind));
  } else if (intent.Route == "overlay") {
    if (overlay == nullptr || intent.TransportId.empty() ||
        overlay->RecoveryIdentity() != intent.TransportId) {
      return WriteVerification::kUnknown;
    }
    auto served = overlay->ReadTextFile(ctx, intent.Path);
    if (!served) return WriteVerification::kUnknown;
    text = std::move(*served);
    encoding = intent.Encoding;
  } else {
    return WriteVerification::kUnknown;
  }
  if (encoding == intent.Encoding) {
    std::string digest = ContentDigest(text);
    if (digest == intent.After) return WriteVerification::kSatisfied;
    if (digest == intent.Before) return WriteVerification::kUnchanged;
  }
  return WriteVerification::kConflict;
}

WriteVerification VerifyConfinedWrite(const base::Context& ctx,
                                      const std::vector<std::string>& roots,
                                      const ManagedConfigPaths& managed,
                                      const SessionDataGuard& guard, FileOverlay* overlay,
                                      const FileWriteIntent& intent) {
  if (!ConfineWrite(ctx, roots, managed, guard, intent.Path)) return WriteVerification::kUnknown;
  return VerifyFileWrite(ctx, overlay, intent);
}

}  // namespace quillmar::tool::builtin
