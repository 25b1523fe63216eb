#include "session/eventlog/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/time_format.h"
#include "base/unique_fd.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/eventlog/capped_file_read.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/element_scan_ahead.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_json_scanner.h"
#include "session/eventlog/parallel_line_decode.h"
#include "session/lease/writer_id.h"

namespace quillmar::session::eventlog {

const base::Error kErrSessionReplayLimit = base::New("session history exceeds safe replay limits");

namespace {

using detail::EventJsonScanner;

constexpr size_t kHeaderProbeBytes = 4096;
// The last record is checked against the event index only up to this size;
// a longer one (a big replace record) is checked by a replay instead.
constexpr int64_t kTrustedTailLimit = 1 << 20;
std::atomic<int64_t> trusted_tail_limit{kTrustedTailLimit};

fileutil::FileOps& FilesOf(const SessionEventIo& io) {
  return io.Files != nullptr ? *io.Files : fileutil::DefaultFileOps();
}
const base::Clock& ClockOf(const SessionEventIo& io) {
  return io.WallClock != nullptr ? *io.WallClock : base::SystemClock();
}

base::Error LimitError(std::string_view path, std::string_view resource, int64_t value,
                       int64_t limit) {
  base::LogWarn("session: refusing unsafe event-log replay",
                {{"path", path}, {"resource", resource}, {"value", value}, {"limit", limit}});
  return base::Make<SessionReplayLimitError>(std::string(path), std::string(resource), value,
                                             limit);
}

// The members of one record that replay needs, read in one pass; the
// messages are kept as the byte ranges of the array's elements.
struct RecordView {
  bool HasSchema = false;
  int64_t Schema = 0;
  std::string Type;
  int64_t MessageIndex = 0;
  bool MessagesNotArray = false;
  std::vector<std::string_view> Messages;
  int64_t Items = 0;  // nested array items inside the messages
  std::string ContentDigest;
  int64_t Revision = 0;
};

bool ReadStringMember(EventJsonScanner& s, std::string& out) {
  if (s.Null()) return true;
  out.clear();
  return s.String(&out);
}
bool ReadIntMember(EventJsonScanner& s, int64_t& out) {
  if (s.Null()) return true;
  return s.Int(out);
}

// Reads the record that starts at s's position. False when it is not one
// whole, well-formed record of the expected member types.
// With ahead given, runs of messages it found are taken from it.
bool ReadRecord(EventJsonScanner& s, std::string_view text, RecordView& out,
                detail::ElementScanAhead* ahead = nullptr) {
  if (!s.Take('{')) return false;
  if (s.Peek() == '}') return s.Take('}');
  std::string key;
  while (true) {
    key.clear();
    if (!s.String(&key) || !s.Take(':')) return false;
    bool ok = true;
    if (key == "schema_version") {
      if (!s.Null()) {
        ok = s.Int(out.Schema);
        out.HasSchema = true;
      }
    } else if (key == "type") {
      ok = ReadStringMember(s, out.Type);
    } else if (key == "message_index") {
      ok = ReadIntMember(s, out.MessageIndex);
    } else if (key == "revision") {
      ok = ReadIntMember(s, out.Revision);
    } else if (key == "base_revision") {
      int64_t ignored = 0;
      ok = ReadIntMember(s, ignored);
    } else if (key == "content_digest") {
      ok = ReadStringMember(s, out.ContentDigest);
    } else if (key == "writer_id" || key == "reason" || key == "created_at") {
      std::string ignored;
      ok = ReadStringMember(s, ignored);
    } else if (key == "messages") {
      out.Messages.clear();
      out.Items = 0;
      out.MessagesNotArray = false;
      const char c = s.Peek();
      if (c == '[') {
        s.Take('[');
        if (s.Peek() == ']') {
          s.Take(']');
        } else {
          while (ok) {
            s.SkipSpace();
            const size_t start = s.Pos();
            if (const detail::ElementScanAhead::Run* run =
                    ahead != nullptr ? ahead->At(start) : nullptr) {
              out.Messages.insert(out.Messages.end(), run->Elements.begin(), run->Elements.end());
              out.Items += run->Items;
              s.Seek(run->End);
            } else {
              ok = s.Skip(&out.Items);
              if (!ok) break;
              out.Messages.push_back(text.substr(start, s.Pos() - start));
            }
            const char d = s.Peek();
            if (d == ']') {
              s.Take(']');
              break;
            }
            ok = s.Take(',');
          }
        }
      } else if (!s.Null()) {
        out.MessagesNotArray = true;
        ok = s.Skip(nullptr);
      }
    } else {
      ok = s.Skip(nullptr);
    }
    if (!ok) return false;
    const char next = s.Peek();
    if (next == '}') return s.Take('}');
    if (!s.Take(',')) return false;
  }
}

// Decodes the elements of a messages array found by ReadRecord.
base::Result<std::vector<Message>> DecodeMessageSpans(const base::Context& ctx,
                                                      std::span<const std::string_view> spans) {
  std::vector<Message> messages;
  messages.reserve(spans.size());
  for (std::string_view span : spans) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    base::Result<Message> message = transcript::UnmarshalMessage(span);
    if (!message) return base::Fail(std::move(message).error());
    messages.push_back(*std::move(message));
  }
  return messages;
}

// The limit checks of one record's messages, in the order the counting
// walk meets them: element by element, its place in the count first, then
// the items nested in it. So a record past both limits reports the one its
// earlier element breaks.
base::Error CheckMessageLimits(std::string_view log_path, const RecordView& record,
                               int64_t messages_so_far, int64_t items_so_far,
                               const ReplayLimits& limits) {
  const bool too_many =
      messages_so_far + static_cast<int64_t>(record.Messages.size()) > limits.Messages;
  const bool too_nested = items_so_far + record.Items > limits.MessageCollectionItems;
  if (!too_many && !too_nested) return {};
  auto messages_error = [&] {
    return LimitError(log_path, "messages", limits.Messages + 1, limits.Messages);
  };
  auto items_error = [&] {
    return LimitError(log_path, "message_collection_items", limits.MessageCollectionItems + 1,
                      limits.MessageCollectionItems);
  };
  // Only a record past a limit is walked again, to find which comes first.
  int64_t items = items_so_far;
  for (size_t i = 0; i < record.Messages.size(); ++i) {
    if (messages_so_far + static_cast<int64_t>(i) >= limits.Messages) return messages_error();
    EventJsonScanner element(record.Messages[i]);
    if (!element.Skip(&items)) break;  // walked whole once already
    if (items > limits.MessageCollectionItems) return items_error();
  }
  return too_many ? messages_error() : items_error();
}

std::string EncodeTime(base::WallTime t) { return base::FormatRfc3339Nano(t); }

}  // namespace

