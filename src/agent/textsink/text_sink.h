// TextSink prints a run's events as plain text for a terminal or a pipe: the
// streamed answer as it arrives, a dimmed "thinking" marker (and, when
// asked, the reasoning), one line per tool call, failed results with their
// shell facts, notices, phase headings, compaction progress and a quoted
// usage line after each model request. With a Markdown renderer (the output
// is a terminal) a finished answer is redrawn in its rendered form.
//
// It has no lock: events reach it one at a time through the serialising
// sink of the session's chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "billing/quote.h"
#include "event/cache_diagnostics.h"
#include "event/sink.h"
#include "transcript/usage.h"

namespace quillmar::agent::textsink {

// Turns Markdown into terminal text.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual std::string Render(std::string_view markdown) = 0;
};

class TextSink : public event::Sink {
 public:
  // Prints to out, which must outlive the sink. renderer may be null;
  // term_width of 0 or less means 80.
  TextSink(std::ostream& out, std::shared_ptr<Renderer> renderer, int term_width,
           bool show_reasoning);

  void Emit(const event::Event& event) override;
  // Whether reasoning text is printed, not only its marker.
  void SetShowReasoning(bool show) { show_reasoning_ = show; }

 private:
  void CloseMessage(const event::Event& event);

  std::ostream& out_;
  std::shared_ptr<Renderer> renderer_;
  int term_width_;
  bool show_reasoning_;
  bool wrote_reasoning_header_ = false;
  bool wrote_reasoning_body_ = false;
  bool text_written_ = false;
  bool wrote_anything_ = false;
};

std::unique_ptr<TextSink> NewTextSink(std::ostream& out, std::shared_ptr<Renderer> renderer,
                                      int term_width, bool show_reasoning);

// "  · <total> tok · in <prompt>[ (<hit> cached / <new> new)] · out
// <completion>[ (<n> reasoning)][ · <cost>][ · cache prefix changed: ...]";
// empty without usage or with a total of 0.
std::string FormatQuotedUsageLine(const transcript::Usage* usage, const billing::CostQuote* quote,
                                  const event::CacheDiagnostics* diagnostics);
// The trimmed arguments, cut to 120 code points followed by "..." when longer.
std::string CompactArgs(std::string_view arguments);
// The label of a tool call: "<name> <compact args>", or "MCP(<capability>)"
// for use_capability.
std::string TextSinkToolHead(std::string_view name, std::string_view arguments);
// Terminal cells of text without its colour sequences (wide characters 2).
int64_t VisibleWidth(std::string_view text);
// Rows above the last one that text occupies on a terminal of width cells.
int64_t StreamedRows(std::string_view text, int width);

}  // namespace quillmar::agent::textsink
