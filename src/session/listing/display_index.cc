#include "session/listing/display_index.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/json_fields.h"
#include "fileutil/encoding/transcode.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/eventlog/event_json_scanner.h"
#include "session/host_prompts.h"
#include "session/user_message.h"

namespace quillmar::session::listing {
namespace {

using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kDisplayIndexEntryJson = base::JsonFields<DisplayIndexEntry>(
    "display index entry", JsonMember("index", &DisplayIndexEntry::Index),
    JsonMember("offset", &DisplayIndexEntry::Offset),
    JsonMember("length", &DisplayIndexEntry::Length), JsonMember("role", &DisplayIndexEntry::Role),
    JsonMember("authored_turn", &DisplayIndexEntry::AuthoredTurn),
    JsonOmitEmpty("starts_turn", &DisplayIndexEntry::StartsTurn),
    JsonOmitEmpty("has_images", &DisplayIndexEntry::HasImages),
    JsonOmitEmpty("has_tool_calls", &DisplayIndexEntry::HasToolCalls),
    JsonOmitEmpty("local_only", &DisplayIndexEntry::LocalOnly),
    JsonOmitEmpty("tool_result", &DisplayIndexEntry::ToolResult),
    JsonOmitEmpty("pinned_context_revision", &DisplayIndexEntry::PinnedContextRevision),
    JsonOmitEmpty("synthetic", &DisplayIndexEntry::Synthetic),
    JsonOmitEmpty("steer", &DisplayIndexEntry::Steer));

constexpr auto kSessionDisplayIndexJson = base::JsonFields<SessionDisplayIndex>(
    "session display index", JsonMember("schema_version", &SessionDisplayIndex::SchemaVersion),
    JsonMember("revision", &SessionDisplayIndex::Revision),
    JsonMember("revision_known", &SessionDisplayIndex::RevisionKnown),
    JsonMember("content_digest", &SessionDisplayIndex::ContentDigest),
    JsonMember("transcript_size", &SessionDisplayIndex::TranscriptSize),
    JsonMember("message_count", &SessionDisplayIndex::MessageCount),
    JsonMember("authored_turns", &SessionDisplayIndex::AuthoredTurns),
    JsonOmitEmpty("listing_preview", &SessionDisplayIndex::ListingPreview),
    JsonOmitEmpty("listing_preview_known", &SessionDisplayIndex::ListingPreviewKnown),
    JsonMember("entries", &SessionDisplayIndex::Entries, kDisplayIndexEntryJson),
    JsonMember("updated_at", &SessionDisplayIndex::UpdatedAt));

std::string Stem(std::string_view path) {
  if (path.ends_with(".jsonl")) path.remove_suffix(6);
  return std::string(path);
}

// A bool member: true or false (a null or anything else is not read here).
bool ReadBool(eventlog::detail::EventJsonScanner& s, bool& out) {
  const char c = s.Peek();
  if (c != 't' && c != 'f') return false;
  out = c == 't';
  return s.Skip(nullptr);
}

// Reads the members of one object: member(key) reads the value of each.
// False on a repeated key, a null, or anything member refuses.
template <class Member>
bool ReadObject(eventlog::detail::EventJsonScanner& s, Member member) {
  if (!s.Take('{')) return false;
  if (s.Peek() == '}') return s.Take('}');
  std::string key;
  while (true) {
    key.clear();
    if (!s.String(&key) || !s.Take(':') || s.Peek() == 'n' || !member(key)) return false;
    if (s.Peek() == '}') return s.Take('}');
    if (!s.Take(',')) return false;
  }
}

// Which of `keys` a member is. The fast readers skip other keys and decline
// a repeated one, leaving the full reader to word that error.
constexpr int kOtherKey = -1;
constexpr int kRepeatedKey = -2;
int ClaimKey(std::span<const std::string_view> keys, std::string_view key, uint32_t& seen) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != key) continue;
    const uint32_t bit = 1u << i;
    if ((seen & bit) != 0) return kRepeatedKey;
    seen |= bit;
    return static_cast<int>(i);
  }
  return kOtherKey;
}