// ---- errors ---------------------------------------------------------------

SessionReplayLimitError::SessionReplayLimitError(std::string path, std::string resource,
                                                 int64_t value, int64_t limit)
    : path_(std::move(path)),
      resource_(std::move(resource)),
      value_(value),
      limit_(limit),
      sentinel_(kErrSessionReplayLimit) {}

std::string SessionReplayLimitError::Message() const {
  return fmt::format("{}: {}={}, limit={}; session files were left unchanged",
                     kErrSessionReplayLimit.Message(), resource_, value_, limit_);
}

std::span<const base::Error> SessionReplayLimitError::Unwrap() const { return {&sentinel_, 1}; }

base::Error SessionEventLogTooNewError(std::string_view path, int schema) {
  return base::Errorf("session event log for {} uses schema {}; this build supports up to {}", path,
                      schema, kSessionEventSchemaVersion);
}

// ---- encoding -------------------------------------------------------------

base::Result<std::string> EncodeSessionEventRecord(const SessionEventRecord& record) {
  std::string out;
  out += "{\"schema_version\":";
  out += std::to_string(record.SchemaVersion);
  out += ",\"type\":";
  base::AppendJsonString(out, record.Type);
  if (record.Revision != 0) out += ",\"revision\":" + std::to_string(record.Revision);
  if (record.BaseRevision != 0) out += ",\"base_revision\":" + std::to_string(record.BaseRevision);
  if (record.MessageIndex != 0) out += ",\"message_index\":" + std::to_string(record.MessageIndex);
  if (!record.Messages.empty()) {
    out += ",\"messages\":[";
    for (size_t i = 0; i < record.Messages.size(); ++i) {
      base::Result<std::string> line = transcript::MarshalMessage(record.Messages[i]);
      if (!line) return base::Fail(std::move(line).error());
      if (i > 0) out.push_back(',');
      out += *line;
    }
    out.push_back(']');
  }
  if (!record.ContentDigest.empty()) {
    out += ",\"content_digest\":";
    base::AppendJsonString(out, record.ContentDigest);
  }
  if (!record.WriterId.empty()) {
    out += ",\"writer_id\":";
    base::AppendJsonString(out, record.WriterId);
  }
  if (!record.Reason.empty()) {
    out += ",\"reason\":";
    base::AppendJsonString(out, record.Reason);
  }
  out += ",\"created_at\":";
  base::AppendJsonString(out, EncodeTime(record.CreatedAt.value_or(base::kZeroTime)));
  out.push_back('}');
  return out;
}

