#include "session/eventlog/event_index.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/json.h"
#include "base/json_fields.h"
#include "fileutil/encoding/transcode.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/lease/writer_id.h"

namespace quillmar::session::eventlog {
namespace {

using base::JsonMember;

constexpr auto kSessionEventIndexJson = base::JsonFields<SessionEventIndex>(
    "session event index", JsonMember("schema_version", &SessionEventIndex::SchemaVersion),
    JsonMember("log_size", &SessionEventIndex::LogSize),
    JsonMember("message_count", &SessionEventIndex::MessageCount),
    JsonMember("revision", &SessionEventIndex::Revision),
    JsonMember("content_digest", &SessionEventIndex::ContentDigest),
    JsonMember("writer_id", &SessionEventIndex::WriterId),
    JsonMember("updated_at", &SessionEventIndex::UpdatedAt));

}  // namespace

base::Result<std::optional<SessionEventIndex>> ReadSessionEventIndex(std::string_view path) {
  const std::string file = lease::SessionEventIndexPath(path);
  if (file.empty()) return std::optional<SessionEventIndex>();
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(file);
  if (!text) return base::Fail(std::move(text).error());
  base::Result<SessionEventIndex> index = base::ParseJsonRecord(*text, kSessionEventIndexJson);
  if (!index) return base::Fail(std::move(index).error());
  if (index->SchemaVersion != 1) {
    return base::Failf("unsupported session event index schema {}", index->SchemaVersion);
  }
  return std::optional<SessionEventIndex>(*std::move(index));
}

base::Result<void> WriteSessionEventIndexContext(const base::Context& ctx, std::string_view path,
                                                 int64_t message_count, int64_t revision,
                                                 const base::Sha256Digest& digest,
                                                 const SessionEventIo& io) {
  const std::string file = lease::SessionEventIndexPath(path);
  if (file.empty()) return {};
  if (base::Error err = ctx.Err()) return base::Fail(err);
  fileutil::FileOps& ops = io.Files != nullptr ? *io.Files : fileutil::DefaultFileOps();
  const base::Clock& clock = io.WallClock != nullptr ? *io.WallClock : base::SystemClock();
  const std::string log = lease::SessionEventLogPath(path);
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0) {
    if (errno != ENOENT) return base::Fail(base::OsErrorFrom("stat", log));
    if (ops.Unlink(file) != 0 && errno != ENOENT) {
      return base::Fail(base::OsErrorFrom("remove", file));
    }
    return {};
  }
  const SessionEventIndex index{
      .LogSize = info.st_size,
      .MessageCount = message_count,
      .Revision = revision,
      .ContentDigest = base::HexEncode(digest),
      .WriterId = lease::ProcessWriterId(),
      .UpdatedAt = clock.Now(),
  };
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, index, kSessionEventIndexJson);
  base::Result<std::string> text = w.Finish();
  if (!text) return base::Fail(base::Wrap(text.error(), "encode session event index"));
  text->push_back('\n');
  return AtomicWriteFileContext(ctx, file, kEventIndexTempPattern, 0600, *text, false, ops);
}

}  // namespace quillmar::session::eventlog
