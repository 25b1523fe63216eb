#include "session/listing/display_read_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace quillmar::session::listing {
namespace {

int64_t ModTimeNanos(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Reads exactly size bytes at offset; fewer only at the end of the file.
base::Result<std::string> ReadAt(int fd, const std::string& path, int64_t offset, int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OsErrorFrom("read", path));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

base::Result<DisplayMessageRange> LoadSessionDisplayMessageRange(std::string_view path,
                                                                 int64_t from, int64_t to) {
  base::Result<SessionDisplayIndex> index = LoadSessionDisplayIndex(SessionDisplayIndexPath(path));
  if (!index) return base::Fail(std::move(index).error());
  if (from < 0 || to < from || to > index->MessageCount) {
    return base::Failf("invalid display message range [{},{})", from, to);
  }
  const std::string file(path);
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", file));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return base::Fail(base::OsErrorFrom("stat", file));
  if (info.st_size != index->TranscriptSize) {
    return base::Fail(base::New("display index transcript size changed"));
  }
  DisplayMessageRange out;
  out.Messages.reserve(static_cast<size_t>(to - from));
  for (int64_t i = from; i < to; ++i) {
    const DisplayIndexEntry& entry = index->Entries[static_cast<size_t>(i)];
    base::Result<std::string> line = ReadAt(fd.Get(), file, entry.Offset, entry.Length);
    if (!line) return base::Fail(std::move(line).error());
    if (line->empty() || line->back() != '\n') {
      return base::Failf("display message {} is not newline terminated", entry.Index);
    }
    line->pop_back();
    base::Result<Message> message = transcript::UnmarshalMessage(*line);
    if (!message) {
      return base::Fail(base::Wrapf(message.error(), "decode display message {}", entry.Index));
    }
    out.Messages.push_back(*std::move(message));
  }
  out.Index = *std::move(index);
  return out;
}

base::Result<bool> AppendSessionDisplayReadModel(std::string_view path,
                                                 std::span<const Message> messages,
                                                 int64_t previous_count, int64_t base_revision,
                                                 fileutil::FileOps& ops) {
  return AppendSessionDisplayReadModelWith(path, LoadSessionDisplayIndex, messages, previous_count,
                                           base_revision, ops);
}

base::Result<bool> AppendSessionDisplayReadModelWith(std::string_view path,
                                                     const DisplayIndexReader& read,
                                                     std::span<const Message> messages,
                                                     int64_t previous_count, int64_t base_revision,
                                                     fileutil::FileOps& ops) {
  if (previous_count <= 0 || static_cast<int64_t>(messages.size()) < previous_count) return false;
  const std::string index_path = SessionDisplayIndexPath(path);
  base::Result<SessionDisplayIndex> index = read(index_path);
  if (!index || index->MessageCount != previous_count || !index->RevisionKnown ||
      index->Revision != base_revision) {
    return false;
  }
  const std::string file(path);
  struct stat checkpoint {};
  struct stat index_info {};
  if (::stat(file.c_str(), &checkpoint) != 0 || !S_ISREG(checkpoint.st_mode) ||
      checkpoint.st_size != index->TranscriptSize) {
    return false;
  }
  // The index must not be older than the checkpoint: a checkpoint written
  // after it is a file it does not describe. File times are coarse (both
  // writes of one save can share a tick), so an equal time is accepted and
  // the last indexed line is compared with the message it must hold.
  if (::stat(index_path.c_str(), &index_info) != 0 || !S_ISREG(index_info.st_mode) ||
      ModTimeNanos(index_info) < ModTimeNanos(checkpoint)) {
    return false;
  }
  {
    const DisplayIndexEntry& last = index->Entries.back();
    base::Result<std::string> expected =
        transcript::MarshalMessage(messages[static_cast<size_t>(previous_count - 1)]);
    if (!expected) return false;
    expected->push_back('\n');
    base::UniqueFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.Valid()) return false;
    base::Result<std::string> stored = ReadAt(reader.Get(), file, last.Offset, last.Length);
    if (!stored || *stored != *expected) return false;
  }

  std::string lines;
  for (size_t i = static_cast<size_t>(previous_count); i < messages.size(); ++i) {
    base::Result<std::string> line = transcript::MarshalMessage(messages[i]);
    if (!line) return base::Fail(base::Wrapf(line.error(), "encode session display message {}", i));
    lines += *line;
    lines.push_back('\n');
  }
  base::UniqueFd fd(ops.Open(file, O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", file));
  struct stat opened {};
  if (::fstat(fd.Get(), &opened) != 0) return base::Fail(base::OsErrorFrom("stat", file));
  // Anything that fails after bytes may have reached the file cuts it back
  // to the lines the index describes.
  auto undo = [&](base::Error err) -> base::Result<bool> {
    std::vector<base::Error> errors{std::move(err)};
    if (ops.Ftruncate(fd.Get(), opened.st_size) != 0) {
      errors.push_back(base::OsErrorFrom("truncate", file));
    } else {
      (void)ops.Fsync(fd.Get());  // best effort: the cut lines were never acknowledged
    }
    if (base::Result<void> closed = fd.Close(file); !closed) errors.push_back(closed.error());
    return base::Fail(base::Join(std::move(errors)));
  };
  if (base::Result<void> written = fileutil::WriteFully(ops, fd.Get(), lines, file); !written) {
    return undo(written.error());
  }
  if (ops.Fsync(fd.Get()) != 0) {
    return undo(base::Wrap(base::OsErrorFrom("fsync", file), "sync session display read model"));
  }
  if (base::Result<void> closed = fd.Close(file); !closed) {
    std::vector<base::Error> errors{closed.error()};
    base::UniqueFd again(ops.Open(file, O_WRONLY | O_CLOEXEC, 0600));
    if (!again.Valid() || ops.Ftruncate(again.Get(), opened.st_size) != 0) {
      errors.push_back(base::OsErrorFrom("truncate", file));
    }
    return base::Fail(base::Join(std::move(errors)));
  }
  // Newer than the index from now on: no second append until the index has
  // been refreshed to describe the longer file.
  (void)::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
  return true;
}

}  // namespace quillmar::session::listing