// ---- probe ----------------------------------------------------------------

base::Result<SessionEventLogProbe> ProbeSessionEventLogWithLimits(std::string_view path,
                                                                  const ReplayLimits& limits) {
  SessionEventLogProbe probe;
  if (path.empty()) {
    probe.Usable = true;
    return probe;
  }
  const std::string log = lease::SessionEventLogPath(path);
  if (log.empty()) return probe;  // names too long: no log
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      probe.Usable = true;
      return probe;
    }
    return base::Fail(base::OsErrorFrom("stat", log));
  }
  if (S_ISDIR(info.st_mode)) return probe;
  probe.Size = info.st_size;
  if (info.st_size == 0) {
    probe.Usable = true;
    return probe;
  }
  base::UniqueFd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", log));

  // The header: "type" and "schema_version" of the first record, read in
  // key order from its first bytes.
  auto read_header = [&](std::string_view text, bool whole) {
    EventJsonScanner s(text);
    bool have_type = false;
    bool have_schema = false;
    std::string type;
    int64_t schema = 0;
    if (!s.Take('{')) return false;
    if (s.Peek() == '}') return false;
    std::string key;
    while (!(have_type && have_schema)) {
      key.clear();
      if (!s.String(&key) || !s.Take(':')) return false;
      if (key == "type") {
        type.clear();
        if (!s.Null() && !s.String(&type)) return false;
        have_type = true;
      } else if (key == "schema_version") {
        if (s.Null()) {
          schema = 0;
        } else if (!s.Int(schema)) {
          return false;
        }
        have_schema = true;
      } else if (!s.Skip(nullptr)) {
        return false;
      }
      if (have_type && have_schema) break;
      const char next = s.Peek();
      if (next == '}') {
        // The end of the object: a whole record decodes with absent
        // members at their zero values.
        if (!whole) return false;
        have_type = have_schema = true;
        break;
      }
      if (!s.Take(',')) return false;
    }
    probe.SchemaVersion = static_cast<int>(std::clamp<int64_t>(schema, -1, 1'000'000));
    probe.Usable = schema == kSessionEventSchemaVersion &&
                   (type == kSessionEventAppend || type == kSessionEventReplace);
    probe.TooNew = schema > kSessionEventSchemaVersion;
    return true;
  };
  std::string head(kHeaderProbeBytes, '\0');
  ssize_t got = 0;
  while (true) {
    got = ::pread(fd.Get(), head.data(), head.size(), 0);
    if (got >= 0 || errno != EINTR) break;
  }
  if (got < 0) return base::Fail(base::OsErrorFrom("read", log));
  head.resize(static_cast<size_t>(got));
  if (read_header(head, false)) return probe;
  if (info.st_size > limits.EncodedBytes) return probe;
  // The first record is decoded whole: its header members may come late.
  if (::lseek(fd.Get(), 0, SEEK_SET) < 0) return base::Fail(base::OsErrorFrom("seek", log));
  base::Result<std::string> all = detail::ReadFileCapped(base::Background(), fd.Get(), log,
                                                         info.st_size, limits.EncodedBytes + 1);
  if (!all) return base::Fail(std::move(all).error());
  EventJsonScanner first(*all);
  first.SkipSpace();
  const size_t start = first.Pos();
  if (!first.Skip(nullptr)) return probe;
  (void)read_header(std::string_view(*all).substr(start, first.Pos() - start), true);
  return probe;
}

