// The short notes the job manager queues for the model when a job finishes
// or looks stalled, kept per session until the session's next message
// drains them. Not synchronised: the Manager's mutex guards the queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::jobs {

class CompletionNotes {
 public:
  void Add(std::string session, std::string text);
  // The session's notes (every session's when blank) as one text for the
  // model, each note once; empty when there are none.
  std::string Drain(std::string_view session);
  void DropSession(std::string_view session);
  // Gives the unscoped notes to the session.
  void AdoptUnscoped(const std::string& session);

 private:
  struct Note {
    std::string Session;
    std::string Text;
  };
  std::vector<Note> notes_;
};

// "<name> — <status>", name being the id with the label in parentheses.
std::string FinishedNote(std::string_view name, std::string_view status);
// What the model is told about a job quiet for the given time ("15m0s").
std::string StalledNote(std::string_view name, std::string_view quiet_for);

}  // namespace quillmar::jobs
