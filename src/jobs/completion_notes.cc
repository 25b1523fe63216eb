#include "jobs/completion_notes.h"

#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace quillmar::jobs {

void CompletionNotes::Add(std::string session, std::string text) {
  notes_.push_back(Note{std::move(session), std::move(text)});
}

std::string CompletionNotes::Drain(std::string_view session_in) {
  const std::string_view session = base::TrimSpace(session_in);
  std::vector<std::string> texts;
  std::vector<Note> kept;
  for (Note& note : notes_) {
    if (session.empty() || note.Session == session) {
      texts.push_back(std::move(note.Text));
    } else {
      kept.push_back(std::move(note));
    }
  }
  notes_.swap(kept);
  if (texts.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += texts[i];
  }
  return "Background job updates since your last message: " + joined +
         ". Read their output with bash_output or wait if you still need it.";
}

void CompletionNotes::DropSession(std::string_view session) {
  std::erase_if(notes_, [&](const Note& n) { return n.Session == session; });
}

void CompletionNotes::AdoptUnscoped(const std::string& session) {
  for (Note& note : notes_) {
    if (note.Session.empty()) note.Session = session;
  }
}

std::string FinishedNote(std::string_view name, std::string_view status) {
  return fmt::format("{} — {}", name, status);
}

std::string StalledNote(std::string_view name, std::string_view quiet_for) {
  return fmt::format(
      "{} is still running after {} with no visible output — a quiet "
      "long-running job can look like this and is not necessarily stuck. If it "
      "should have finished, inspect it with wait or bash_output, or stop it with "
      "kill_shell. Tune or disable this check with "
      "tools.background_jobs.stalled_warning_seconds in your config (0 disables).",
      name, quiet_for);
}

}  // namespace quillmar::jobs