// ---- replay ---------------------------------------------------------------

base::Result<DecodedEventMessages> DecodeSessionEventMessages(
    const base::Context& ctx, const std::string& log_path, std::string_view raw,
    int64_t messages_so_far, int64_t items_so_far, const ReplayLimits& limits) {
  DecodedEventMessages out{.Items = items_so_far};
  const std::string_view trimmed = base::TrimSpace(raw);
  if (trimmed.empty() || trimmed == "null") return out;
  if (trimmed.front() != '[') return base::Fail(base::New("messages must be an array"));
  EventJsonScanner s(trimmed);
  std::vector<std::string_view> spans;
  s.Take('[');
  if (s.Peek() == ']') {
    s.Take(']');
  } else {
    while (true) {
      if (base::Error err = ctx.Err()) return base::Fail(err);
      if (messages_so_far + static_cast<int64_t>(spans.size()) >= limits.Messages) {
        return base::Fail(LimitError(log_path, "messages", limits.Messages + 1, limits.Messages));
      }
      s.SkipSpace();
      const size_t start = s.Pos();
      int64_t items = 0;
      if (!s.Skip(&items)) return base::Fail(base::New(s.Error()));
      if (out.Items + items > limits.MessageCollectionItems) {
        return base::Fail(LimitError(log_path, "message_collection_items",
                                     limits.MessageCollectionItems + 1,
                                     limits.MessageCollectionItems));
      }
      out.Items += items;
      spans.push_back(trimmed.substr(start, s.Pos() - start));
      if (s.Peek() == ']') {
        s.Take(']');
        break;
      }
      if (!s.Take(',')) {
        if (s.AtEnd()) return base::Fail(base::New("array is not terminated"));
        return base::Fail(base::New(s.Error()));
      }
    }
  }
  if (!s.AtEnd()) return base::Fail(base::New("unexpected data after the messages array"));
  base::Result<std::vector<Message>> decoded = DecodeMessageSpans(ctx, spans);
  if (!decoded) return base::Fail(std::move(decoded).error());
  out.Messages = *std::move(decoded);
  return out;
}

