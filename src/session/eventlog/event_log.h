// The session event log, "<stem>.events.jsonl": an append-only journal
// beside the checkpoint. Each save adds one JSON line, either the messages
// appended since the last save ("append") or the whole transcript
// ("replace"); replaying the log from its first record rebuilds the
// transcript, so an append-only save writes a few hundred bytes and one
// fsync instead of the whole checkpoint. The save pipeline writes through
// the writers below and loading reads through the replay.
//
// Replay is bounded (bytes, records, messages, nested items) because the
// file may be damaged or hostile; a damaged tail is never an error for a
// reader (the valid prefix counts) and is cut off by the next save.
//
// Writers and the repair run under the session's save lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "session/lease/event_log_names.h"
#include "transcript/message.h"

namespace quillmar::session::eventlog {

using transcript::Message;

inline constexpr int kSessionEventSchemaVersion = 1;
inline constexpr std::string_view kSessionEventAppend = "append";
inline constexpr std::string_view kSessionEventReplace = "replace";

// Why a replace record holds the whole transcript.
inline constexpr std::string_view kReplaceReasonSnapshot = "snapshot";
inline constexpr std::string_view kReplaceReasonRewrite = "rewrite";
inline constexpr std::string_view kReplaceReasonRewriteCompact = "rewrite-compact";
inline constexpr std::string_view kReplaceReasonRepair = "repair";
inline constexpr std::string_view kReplaceReasonCompact = "compact";
inline constexpr std::string_view kReplaceReasonRecovery = "recovery";

// A log never grows past max(4 x the transcript's encoded size, this)
// before it is compacted.
inline constexpr int64_t kSessionEventCompactionFloor = 262'144;

// The log's file names and its size are in lease/event_log_names.h.

// The bounds of one replay.
struct ReplayLimits {
  int64_t EncodedBytes = 134'217'728;  // size of the log file
  int64_t EventRecords = 100'000;      // records replayed
  int64_t Messages = 100'000;          // messages in the rebuilt transcript at any point
  // Elements of every array nested inside the messages, summed over the
  // records since the last replace.
  int64_t MessageCollectionItems = 100'000;
};
inline constexpr ReplayLimits kDefaultReplayLimits{};

// "session history exceeds safe replay limits".
extern const base::Error kErrSessionReplayLimit;

// A replay that would pass one of its limits. Unwraps to
// kErrSessionReplayLimit.
class SessionReplayLimitError : public base::ErrorBase {
 public:
  SessionReplayLimitError(std::string path, std::string resource, int64_t value, int64_t limit);
  // "session history exceeds safe replay limits: <resource>=<value>,
  // limit=<limit>; session files were left unchanged".
  std::string Message() const override;
  std::span<const base::Error> Unwrap() const override;

  const std::string& Path() const { return path_; }
  // "encoded_bytes", "event_records", "messages" or
  // "message_collection_items".
  const std::string& Resource() const { return resource_; }
  int64_t Value() const { return value_; }
  int64_t Limit() const { return limit_; }