bool ReadEntry(eventlog::detail::EventJsonScanner& s, DisplayIndexEntry& e) {
  uint32_t seen = 0;
  return ReadObject(s, [&](const std::string& key) {
    static constexpr std::string_view kKeys[] = {"index",
                                                 "offset",
                                                 "length",
                                                 "role",
                                                 "authored_turn",
                                                 "starts_turn",
                                                 "has_images",
                                                 "has_tool_calls",
                                                 "local_only",
                                                 "tool_result",
                                                 "pinned_context_revision",
                                                 "synthetic",
                                                 "steer"};
    const int which = ClaimKey(kKeys, key, seen);
    if (which == kOtherKey) return s.Skip(nullptr);
    if (which == kRepeatedKey) return false;
    switch (which) {
      case 0:
        return s.Int(e.Index);
      case 1:
        return s.Int(e.Offset);
      case 2:
        return s.Int(e.Length);
      case 3:
        return s.String(&e.Role);
      case 4:
        return s.Int(e.AuthoredTurn);
      case 5:
        return ReadBool(s, e.StartsTurn);
      case 6:
        return ReadBool(s, e.HasImages);
      case 7:
        return ReadBool(s, e.HasToolCalls);
      case 8:
        return ReadBool(s, e.LocalOnly);
      case 9:
        return ReadBool(s, e.ToolResult);
      case 10:
        return ReadBool(s, e.PinnedContextRevision);
      case 11:
        return ReadBool(s, e.Synthetic);
      default:
        return ReadBool(s, e.Steer);
    }
  });
}

// One pass over an index file without a JSON tree: the file has tens of
// thousands of entries for a long session and is read on every save. Where
// it declines (a null, a repeated key, a value of another type, anything
// malformed) the full reader decides, and words the error.
std::optional<SessionDisplayIndex> ReadDisplayIndexFast(std::string_view text) {
  eventlog::detail::EventJsonScanner s(text);
  SessionDisplayIndex index;
  uint32_t seen = 0;
  const bool ok = ReadObject(s, [&](const std::string& key) {
    static constexpr std::string_view kKeys[] = {
        "schema_version",        "revision",      "revision_known", "content_digest",
        "transcript_size",       "message_count", "authored_turns", "listing_preview",
        "listing_preview_known", "entries",       "updated_at"};
    const int which = ClaimKey(kKeys, key, seen);
    if (which == kOtherKey) return s.Skip(nullptr);
    if (which == kRepeatedKey) return false;
    switch (which) {
      case 0:
        return s.Int(index.SchemaVersion);
      case 1:
        return s.Int(index.Revision);
      case 2:
        return ReadBool(s, index.RevisionKnown);
      case 3:
        return s.String(&index.ContentDigest);
      case 4:
        return s.Int(index.TranscriptSize);
      case 5:
        return s.Int(index.MessageCount);
      case 6:
        return s.Int(index.AuthoredTurns);
      case 7:
        return s.String(&index.ListingPreview);
      case 8:
        return ReadBool(s, index.ListingPreviewKnown);
      case 9: {
        if (!s.Take('[')) return false;
        if (s.Peek() == ']') return s.Take(']');
        while (true) {
          if (s.Peek() == 'n' || !ReadEntry(s, index.Entries.emplace_back())) return false;
          if (s.Peek() == ']') return s.Take(']');
          if (!s.Take(',')) return false;
        }
      }
      default: {
        std::string when;
        if (!s.String(&when)) return false;
        base::Result<base::ParsedTime> parsed = base::ParseRfc3339(when);
        if (!parsed) return false;
        index.UpdatedAt = parsed->Time;
        return true;
      }
    }
  });
  if (!ok || !s.AtEnd()) return std::nullopt;
  return index;
}

}  // namespace

std::string SessionDisplayIndexPath(std::string_view path) {
  if (path.empty()) return {};
  return Stem(path) + ".display-index.json";
}

ClassifiedEntry ClassifyDisplayIndexMessage(int64_t position, int64_t offset, int64_t length,
                                            int64_t authored_turns, const Message& message) {
  ClassifiedEntry out;
  DisplayIndexEntry& entry = out.Entry;
  entry.Index = position;
  entry.Offset = offset;
  entry.Length = length;
  entry.Role = message.Role;
  entry.HasImages = !message.Images.empty();
  entry.HasToolCalls = !message.ToolCalls.empty();
  entry.LocalOnly = message.LocalOnly;
  entry.ToolResult = message.Role == transcript::kRoleTool;
  entry.PinnedContextRevision = IsPinnedContextRevision(message);
  if (message.Role == transcript::kRoleUser) {
    if (IsUserAuthoredTurnMessage(message)) {
      ++authored_turns;
      entry.StartsTurn = true;
    } else if (IsHostGeneratedUserMessage(message)) {
      entry.Synthetic = true;
    } else if (SteerText(message.Content)) {
      entry.Steer = true;
    }
  }
  entry.AuthoredTurn = authored_turns;
  out.AuthoredTurns = authored_turns;
  return out;
}

