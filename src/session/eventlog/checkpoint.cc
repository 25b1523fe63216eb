#include "session/eventlog/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "fileutil/atomic_write.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/eventlog/message_line_decoder.h"
#include "session/eventlog/parallel_line_decode.h"

namespace quillmar::session::eventlog {
namespace {

constexpr int kTempNameAttempts = 100;
constexpr size_t kReadChunk = 256 * 1024;
// The line reader takes this much at a time: enough to share among
// threads, little beside the messages it becomes.
constexpr size_t kLineBlock = 4 * 1024 * 1024;

// Finds where each top-level JSON value of a stream ends without decoding
// it, so that the reader holds at most one value (plus a read chunk) at a
// time. Strings and escapes are tracked so that brackets inside strings do
// not count.
class ValueSplitter {
 public:
  // Feeds bytes[from, ...) and returns the offset just past the value that
  // ends in them, or npos when more input is needed.
  size_t Next(std::string_view bytes, size_t from) {
    for (size_t at = from; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (!started_) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        started_ = true;
        if (c == '{' || c == '[') {
          depth_ = 1;
        } else if (c == '"') {
          in_string_ = true;
        } else {
          scalar_ = true;
        }
        continue;
      }
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          if (depth_ == 0) return Done(at + 1);
        }
        continue;
      }
      if (scalar_) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '[' || c == '"') {
          return Done(at);
        }
        continue;
      }
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if ((c == '}' || c == ']') && --depth_ == 0) {
        return Done(at + 1);
      }
    }
    return std::string_view::npos;
  }

  bool Started() const { return started_; }
  // A scalar ends with the input.
  bool EndsAtEof() const { return started_ && scalar_; }

 private:
  size_t Done(size_t end) {
    *this = ValueSplitter();
    return end;
  }

  bool started_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool scalar_ = false;
  int depth_ = 0;
};

// Reads the checkpoint value by value from fd's start: the reader for
// files that are not one message a line.
base::Result<std::vector<Message>> StreamSessionMessages(const base::Context& ctx, int fd,
                                                         const std::string& path,
                                                         TranscriptHasher* hasher) {
  std::vector<Message> messages;
  std::string buffer;
  size_t scanned = 0;  // buffer[0, scanned) has been fed to the splitter
  ValueSplitter splitter;
  auto decode = [&](std::string_view value) -> base::Result<void> {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    // Lines the encoder wrote (nearly all) take the one-pass decoder, which
    // also hands over their storage form for the digest.
    if (std::optional<detail::FastDecodedMessage> fast = detail::DecodeMessageLine(value)) {
      if (hasher != nullptr) {
        if (fast->Canonical) {
          hasher->AddStorageForm(value.substr(0, fast->CreatedAtBegin),
                                 value.substr(fast->CreatedAtEnd));
        } else {
          hasher->Add(fast->Message);
        }
      }
      messages.push_back(std::move(fast->Message));
      return {};
    }
    base::Result<Message> message = transcript::UnmarshalMessage(value);
    if (!message) return base::Fail(base::Wrapf(message.error(), "decode {}", path));
    if (hasher != nullptr) hasher->Add(*message);
    messages.push_back(*std::move(message));
    return {};
  };
  std::string chunk(kReadChunk, '\0');
  while (true) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", path));
    if (n == 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    // Values are decoded where they lie; what they took is dropped from
    // the buffer once per read, not once per value.
    size_t consumed = 0;
    while (true) {
      const size_t end = splitter.Next(buffer, scanned);
      if (end == std::string_view::npos) {
        scanned = buffer.size();
        break;
      }
      // The splitter forgot where the value began; it began at the first
      // byte that is not white space.
      const size_t start = buffer.find_first_not_of(" \t\r\n", consumed);
      if (base::Result<void> decoded = decode(std::string_view(buffer).substr(start, end - start));
          !decoded) {
        return base::Fail(std::move(decoded).error());
      }
      consumed = end;
      scanned = end;
    }
    buffer.erase(0, consumed);
    scanned -= consumed;
    if (!splitter.Started()) {
      buffer.clear();  // only white space so far
      scanned = 0;
    }
  }
  if (splitter.Started()) {
    const size_t start = buffer.find_first_not_of(" \t\r\n");
    const std::string_view rest = std::string_view(buffer).substr(start);
    if (!splitter.EndsAtEof()) {
      return base::Fail(base::Wrapf(base::kErrUnexpectedEof, "decode {}", path));
    }
    if (base::Result<void> decoded = decode(rest); !decoded) {
      return base::Fail(std::move(decoded).error());
    }
  }
  return messages;
}

