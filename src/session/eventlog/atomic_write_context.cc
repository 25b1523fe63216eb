#include "session/eventlog/atomic_write_context.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/error.h"
#include "base/path.h"
#include "fileutil/atomic_write.h"
#include "session/eventlog/checkpoint.h"

namespace quillmar::session::eventlog {

bool IsSessionTempName(std::string_view name) {
  for (std::string_view pattern : {kCheckpointTempPattern, kDisplayIndexTempPattern,
                                   kEventIndexTempPattern, kEventLogTempPattern}) {
    const size_t star = pattern.find('*');
    const std::string_view prefix = pattern.substr(0, star);
    const std::string_view suffix = pattern.substr(star + 1);
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view number =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

base::Result<void> AtomicWriteFileContext(const base::Context& ctx, const std::string& path,
                                          std::string_view pattern, uint32_t mode,
                                          std::string_view data, bool durable,
                                          fileutil::FileOps& ops) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  const std::string dir = base::DirName(path);
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, durable); !made) return made;
  base::Result<detail::TempFile> created = detail::CreateTempFile(ops, dir, pattern, mode);
  if (!created) return base::Fail(std::move(created).error());
  auto abandon = [&](base::Error err) -> base::Result<void> {
    created->Fd.Reset();
    (void)ops.Unlink(created->Path);  // ours, and never published
    return base::Fail(std::move(err));
  };
  const int fd = created->Fd.Get();
  if (ops.Fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return abandon(base::OsErrorFrom("chmod", created->Path));
  }
  if (base::Result<void> written = WriteContextBytes(ctx, ops, fd, created->Path, data); !written) {
    return abandon(written.error());
  }
  if (durable && ops.Fsync(fd) != 0) return abandon(base::OsErrorFrom("fsync", created->Path));
  if (base::Result<void> closed = created->Fd.Close(created->Path); !closed) {
    return abandon(closed.error());
  }
  if (base::Error err = ctx.Err()) return abandon(err);
  if (base::Result<void> replaced = fileutil::ReplaceFile(ops, created->Path, path); !replaced) {
    return abandon(replaced.error());
  }
  if (durable) return fileutil::SyncDir(ops, dir);
  return {};
}

}  // namespace quillmar::session::eventlog
