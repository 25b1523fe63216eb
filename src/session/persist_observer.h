// The persist observer: told after each ordinary save that a session file
// changed, so that other parts of the program (the history catalog's index)
// can pick up the new content without rescanning the session folder.
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::session {

// What a save changed.
struct SessionPersistEvent {
  // The path the save was called with, as written.
  std::string Path;
  // The content revision the session's baseline records after the save; 0
  // without a baseline.
  int64_t Revision = 0;
  // The baseline's content digest (64 lower-case hex digits); empty without
  // a baseline.
  std::string ContentDigest;
  // Messages in the session when the event is built (messages added while
  // the save ran included).
  int64_t MessageCount = 0;
  // Messages from this index on are new: the count the display index held
  // before the save; -1 when unknown.
  int64_t AppendFrom = -1;
  // Earlier content may have changed (a rewrite save).
  bool Rewrite = false;
  // The session's files were removed.
  bool Removed = false;
};

// Installed on a session with Session::SetPersistObserver. Called from
// whichever task saved, holding no lock of the session; it must only queue
// work.
class SessionPersistObserver {
 public:
  virtual ~SessionPersistObserver() = default;
  // True when work was queued for the event (the session ignores it).
  virtual bool EnqueueSessionPersist(const SessionPersistEvent& event) = 0;
};

}  // namespace quillmar::session
