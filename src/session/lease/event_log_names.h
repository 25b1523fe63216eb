// The names of a session's event log files, and the log's size. They sit
// with the lease because a writer's baseline records the log's size after
// each save, so that its next save can trust the files without reading them
// back; the event log itself (eventlog/event_log.h) builds on the same
// names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::session::lease {

// "<stem>.events.jsonl", "<stem>.event-index.json" and
// "<stem>.events.jsonl.damaged", where <stem> is path less a final ".jsonl".
// Empty for an empty path, and for a stem whose file name would make either
// the log's or the index's name 256 bytes or longer: such a session lives on
// its checkpoint alone.
std::string SessionEventLogPath(std::string_view path);
std::string SessionEventIndexPath(std::string_view path);
std::string SessionEventDamagedPath(std::string_view path);
// Whether path has an event log name at all (see above).
bool SessionEventLogNamesFit(std::string_view path);

// The log's size; 0 when it is missing, a folder or unreadable.
int64_t SessionEventLogSize(std::string_view path);

}  // namespace quillmar::session::lease