// Reads the checkpoint from fd's start block by block, one message a line
// (blank lines skipped), feeding hasher in order. Nothing (and the hasher
// fed with part of the file) when a line is not a whole message.
base::Result<std::optional<std::vector<Message>>> ReadLineBlocks(const base::Context& ctx, int fd,
                                                                 const std::string& path,
                                                                 TranscriptHasher* hasher) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return base::Fail(base::OsErrorFrom("stat", path));
  std::vector<Message> messages;
  std::string buffer;  // the block read, after the part of a line left from the last one
  std::vector<std::string_view> lines;
  bool more = true;
  while (more) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    const size_t kept = buffer.size();
    ssize_t n = 0;
    buffer.resize_and_overwrite(kept + kLineBlock, [&](char* data, size_t) {
      n = ::read(fd, data + kept, kLineBlock);
      return kept + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OsErrorFrom("read", path));
    }
    more = n > 0;
    // Whole lines only, but the last line of the file need not end in a
    // line feed.
    const size_t cut = more ? buffer.rfind('\n') + 1 : buffer.size();
    if (more && cut == 0) continue;  // one line longer than a block so far
    lines.clear();
    const std::string_view whole = std::string_view(buffer).substr(0, cut);
    for (size_t at = 0; at < whole.size();) {
      size_t end = whole.find('\n', at);
      if (end == std::string_view::npos) end = whole.size();
      const std::string_view line = whole.substr(at, end - at);
      if (line.find_first_not_of(" \t\r") != std::string_view::npos) lines.push_back(line);
      at = end + 1;
    }
    if (!lines.empty()) {
      if (messages.empty() && more) {
        // Room for the whole file at this block's bytes per message.
        messages.reserve(static_cast<size_t>(info.st_size) / (cut / lines.size() + 1) * 9 / 8 +
                         lines.size());
      }
      const size_t first = messages.size();
      messages.resize(first + lines.size());
      base::Result<size_t> failed =
          detail::DecodeLines(ctx, {.Lines = lines,
                                    .Messages = std::span<Message>(messages).subspan(first),
                                    .Hasher = hasher});
      if (!failed) return base::Fail(std::move(failed).error());
      if (*failed < lines.size()) return std::optional<std::vector<Message>>();
    }
    buffer.erase(0, cut);
  }
  return std::optional<std::vector<Message>>(std::move(messages));
}

}  // namespace

namespace detail {

base::Result<TempFile> CreateTempFile(fileutil::FileOps& ops, const std::string& dir,
                                      std::string_view pattern, uint32_t mode) {
  const size_t star = pattern.find('*');
  std::mt19937_64 pick(std::random_device{}());
  TempFile out;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name(pattern);
    if (star != std::string_view::npos) {
      name.replace(star, 1, std::to_string(pick() % 1'000'000'000));
    }
    out.Path = base::JoinPath({dir, name});
    out.Fd.Reset(ops.Open(out.Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.Fd.Valid()) {
      // Best effort: without the lock the file is still taken for debris
      // only once it has not changed for a minute.
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(out.Fd.Get(), F_OFD_SETLK, &lock) == 0) {
        out.Lock.Reset(::fcntl(out.Fd.Get(), F_DUPFD_CLOEXEC, 0));
      }
      return out;
    }
    if (errno != EEXIST || star == std::string_view::npos) break;
  }
  return base::Fail(base::OsErrorFrom("open", out.Path));
}

}  // namespace detail

base::Result<void> WriteContextBytes(const base::Context& ctx, fileutil::FileOps& ops, int fd,
                                     const std::string& path, std::string_view data) {
  while (!data.empty()) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    const size_t size = std::min(data.size(), kCheckpointWriteChunk);
    const ssize_t written = ops.Write(fd, data.data(), size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OsErrorFrom("write", path));
    }
    if (written == 0) return base::Fail(base::Errorf("write {}: no progress", path));
    data.remove_prefix(static_cast<size_t>(written));
  }
  if (base::Error err = ctx.Err()) return base::Fail(err);
  return {};
}