base::Result<void> EncodeDisplayIndexEntriesContext(const base::Context& ctx,
                                                    SessionDisplayIndex& index,
                                                    std::span<const Message> messages, size_t first,
                                                    int64_t offset, int64_t authored_turns) {
  index.Entries.reserve(messages.size());
  for (size_t i = first; i < messages.size(); ++i) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    base::Result<std::string> line = transcript::MarshalMessage(messages[i]);
    if (!line) return base::Fail(base::Wrapf(line.error(), "encode message {}", i));
    const int64_t length = static_cast<int64_t>(line->size()) + 1;
    ClassifiedEntry classified = ClassifyDisplayIndexMessage(static_cast<int64_t>(i), offset,
                                                             length, authored_turns, messages[i]);
    authored_turns = classified.AuthoredTurns;
    index.Entries.push_back(std::move(classified.Entry));
    offset += length;
  }
  index.AuthoredTurns = authored_turns;
  index.TranscriptSize = offset;
  return {};
}

base::Result<SessionDisplayIndex> BuildSessionDisplayIndexContext(
    const base::Context& ctx, std::span<const Message> messages, int64_t revision,
    bool revision_known, const base::Sha256Digest& digest, const base::Clock& clock) {
  SessionDisplayIndex index;
  index.Revision = revision;
  index.RevisionKnown = revision_known;
  index.ContentDigest = base::HexEncode(digest);
  index.MessageCount = static_cast<int64_t>(messages.size());
  index.ListingPreview = SessionPreviewFromMessages(messages).Preview;
  index.ListingPreviewKnown = true;
  index.UpdatedAt = clock.Now();
  if (base::Result<void> encoded = EncodeDisplayIndexEntriesContext(ctx, index, messages, 0, 0, 0);
      !encoded) {
    return base::Fail(std::move(encoded).error());
  }
  return index;
}

std::optional<SessionDisplayIndex> ExtendSessionDisplayIndex(
    const std::string& index_path, std::span<const Message> messages, int64_t revision,
    int64_t previous_count, const base::Sha256Digest& digest, const base::Clock& clock) {
  if (previous_count < 0 || static_cast<size_t>(previous_count) > messages.size()) {
    return std::nullopt;
  }
  base::Result<SessionDisplayIndex> stored = LoadSessionDisplayIndex(index_path);
  if (!stored) return std::nullopt;
  return ExtendDisplayIndexFrom(*std::move(stored), messages, revision, previous_count, digest,
                                clock);
}

std::optional<SessionDisplayIndex> ExtendDisplayIndexFrom(SessionDisplayIndex stored,
                                                          std::span<const Message> messages,
                                                          int64_t revision, int64_t previous_count,
                                                          const base::Sha256Digest& digest,
                                                          const base::Clock& clock) {
  if (previous_count < 0 || static_cast<size_t>(previous_count) > messages.size() ||
      stored.MessageCount != previous_count || !stored.RevisionKnown ||
      revision != stored.Revision + 1) {
    return std::nullopt;
  }
  SessionDisplayIndex index = std::move(stored);
  index.Revision = revision;
  index.RevisionKnown = true;
  index.ContentDigest = base::HexEncode(digest);
  index.MessageCount = static_cast<int64_t>(messages.size());
  // The preview is the first prompt with prose: when the messages the
  // stored index describes hold one, it stays; else it is in the new ones.
  if (!index.ListingPreviewKnown) {
    index.ListingPreview = SessionPreviewFromMessages(messages).Preview;
  } else if (index.ListingPreview.empty()) {
    index.ListingPreview =
        SessionPreviewFromMessages(messages.subspan(static_cast<size_t>(previous_count))).Preview;
  }
  index.ListingPreviewKnown = true;
  index.UpdatedAt = clock.Now();
  if (!EncodeDisplayIndexEntriesContext(base::Background(), index, messages,
                                        static_cast<size_t>(previous_count), index.TranscriptSize,
                                        index.AuthoredTurns)) {
    return std::nullopt;
  }
  return index;
}

