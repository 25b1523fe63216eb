// The names of the files and folders kept beside a session transcript
// ("<base>.jsonl"), derived in this one place so that everything that
// creates, lists, moves or deletes a session agrees on them. Names are only
// computed; nothing touches the file system.
//
// The base is the transcript path, trimmed, without a final ".jsonl". An
// empty path gives empty names and an empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::store {

std::string SessionRecoveryState(std::string_view transcript);   // base.recovery.json
std::string SessionContext(std::string_view transcript);         // base.context.json
std::string SessionPinnedContext(std::string_view transcript);   // base.pinned-context.json
std::string SessionJobsDir(std::string_view transcript);         // base.jobs (a folder)
std::string SessionInboxDir(std::string_view transcript);        // base.inbox (a folder)
std::string SessionCleanupPending(std::string_view transcript);  // base.cleanup-pending.json
std::string SessionEventLog(std::string_view transcript);        // base.events.jsonl
std::string SessionCheckpointDir(std::string_view transcript);   // base.ckpt (a folder)

// The 12 sidecar files of a session, in a fixed order: the transcript path
// itself followed by ".meta", then the goal state, the event log and its
// damaged tail, the turn ledger and its damaged tail, the event and display
// indexes, the conflicts log, the recovery state, the context and the pinned
// context. The jobs and inbox folders and the cleanup marker are not in it.
std::vector<std::string> SessionSidecarFiles(std::string_view transcript);

// True for a transcript's file name: ends in ".jsonl" (after trimming) but
// is none of the ".events", ".turns", ".conflicts" and ".guardian" logs.
bool IsSessionTranscriptName(std::string_view name);

// A file-system-safe folder name, unique per remote workspace path: the path
// with "/" and ":" turned into "-" (at most 180 bytes), "-", and the 64-bit
// FNV-1a hash of the path as 16 hex digits. One trailing "/" is ignored.
std::string RemoteWorkspaceSlug(std::string_view path);

}  // namespace quillmar::store