base::Result<ReplayResult> ReplaySessionEventLogWithContext(const base::Context& ctx,
                                                            const std::string& log_path,
                                                            const ReplayLimits& limits,
                                                            TranscriptHasher* hasher) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::UniqueFd fd(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", log_path));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return base::Fail(base::OsErrorFrom("stat", log_path));
  ReplayResult result;
  result.Size = info.st_size;
  if (info.st_size > limits.EncodedBytes) {
    return base::Fail(LimitError(log_path, "encoded_bytes", info.st_size, limits.EncodedBytes));
  }
  base::Result<std::string> data =
      detail::ReadFileCapped(ctx, fd.Get(), log_path, info.st_size, limits.EncodedBytes + 1);
  if (!data) return base::Fail(std::move(data).error());
  if (static_cast<int64_t>(data->size()) > limits.EncodedBytes) {
    // The log grew past the limit while it was read.
    return base::Fail(
        LimitError(log_path, "encoded_bytes", limits.EncodedBytes + 1, limits.EncodedBytes));
  }
  const std::string_view text = *data;

  // First every record is read and checked without decoding its messages
  // (counts, sequence and limits need only their number); then all the
  // messages are decoded, on several threads for a long log; then the
  // records are applied in order. What the first pass met (damage or an
  // error) takes effect only once every record before it has applied, so a
  // message that fails to decode earlier still ends the replay first.
  std::vector<RecordView> records;
  std::vector<size_t> ends;
  base::Error stop_error;
  bool stop_damaged = false;
  {
    detail::ElementScanAhead ahead(text);
    int64_t count = 0;
    int64_t items = 0;
    size_t pos = 0;
    while (true) {
      if (base::Error err = ctx.Err()) return base::Fail(err);
      EventJsonScanner s(text, pos);
      if (s.AtEnd()) break;  // a clean end
      RecordView record;
      if (!ReadRecord(s, text, record, &ahead)) {
        stop_damaged = true;
        break;
      }
      if (record.Schema != kSessionEventSchemaVersion) {
        stop_error = base::Errorf("decode session event log {}: unsupported schema version {}",
                                  log_path, record.Schema);
        break;
      }
      const int64_t applied = static_cast<int64_t>(records.size());
      if (applied >= limits.EventRecords) {
        stop_error = LimitError(log_path, "event_records", applied + 1, limits.EventRecords);
        break;
      }
      const bool append = record.Type == kSessionEventAppend;
      if (!append && record.Type != kSessionEventReplace) {
        stop_error = base::Errorf("decode session event log {}: unsupported event type {:?}",
                                  log_path, record.Type);
        break;
      }
      if ((append && record.MessageIndex != count) || record.MessagesNotArray) {
        stop_damaged = true;
        break;
      }
      if (base::Error limit = CheckMessageLimits(log_path, record, append ? count : 0,
                                                 append ? items : 0, limits)) {
        stop_error = limit;
        break;
      }
      const auto n = static_cast<int64_t>(record.Messages.size());
      count = append ? count + n : n;
      items = append ? items + record.Items : record.Items;
      pos = s.Pos();
      ends.push_back(pos);
      records.push_back(std::move(record));
    }
  }

  // The list a replay ends with is the messages of its last replace record
  // and of the appends after it: one run of the lines. The lines before
  // that run are only checked, and the digest is taken of the run while it
  // is decoded.
  std::vector<std::string_view> spans;
  size_t kept = 0;
  for (const RecordView& record : records) {
    if (record.Type == kSessionEventReplace) kept = spans.size();
    spans.insert(spans.end(), record.Messages.begin(), record.Messages.end());
  }
  if (hasher != nullptr) hasher->Reset();
  std::vector<Message> messages(spans.size() - kept);
  base::Result<size_t> failed = detail::DecodeLines(
      ctx, {.Lines = spans, .Kept = kept, .Messages = messages, .Hasher = hasher});
  if (!failed) return base::Fail(std::move(failed).error());

  // Records apply in order while all their messages decode.
  size_t from = 0;  // the first line of the list
  size_t next = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t n = records[r].Messages.size();
    if (next + n > *failed) break;
    if (records[r].Type == kSessionEventReplace) from = next;
    next += n;
    ++result.Records;
    result.ValidEnd = static_cast<int64_t>(ends[r]);
  }
  const bool whole = result.Records == static_cast<int64_t>(records.size());
  if (from == kept) {
    messages.resize(next - kept);
    result.Messages = std::move(messages);
    // The digest went on past the list when a later line failed.
    if (hasher != nullptr && !whole && *failed > next) hasher->Rehash(result.Messages);
  } else {
    // A message before the last replace record failed, so the list is an
    // earlier run, whose lines all decode: they are decoded again.
    messages.clear();
    result.Messages.resize(next - from);
    if (hasher != nullptr) hasher->Reset();
    base::Result<size_t> again = detail::DecodeLines(
        ctx, {.Lines = std::span<const std::string_view>(spans).subspan(from, next - from),
              .Messages = result.Messages,
              .Hasher = hasher});
    if (!again) return base::Fail(std::move(again).error());
  }
  if (!whole) {
    result.Damaged = true;
    return result;
  }
  if (stop_error) return base::Fail(stop_error);
  result.Damaged = stop_damaged;
  return result;
}

base::Result<ReplayResult> ReplaySessionEventLog(const std::string& log_path) {
  return ReplaySessionEventLogWithContext(base::Background(), log_path, kDefaultReplayLimits,
                                          nullptr);
}

// ---- choosing the source ------------------------------------------------