base::Result<void> RefreshSessionDisplayIndex(std::string_view path,
                                              std::span<const Message> messages, int64_t revision,
                                              int64_t previous_count,
                                              const base::Sha256Digest& digest,
                                              fileutil::FileOps& ops, const base::Clock& clock) {
  return RefreshSessionDisplayIndexWith(path, LoadSessionDisplayIndex, messages, revision,
                                        previous_count, digest, ops, clock);
}

base::Result<void> RefreshSessionDisplayIndexWith(
    std::string_view path, const DisplayIndexReader& read, std::span<const Message> messages,
    int64_t revision, int64_t previous_count, const base::Sha256Digest& digest,
    fileutil::FileOps& ops, const base::Clock& clock) {
  const std::string index_path = SessionDisplayIndexPath(path);
  if (index_path.empty()) return {};
  std::optional<SessionDisplayIndex> index;
  if (previous_count > 0 && static_cast<size_t>(previous_count) <= messages.size()) {
    if (base::Result<SessionDisplayIndex> stored = read(index_path)) {
      index = ExtendDisplayIndexFrom(*std::move(stored), messages, revision, previous_count, digest,
                                     clock);
    }
  }
  if (!index) {
    base::Result<SessionDisplayIndex> built = BuildSessionDisplayIndexContext(
        base::Background(), messages, revision, true, digest, clock);
    if (!built) return base::Fail(base::New("encode session display index"));
    index = *std::move(built);
  }
  return WriteSessionDisplayIndexContext(base::Background(), index_path, *index, ops);
}

base::Result<void> WriteSessionDisplayIndexContext(const base::Context& ctx,
                                                   const std::string& index_path,
                                                   const SessionDisplayIndex& index,
                                                   fileutil::FileOps& ops) {
  if (index_path.empty()) return base::Fail(base::New("empty session display index path"));
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, index, kSessionDisplayIndexJson);
  base::Result<std::string> text = w.Finish();
  if (!text) return base::Fail(base::Wrap(text.error(), "encode session display index"));
  text->push_back('\n');
  if (base::Result<void> written = eventlog::AtomicWriteFileContext(
          ctx, index_path, eventlog::kDisplayIndexTempPattern, 0600, *text, true, ops);
      !written) {
    return base::Fail(base::Wrap(written.error(), "write session display index"));
  }
  return {};
}

base::Result<SessionDisplayIndex> LoadSessionDisplayIndex(const std::string& index_path) {
  if (index_path.empty()) return base::Fail(base::New("empty session display index path"));
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(index_path);
  if (!text) return base::Fail(std::move(text).error());
  base::Result<SessionDisplayIndex> index = base::Fail(base::New("not read"));
  if (std::optional<SessionDisplayIndex> fast = ReadDisplayIndexFast(*text)) {
    index = *std::move(fast);
  } else {
    index = base::ParseJsonRecord(*text, kSessionDisplayIndexJson);
  }
  if (!index) return base::Fail(base::Wrap(index.error(), "decode session display index"));
  if (index->SchemaVersion != 1) {
    return base::Failf("unsupported session display index schema {}", index->SchemaVersion);
  }
  if (index->MessageCount != static_cast<int64_t>(index->Entries.size())) {
    return base::Failf("session display index message_count {} does not match {} entries",
                       index->MessageCount, index->Entries.size());
  }
  int64_t sum = 0;
  for (size_t i = 0; i < index->Entries.size(); ++i) {
    const DisplayIndexEntry& entry = index->Entries[i];
    if (entry.Index != static_cast<int64_t>(i)) {
      return base::Failf("session display index entry {} has index {}", i, entry.Index);
    }
    if (entry.Offset != sum || entry.Length < 1 ||
        entry.Length > index->TranscriptSize - entry.Offset) {
      return base::Failf("session display index entry {} has invalid range {}+{}", i, entry.Offset,
                         entry.Length);
    }
    sum += entry.Length;
  }
  if (sum != index->TranscriptSize) {
    return base::Failf("session display index covers {} bytes, transcript_size is {}", sum,
                       index->TranscriptSize);
  }
  return index;
}

}  // namespace quillmar::session::listing
