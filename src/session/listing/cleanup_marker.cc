#include "session/listing/cleanup_marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"
#include "fileutil/atomic_write.h"
#include "fileutil/encoding/transcode.h"
#include "store/sidecar_names.h"

namespace quillmar::session::listing {
namespace {

constexpr std::string_view kMarkerSuffix = ".cleanup-pending.json";

constexpr auto kCleanupPendingJson = base::JsonFields<CleanupPendingMeta>(
    "cleanup-pending marker", base::JsonMember("operation", &CleanupPendingMeta::Operation),
    base::JsonMember("createdAt", &CleanupPendingMeta::CreatedAt));

}  // namespace

base::Result<void> MarkCleanupPending(std::string_view session_path, std::string_view operation,
                                      fileutil::FileOps& ops, const base::Clock& clock) {
  const std::string marker = store::SessionCleanupPending(session_path);
  if (marker.empty()) return {};
  const CleanupPendingMeta meta{.Operation = std::string(base::TrimSpace(operation)),
                                .CreatedAt = base::UnixMilli(clock.Now())};
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, meta, kCleanupPendingJson);
  base::Result<std::string> data = w.Finish();
  if (!data) return base::Fail(std::move(data).error());
  return fileutil::AtomicWriteFileStrict(ops, marker, *data, 0600);
}

base::Result<void> ClearCleanupPending(std::string_view session_path, fileutil::FileOps& ops) {
  const std::string marker = store::SessionCleanupPending(session_path);
  if (marker.empty()) return {};
  if (ops.Unlink(marker) != 0 && errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("remove", marker));
  }
  return {};
}

bool IsCleanupPending(std::string_view session_path) {
  const std::string marker = store::SessionCleanupPending(session_path);
  if (marker.empty()) return false;
  struct stat info {};
  return ::stat(marker.c_str(), &info) == 0;
}

bool IsVisibleSession(std::string_view session_path) {
  return !base::TrimSpace(session_path).empty() && !IsCleanupPending(session_path);
}

base::Result<std::vector<CleanupPendingInfo>> ListCleanupPending(std::string_view folder) {
  namespace fs = std::filesystem;
  std::vector<CleanupPendingInfo> out;
  const std::string_view dir = base::TrimSpace(folder);
  if (dir.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return base::Fail(base::OsErrorFrom("read dir", std::string(dir), ec.value()));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!name.ends_with(kMarkerSuffix) || it->is_directory(type_ec)) continue;
    const std::string marker = it->path().string();
    base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(marker);
    if (!text) {
      if (base::Is(text.error(), base::kErrNotExist)) continue;
      return base::Fail(std::move(text).error());
    }
    CleanupPendingInfo info{
        .SessionPath = base::JoinPath(
            {std::string(dir), name.substr(0, name.size() - kMarkerSuffix.size()) + ".jsonl"}),
        .MarkerPath = marker,
        .Meta = {},
    };
    if (!base::TrimSpace(*text).empty()) {
      base::Result<CleanupPendingMeta> meta = base::ParseJsonRecord(*text, kCleanupPendingJson);
      if (!meta) {
        return base::Fail(base::Wrapf(meta.error(), "read cleanup-pending marker {}", marker));
      }
      info.Meta = *std::move(meta);
    }
    out.push_back(std::move(info));
  }
  if (ec) return base::Fail(base::OsErrorFrom("read dir", std::string(dir), ec.value()));
  std::sort(out.begin(), out.end(), [](const CleanupPendingInfo& a, const CleanupPendingInfo& b) {
    return a.SessionPath < b.SessionPath;
  });
  return out;
}

}  // namespace quillmar::session::listing