base::Result<LoadedSessionMessages> LoadSessionMessagesWithContext(const base::Context& ctx,
                                                                   std::string_view path,
                                                                   const ReplayLimits& limits,
                                                                   TranscriptHasher* hasher) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::Result<SessionEventLogProbe> probe = ProbeSessionEventLogWithLimits(path, limits);
  if (!probe) return base::Fail(std::move(probe).error());
  if (probe->TooNew) return base::Fail(SessionEventLogTooNewError(path, probe->SchemaVersion));
  LoadedSessionMessages out;
  if (probe->Usable && probe->Size > 0) {
    base::Result<ReplayResult> replay =
        ReplaySessionEventLogWithContext(ctx, lease::SessionEventLogPath(path), limits, hasher);
    if (!replay) {
      // A log past the replay limits must not make the session unloadable:
      // the checkpoint holds the same transcript as of the last save that
      // reached it. Every other failure stands.
      if (!base::Is(replay.error(), kErrSessionReplayLimit)) {
        return base::Fail(std::move(replay).error());
      }
      base::LogWarn("session: loading checkpoint instead of event log beyond replay limits",
                    {{"path", path}, {"err", replay.error()}});
      if (hasher != nullptr) hasher->Rehash({});
      base::Result<std::vector<Message>> checkpoint =
          LoadSessionMessagesFromJsonl(ctx, std::string(path), hasher);
      if (!checkpoint) {
        if (base::Is(checkpoint.error(), base::kErrNotExist)) {
          return base::Fail(std::move(replay).error());
        }
        return base::Fail(std::move(checkpoint).error());
      }
      out.Messages = *std::move(checkpoint);
      out.BeyondReplayLimits = true;
      return out;
    }
    if (replay->Records > 0) {
      out.Messages = std::move(replay->Messages);
      out.FromEventLog = true;
      out.Damaged = replay->Damaged;
      return out;
    }
    out.Damaged = true;
    if (hasher != nullptr) hasher->Rehash({});
  }
  base::Result<std::vector<Message>> checkpoint =
      LoadSessionMessagesFromJsonl(ctx, std::string(path), hasher);
  if (!checkpoint) return base::Fail(std::move(checkpoint).error());
  out.Messages = *std::move(checkpoint);
  return out;
}

base::Result<LoadedSessionMessages> LoadSessionMessagesWithLimits(std::string_view path,
                                                                  const ReplayLimits& limits,
                                                                  TranscriptHasher* hasher) {
  return LoadSessionMessagesWithContext(base::Background(), path, limits, hasher);
}

// ---- writers ----------------------------------------------------------------