base::Result<void> WriteSessionMessages(const base::Context& ctx, const std::string& path,
                                        std::span<const Message> messages, fileutil::FileOps& ops) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  const std::string dir = base::DirName(path);
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, true); !made) return made;

  base::Result<detail::TempFile> created =
      detail::CreateTempFile(ops, dir, kCheckpointTempPattern, 0600);
  if (!created) return base::Fail(base::Wrap(created.error(), "create session tmp"));
  const std::string temp = created->Path;
  base::UniqueFd fd = std::move(created->Fd);
  auto abandon = [&](base::Error err) -> base::Result<void> {
    fd.Reset();
    (void)ops.Unlink(temp);  // the temporary file is ours; nothing to keep
    return base::Fail(std::move(err));
  };

  // Lines are gathered up to one chunk and written together: the file is
  // never held whole in memory, and a cancellation is seen between chunks.
  std::string pending;
  for (const Message& message : messages) {
    base::Result<std::string> line = transcript::MarshalMessage(message);
    if (!line) return abandon(base::Wrap(line.error(), "encode message"));
    pending += *line;
    pending.push_back('\n');
    if (pending.size() >= kCheckpointWriteChunk) {
      base::Result<void> written = WriteContextBytes(ctx, ops, fd.Get(), temp, pending);
      if (!written) {
        if (base::Error cancelled = ctx.Err()) return abandon(cancelled);
        return abandon(base::Wrap(written.error(), "write session messages"));
      }
      pending.clear();
    }
  }
  if (!pending.empty()) {
    base::Result<void> written = WriteContextBytes(ctx, ops, fd.Get(), temp, pending);
    if (!written) {
      if (base::Error cancelled = ctx.Err()) return abandon(cancelled);
      return abandon(base::Wrap(written.error(), "write session messages"));
    }
  }
  if (base::Error err = ctx.Err()) return abandon(err);
  if (ops.Fsync(fd.Get()) != 0) return abandon(base::OsErrorFrom("fsync", temp));
  if (base::Result<void> closed = fd.Close(temp); !closed) return abandon(closed.error());
  if (base::Error err = ctx.Err()) return abandon(err);
  if (base::Result<void> replaced = fileutil::ReplaceFile(ops, temp, path); !replaced) {
    return abandon(base::Wrap(replaced.error(), "write session messages"));
  }
  // Without this the rename itself may not survive a power cut, and the
  // event log (already trimmed past what the old checkpoint held) would be
  // all that is left.
  if (base::Result<void> synced = fileutil::SyncDir(ops, dir); !synced) {
    return base::Fail(base::Wrap(synced.error(), "write session messages"));
  }
  return {};
}

base::Result<std::vector<Message>> LoadSessionMessagesFromJsonl(const base::Context& ctx,
                                                                const std::string& path,
                                                                TranscriptHasher* hasher) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", path));
  // A checkpoint the encoder wrote holds one message a line: the lines of
  // each block are decoded on several threads. The first line that is not
  // a whole message on its own sends the read back to the value-by-value
  // reader from the start, which also words any error.
  base::Result<std::optional<std::vector<Message>>> by_lines =
      ReadLineBlocks(ctx, fd.Get(), path, hasher);
  if (!by_lines) return base::Fail(std::move(by_lines).error());
  if (*by_lines) return **std::move(by_lines);
  if (::lseek(fd.Get(), 0, SEEK_SET) < 0) return base::Fail(base::OsErrorFrom("seek", path));
  if (hasher != nullptr) hasher->Reset();
  return StreamSessionMessages(ctx, fd.Get(), path, hasher);
}

}  // namespace quillmar::session::eventlog