 private:
  std::string path_;
  std::string resource_;
  int64_t value_;
  int64_t limit_;
  base::Error sentinel_;
};

// One line of the log.
struct SessionEventRecord {
  int SchemaVersion = kSessionEventSchemaVersion;
  std::string Type;  // kSessionEventAppend or kSessionEventReplace
  // The content revision this record produces (BaseRevision + 1).
  int64_t Revision = 0;
  int64_t BaseRevision = 0;
  // Append only: the number of messages before this record.
  int64_t MessageIndex = 0;
  // Append: the new messages; replace: the whole transcript.
  std::vector<Message> Messages;
  std::string ContentDigest;  // hex, of the whole transcript after this record
  std::string WriterId;       // filled with the process's id when empty
  std::string Reason;         // replace only
  // Filled with the current time when unset.
  std::optional<base::WallTime> CreatedAt;
};

// The compact line of a record, without the line feed.
[[nodiscard]] base::Result<std::string> EncodeSessionEventRecord(const SessionEventRecord& record);

// What the loader and the save pipeline may do with a session's log.
struct SessionEventLogProbe {
  int64_t Size = 0;
  // The log may be read and written (a missing or empty log is usable).
  bool Usable = false;
  // Its first record has a schema newer than this build reads.
  bool TooNew = false;
  int SchemaVersion = 0;  // of the first record, when known
};
[[nodiscard]] base::Result<SessionEventLogProbe> ProbeSessionEventLogWithLimits(
    std::string_view path, const ReplayLimits& limits = kDefaultReplayLimits);
// "session event log for <path> uses schema <n>; this build supports up to 1".
base::Error SessionEventLogTooNewError(std::string_view path, int schema);

struct ReplayResult {
  std::vector<Message> Messages;
  int64_t Records = 0;  // records applied
  // Just after the last applied record's closing brace.
  int64_t ValidEnd = 0;
  int64_t Size = 0;  // of the log when opened
  // Something after ValidEnd could not be applied.
  bool Damaged = false;
};
// Rebuilds the transcript from the log at log_path, starting hasher (when
// given) over so that it ends with the digest of the result. A limit breach is a
// SessionReplayLimitError (and a warning); a record of another schema or
// type is an error; anything cut off, malformed or out of sequence ends the
// replay as damage. Reads only.
[[nodiscard]] base::Result<ReplayResult> ReplaySessionEventLogWithContext(
    const base::Context& ctx, const std::string& log_path, const ReplayLimits& limits,
    TranscriptHasher* hasher);
[[nodiscard]] base::Result<ReplayResult> ReplaySessionEventLog(const std::string& log_path);

// Decodes the JSON array raw into messages, counting against the limits:
// messages_so_far messages exist already, items_so_far nested array items
// were counted before. Returns the messages and the new item count.
struct DecodedEventMessages {
  std::vector<Message> Messages;
  int64_t Items = 0;
};
[[nodiscard]] base::Result<DecodedEventMessages> DecodeSessionEventMessages(
    const base::Context& ctx, const std::string& log_path, std::string_view raw,
    int64_t messages_so_far, int64_t items_so_far, const ReplayLimits& limits);

// The transcript of a session as loading sees it: the log when it is
// usable, not empty and yields a record, else the checkpoint.
struct LoadedSessionMessages {
  std::vector<Message> Messages;
  bool FromEventLog = false;
  // The log's tail could not be applied, or a non-empty usable log had no
  // record to apply.
  bool Damaged = false;
  // The log was past the replay limits and the checkpoint was read instead.
  bool BeyondReplayLimits = false;
};
[[nodiscard]] base::Result<LoadedSessionMessages> LoadSessionMessagesWithContext(
    const base::Context& ctx, std::string_view path, const ReplayLimits& limits,
    TranscriptHasher* hasher);
[[nodiscard]] base::Result<LoadedSessionMessages> LoadSessionMessagesWithLimits(
    std::string_view path, const ReplayLimits& limits, TranscriptHasher* hasher);

// ---- writers ------------------------------------------------------------

// The writers' file system and clock.
struct SessionEventIo {
  fileutil::FileOps* Files = nullptr;      // DefaultFileOps() when unset
  const base::Clock* WallClock = nullptr;  // SystemClock() when unset
};

// Appends record as one line (schema set, time and writer filled) and
// flushes it when fsync is set. A failed append is cut back off, so a
// failure leaves the log as it was.
[[nodiscard]] base::Result<void> AppendSessionEvent(std::string_view path, bool fsync,
                                                    SessionEventRecord record,
                                                    const SessionEventIo& io = {});
// An "append" record of new_messages (nothing for none), which come after
// message_index messages.
[[nodiscard]] base::Result<void> AppendSessionAppendEvent(
    std::string_view path, int64_t message_index, std::span<const Message> new_messages,
    int64_t base_revision, const base::Sha256Digest& digest, const SessionEventIo& io = {});
// A "replace" record of the whole transcript.
[[nodiscard]] base::Result<void> AppendSessionReplaceEvent(
    std::string_view path, std::span<const Message> messages, int64_t base_revision,
    std::string_view reason, const base::Sha256Digest& digest, const SessionEventIo& io = {});
// Replaces the whole log, atomically, by one replace record.
[[nodiscard]] base::Result<void> CompactSessionEventLog(
    std::string_view path, std::span<const Message> messages, int64_t base_revision,
    std::string_view reason, const base::Sha256Digest& digest, const SessionEventIo& io = {});

// Cuts a damaged tail off the log before a save appends to it: the cut
// bytes are kept in "<stem>.events.jsonl.damaged" under a header line, the
// log ends at its last whole record again and with a line feed. A log
// whose tail is shown intact by the event index (same size, and its last
// line the record that index describes) is left alone without a replay. A
// log past the replay limits cannot be checked and is left alone too:
// loading reads the checkpoint for it.
[[nodiscard]] base::Result<void> RepairSessionEventLogTail(std::string_view path,
                                                           const SessionEventIo& io = {});

namespace detail {
// The longest last record the event index vouches for alone (1 MiB); a
// longer one is checked by a replay. Tests lower it to drive that path with
// small records; 0 restores it.
void SetTrustedTailLimitForTesting(int64_t bytes);
}  // namespace detail

}  // namespace quillmar::session::eventlog