base::Result<void> AppendSessionEvent(std::string_view path, bool fsync, SessionEventRecord record,
                                      const SessionEventIo& io) {
  const std::string log = lease::SessionEventLogPath(path);
  if (log.empty()) return base::Fail(base::New("empty session event log path"));
  fileutil::FileOps& ops = FilesOf(io);
  record.SchemaVersion = kSessionEventSchemaVersion;
  if (!record.CreatedAt) record.CreatedAt = ClockOf(io).Now();
  if (record.WriterId.empty()) record.WriterId = lease::ProcessWriterId();
  const std::string dir = base::DirName(log);
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, true); !made) {
    return base::Fail(base::Wrap(made.error(), "create session event log dir"));
  }
  base::Result<std::string> line = EncodeSessionEventRecord(record);
  if (!line) return base::Fail(base::Wrap(line.error(), "encode session event"));
  line->push_back('\n');

  bool created = false;
  base::UniqueFd fd(ops.Open(log, O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.Valid() && errno == ENOENT) {
    fd.Reset(ops.Open(log, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    created = fd.Valid();
    if (!fd.Valid() && errno == EEXIST) {
      fd.Reset(ops.Open(log, O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
    }
  }
  if (!fd.Valid()) {
    return base::Fail(base::Wrap(base::OsErrorFrom("open", log), "open session event log"));
  }
  if (ops.Fchmod(fd.Get(), 0600) != 0) {
    return base::Fail(base::Wrap(base::OsErrorFrom("chmod", log), "protect session event log"));
  }
  struct stat before {};
  if (::fstat(fd.Get(), &before) != 0) return base::Fail(base::OsErrorFrom("stat", log));
  // A failed append is cut back off: the save that wrote it reports the
  // failure, so nothing of it may be replayed later.
  auto undo = [&](base::Error err) -> base::Result<void> {
    if (ops.Ftruncate(fd.Get(), before.st_size) == 0) (void)ops.Fsync(fd.Get());
    return base::Fail(std::move(err));
  };
  if (base::Result<void> written = fileutil::WriteFully(ops, fd.Get(), *line, log); !written) {
    return undo(base::Wrap(written.error(), "append session event"));
  }
  if (fsync && ops.Fsync(fd.Get()) != 0) return undo(base::OsErrorFrom("fsync", log));
  if (base::Result<void> closed = fd.Close(log); !closed) return closed;
  if (created && fsync) {
    // The new log's name must survive a power cut as well as its bytes.
    if (base::Result<void> synced = fileutil::SyncDir(ops, dir); !synced) return synced;
  }
  return {};
}

base::Result<void> AppendSessionAppendEvent(std::string_view path, int64_t message_index,
                                            std::span<const Message> new_messages,
                                            int64_t base_revision, const base::Sha256Digest& digest,
                                            const SessionEventIo& io) {
  if (new_messages.empty()) return {};
  SessionEventRecord record{
      .Type = std::string(kSessionEventAppend),
      .Revision = base_revision + 1,
      .BaseRevision = base_revision,
      .MessageIndex = message_index,
      .Messages = std::vector<Message>(new_messages.begin(), new_messages.end()),
      .ContentDigest = base::HexEncode(digest),
  };
  return AppendSessionEvent(path, true, std::move(record), io);
}

base::Result<void> AppendSessionReplaceEvent(std::string_view path,
                                             std::span<const Message> messages,
                                             int64_t base_revision, std::string_view reason,
                                             const base::Sha256Digest& digest,
                                             const SessionEventIo& io) {
  SessionEventRecord record{
      .Type = std::string(kSessionEventReplace),
      .Revision = base_revision + 1,
      .BaseRevision = base_revision,
      .Messages = std::vector<Message>(messages.begin(), messages.end()),
      .ContentDigest = base::HexEncode(digest),
      .Reason = std::string(reason),
  };
  return AppendSessionEvent(path, true, std::move(record), io);
}

base::Result<void> CompactSessionEventLog(std::string_view path, std::span<const Message> messages,
                                          int64_t base_revision, std::string_view reason,
                                          const base::Sha256Digest& digest,
                                          const SessionEventIo& io) {
  const std::string log = lease::SessionEventLogPath(path);
  if (log.empty()) return base::Fail(base::New("empty session event log path"));
  SessionEventRecord record{
      .Type = std::string(kSessionEventReplace),
      .Revision = base_revision + 1,
      .BaseRevision = base_revision,
      .Messages = std::vector<Message>(messages.begin(), messages.end()),
      .ContentDigest = base::HexEncode(digest),
      .WriterId = lease::ProcessWriterId(),
      .Reason = std::string(reason),
      .CreatedAt = ClockOf(io).Now(),
  };
  base::Result<std::string> line = EncodeSessionEventRecord(record);
  if (!line) return base::Fail(base::Wrap(line.error(), "encode session event"));
  line->push_back('\n');
  return AtomicWriteFileContext(base::Background(), log, kEventLogTempPattern, 0600, *line, true,
                                FilesOf(io));
}

// ---- tail repair ------------------------------------------------------------

namespace {

// Whether the log's last line is a whole record that produced the content
// the index describes. The index alone only says the size is unchanged; a
// tail torn or zero-filled in place keeps the size.
bool TailMatchesIndex(const std::string& log, int64_t size, const SessionEventIndex& index) {
  if (index.ContentDigest.empty() || size <= 0) return false;
  base::UniqueFd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  const int64_t span = std::min(size, trusted_tail_limit.load() + 1);
  std::string tail(static_cast<size_t>(span), '\0');
  if (::pread(fd.Get(), tail.data(), tail.size(), size - span) != span) return false;
  if (tail.back() != '\n') return false;
  tail.pop_back();
  const size_t newline = tail.rfind('\n');
  if (newline == std::string::npos && span < size) return false;  // longer than the limit
  const std::string_view line = newline == std::string::npos
                                    ? std::string_view(tail)
                                    : std::string_view(tail).substr(newline + 1);
  EventJsonScanner s(line);
  RecordView record;
  if (!ReadRecord(s, line, record) || !s.AtEnd()) return false;
  return record.Schema == kSessionEventSchemaVersion &&
         (record.Type == kSessionEventAppend || record.Type == kSessionEventReplace) &&
         !record.MessagesNotArray && record.ContentDigest == index.ContentDigest;
}

// Appends the bytes [from, to) of the log to the damaged-tail file under a
// header line, and flushes it: the bytes are cut from the log right after.
base::Result<void> PreserveDamagedEventLogTail(std::string_view path, const std::string& log,
                                               int64_t from, int64_t to, const SessionEventIo& io) {
  fileutil::FileOps& ops = FilesOf(io);
  base::UniqueFd in(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return base::Fail(base::OsErrorFrom("open", log));
  std::string bytes(static_cast<size_t>(to - from), '\0');
  ssize_t got = 0;
  while (true) {
    got = ::pread(in.Get(), bytes.data(), bytes.size(), from);
    if (got >= 0 || errno != EINTR) break;
  }
  if (got < 0) return base::Fail(base::OsErrorFrom("read", log));
  bytes.resize(static_cast<size_t>(got));  // a short copy at the end of the file is fine
  std::string block = "{\"damaged_tail\":true,\"preserved_at\":";
  base::AppendJsonString(block, base::FormatRfc3339(ClockOf(io).Now()));
  block +=
      ",\"log_offset\":" + std::to_string(from) + ",\"bytes\":" + std::to_string(to - from) + "}\n";
  block += bytes;
  block.push_back('\n');
  const std::string damaged = lease::SessionEventDamagedPath(path);
  base::UniqueFd out(ops.Open(damaged, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!out.Valid()) return base::Fail(base::OsErrorFrom("open", damaged));
  if (base::Result<void> written = fileutil::WriteFully(ops, out.Get(), block, damaged); !written) {
    return written;
  }
  if (ops.Fsync(out.Get()) != 0) return base::Fail(base::OsErrorFrom("fsync", damaged));
  return out.Close(damaged);
}

}  // namespace

base::Result<void> RepairSessionEventLogTail(std::string_view path, const SessionEventIo& io) {
  const std::string log = lease::SessionEventLogPath(path);
  if (log.empty()) return {};
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::OsErrorFrom("stat", log));
  }
  if (S_ISDIR(info.st_mode) || info.st_size == 0) return {};
  if (base::Result<std::optional<SessionEventIndex>> index = ReadSessionEventIndex(path);
      index && index->has_value() && (*index)->LogSize == info.st_size &&
      TailMatchesIndex(log, info.st_size, **index)) {
    return {};
  }
  base::Result<ReplayResult> replay = ReplaySessionEventLog(log);
  if (!replay) {
    // Past the limits the log cannot be checked, and loading reads the
    // checkpoint instead; cutting it would only lose what it holds.
    if (base::Is(replay.error(), kErrSessionReplayLimit)) return {};
    return base::Fail(std::move(replay).error());
  }
  // Only damage is cut: an intact log ends with the line feed after its last
  // record, one byte past the valid end.
  if (!replay->Damaged || replay->ValidEnd >= replay->Size) return {};
  fileutil::FileOps& ops = FilesOf(io);
  if (base::Result<void> kept =
          PreserveDamagedEventLogTail(path, log, replay->ValidEnd, replay->Size, io);
      !kept) {
    base::LogWarn(
        "session: could not preserve damaged event log tail; truncating anyway",
        {{"path", log}, {"from", replay->ValidEnd}, {"size", replay->Size}, {"err", kept.error()}});
  }
  base::UniqueFd fd(ops.Open(log, O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", log));
  if (ops.Ftruncate(fd.Get(), replay->ValidEnd) != 0) {
    return base::Fail(base::OsErrorFrom("truncate", log));
  }
  if (ops.Fchmod(fd.Get(), 0600) != 0) return base::Fail(base::OsErrorFrom("chmod", log));
  if (replay->ValidEnd != 0) {
    if (base::Result<void> written = fileutil::WriteFully(ops, fd.Get(), "\n", log); !written) {
      return written;
    }
  }
  // The cut must be durable before anything is appended after it, or a
  // power cut could bring the damage back in front of new records.
  if (ops.Fsync(fd.Get()) != 0) return base::Fail(base::OsErrorFrom("fsync", log));
  return fd.Close(log);
}

namespace detail {

void SetTrustedTailLimitForTesting(int64_t bytes) {
  trusted_tail_limit.store(bytes > 0 ? bytes : kTrustedTailLimit);
}

}  // namespace detail

}  // namespace quillmar::session::eventlog
