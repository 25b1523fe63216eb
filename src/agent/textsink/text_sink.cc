#include "agent/textsink/text_sink.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "billing/currency.h"

namespace quillmar::agent::textsink {
namespace {

constexpr int kDefaultWidth = 80;
// A finished answer this tall stays as streamed: redrawing it would move the
// cursor further than most terminals keep.
constexpr int64_t kMaxRedrawRows = 200;
constexpr size_t kCompactArgsLimit = 120;
constexpr std::string_view kUseCapability = "use_capability";

std::string Dim(std::string_view text) {
  std::string out = "\x1b[2m";
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string ShellDisplayName(std::string_view shell) {
  if (shell == "pwsh") return "PowerShell 7+";
  if (shell == "git-bash") return "Git Bash";
  if (shell == "powershell") return "Windows PowerShell";
  return std::string(shell);
}

// The label and detail of a failed tool result.
std::pair<std::string, std::string> FailureLabel(const event::Tool& tool) {
  std::string label = tool.Name;
  if (tool.Name == kUseCapability) {
    label = TextSinkToolHead(tool.Name, tool.Args);
  } else if (tool.Name == "bash" && tool.Execution && !tool.Execution->Shell.empty()) {
    label = ShellDisplayName(tool.Execution->Shell);
  }
  std::string detail = tool.Err;
  if (!tool.Execution) return {label, detail};
  const event::ShellExecution& facts = *tool.Execution;
  std::vector<std::string> parts;
  if (facts.ExitCode) parts.push_back(fmt::format("exit {}", *facts.ExitCode));
  if (!facts.FailurePhase.empty()) parts.push_back(facts.FailurePhase);
  const std::string_view phase = facts.FailurePhase;
  if (phase == "launch" || phase == "preflight" || phase == "dependency" ||
      phase == "authorization") {
    parts.push_back("not executed");
  } else if (facts.MutationRisk == "may_be_partial") {
    parts.push_back("may be partial");
  }
  if (!parts.empty()) detail = fmt::format("{} · {}", fmt::join(parts, " · "), tool.Err);
  return {label, detail};
}

}  // namespace

TextSink::TextSink(std::ostream& out, std::shared_ptr<Renderer> renderer, int term_width,
                   bool show_reasoning)
    : out_(out),
      renderer_(std::move(renderer)),
      term_width_(term_width > 0 ? term_width : kDefaultWidth),
      show_reasoning_(show_reasoning) {}

std::unique_ptr<TextSink> NewTextSink(std::ostream& out, std::shared_ptr<Renderer> renderer,
                                      int term_width, bool show_reasoning) {
  return std::make_unique<TextSink>(out, std::move(renderer), term_width, show_reasoning);
}

void TextSink::Emit(const event::Event& event) {
  using event::Kind;
  switch (event.Kind) {
    case Kind::kTurnStarted:
      wrote_reasoning_header_ = false;
      wrote_reasoning_body_ = false;
      text_written_ = false;
      wrote_anything_ = false;
      break;
    case Kind::kReasoning:
      if (!wrote_reasoning_header_) {
        out_ << Dim("  \u258e thinking") << '\n';
        wrote_reasoning_header_ = true;
      }
      if (show_reasoning_ && !event.Text.empty()) {
        out_ << Dim(event.Text);
        wrote_reasoning_body_ = true;
      }
      wrote_anything_ = true;
      break;
    case Kind::kText:
      // The reasoning line is still open: close it and leave an empty line
      // before the answer.
      if (wrote_reasoning_header_ && wrote_reasoning_body_ && !text_written_) out_ << "\n\n";
      out_ << event.Text;
      text_written_ = true;
      wrote_anything_ = true;
      break;
    case Kind::kMessage:
      CloseMessage(event);
      break;
    case Kind::kToolDispatch:
      if (!event.Tool.Partial && !event.Tool.Refreshed) {
        out_ << "  -> " << TextSinkToolHead(event.Tool.Name, event.Tool.Args) << '\n';
      }
      wrote_anything_ = true;
      break;
    case Kind::kToolResult:
      if (!event.Tool.Err.empty()) {
        const auto [label, detail] = FailureLabel(event.Tool);
        out_ << "  \u2298 " << label << ' ' << detail << '\n';
      }
      wrote_anything_ = true;
      break;
    case Kind::kUsage: {
      if (text_written_) {
        out_ << '\n';
        text_written_ = false;
      }
      const std::string line = FormatQuotedUsageLine(
          event.Usage ? &*event.Usage : nullptr, event.CostQuote ? &*event.CostQuote : nullptr,
          event.CacheDiagnostics ? &*event.CacheDiagnostics : nullptr);
      if (!line.empty()) {
        out_ << line << '\n';
        wrote_anything_ = true;
      }
      break;
    }
    case Kind::kNotice:
      out_ << "  " << (event.Level == event::Level::kWarn ? "!" : "\u00b7") << ' ' << event.Text
           << '\n';
      wrote_anything_ = true;
      break;
    case Kind::kPhase:
      if (wrote_anything_) out_ << '\n';
      out_ << '[' << event.Text << "]\n";
      wrote_anything_ = true;
      break;
    case Kind::kCompactionStarted:
      out_ << Dim("  \u22ef compacting conversation\u2026") << '\n';
      wrote_anything_ = true;
      break;
    case Kind::kCompactionDone: {
      if (event.Compaction.Summary.empty()) {
        wrote_anything_ = true;
        break;
      }
      out_ << Dim(fmt::format("  \u22ef compacted {} messages ({})", event.Compaction.Messages,
                              event.Compaction.Trigger))
           << '\n';
      std::string_view summary = event.Compaction.Summary;
      while (!summary.empty() && (summary.back() == '\n' || summary.back() == '\r')) {
        summary.remove_suffix(1);
      }
      size_t start = 0;
      while (true) {
        const size_t end = summary.find('\n', start);
        const std::string_view line = summary.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out_ << Dim(fmt::format("    {}", line)) << '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      wrote_anything_ = true;
      break;
    }
    default:
      break;
  }
  out_.flush();
}

void TextSink::CloseMessage(const event::Event& event) {
  const std::string& text = event.Text;
  if (!text.empty()) wrote_anything_ = true;
  bool redrawn = false;
  if (!text.empty() && renderer_) {
    const int64_t rows = StreamedRows(text, term_width_);
    if (rows < kMaxRedrawRows) {
      // Back to the start of the streamed answer, clear it, draw it rendered.
      out_ << '\r';
      if (rows > 0) out_ << "\x1b[" << rows << 'A';
      out_ << "\x1b[0J" << renderer_->Render(text);
      redrawn = true;
    }
  }
  if (!redrawn && (!text.empty() || (wrote_reasoning_body_ && !event.Reasoning.empty()))) {
    out_ << '\n';
  }
  wrote_reasoning_header_ = false;
  wrote_reasoning_body_ = false;
  text_written_ = false;
}

std::string FormatQuotedUsageLine(const transcript::Usage* usage, const billing::CostQuote* quote,
                                  const event::CacheDiagnostics* diagnostics) {
  if (usage == nullptr || usage->TotalTokens == 0) return {};
  std::string input;
  if (usage->PromptTokens > 0) {
    const int64_t fresh = usage->CacheMissTokens != 0
                              ? usage->CacheMissTokens
                              : std::max<int64_t>(usage->PromptTokens - usage->CacheHitTokens, 0);
    input = fmt::format(" ({} cached / {} new)", usage->CacheHitTokens, fresh);
  }
  std::string reasoning;
  if (usage->ReasoningTokens > 0)
    reasoning = fmt::format(" ({} reasoning)", usage->ReasoningTokens);
  std::string cost;
  if (quote != nullptr && quote->CostComplete) {
    const billing::Money& money = quote->Selected ? *quote->Selected : quote->Original;
    cost =
        fmt::format(" \u00b7 {}{:.4f}", billing::CurrencySymbol(money.Currency), money.Float64());
    if (quote->RateBand == "peak") {
      cost += " \u00b7 peak";
    } else if (quote->RateBand == "off_peak") {
      cost += " \u00b7 off-peak";
    } else if (quote->RateBand == "mixed") {
      cost += " \u00b7 mixed rates";
    }
  }
  std::string cache;
  if (diagnostics != nullptr && diagnostics->PrefixChanged) {
    cache = fmt::format(" \u00b7 cache prefix changed: {}",
                        diagnostics->PrefixChangeReasons.empty()
                            ? std::string("unknown")
                            : fmt::format("{}", fmt::join(diagnostics->PrefixChangeReasons, "+")));
  }
  return fmt::format("  \u00b7 {} tok \u00b7 in {}{} \u00b7 out {}{}{}{}", usage->TotalTokens,
                     usage->PromptTokens, input, usage->CompletionTokens, reasoning, cost, cache);
}

std::string CompactArgs(std::string_view arguments) {
  const std::string_view trimmed = base::TrimSpace(arguments);
  size_t offset = 0;
  size_t count = 0;
  while (offset < trimmed.size() && count < kCompactArgsLimit) {
    offset += std::max<size_t>(base::DecodeRune(trimmed.substr(offset)).Size, 1);
    ++count;
  }
  if (offset >= trimmed.size()) return std::string(trimmed);
  std::string out(trimmed.substr(0, offset));
  out += "...";
  return out;
}

std::string TextSinkToolHead(std::string_view name, std::string_view arguments) {
  if (name != kUseCapability) return fmt::format("{} {}", name, CompactArgs(arguments));
  const nlohmann::json args = nlohmann::json::parse(arguments, nullptr, /*allow_exceptions=*/false);
  std::string target;
  if (args.is_object()) {
    for (const char* key : {"capability_id", "action"}) {
      const auto it = args.find(key);
      if (it == args.end() || !it->is_string()) continue;
      target = std::string(base::TrimSpace(it->get_ref<const std::string&>()));
      if (!target.empty()) break;
    }
  }
  return target.empty() ? std::string("MCP") : fmt::format("MCP({})", target);
}

int64_t VisibleWidth(std::string_view text) {
  int64_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    // A colour sequence: ESC "[" digits and semicolons "m".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
        ++j;
      }
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    const base::DecodedRune decoded = base::DecodeRune(text.substr(i));
    i += std::max<size_t>(decoded.Size, 1);
    if (decoded.Invalid()) {
      ++width;
      continue;
    }
    width += std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(decoded.Rune)));
  }
  return width;
}

int64_t StreamedRows(std::string_view text, int width) {
  if (width <= 0) width = kDefaultWidth;
  int64_t rows = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const int64_t w = VisibleWidth(line);
    if (w > 0) rows += (w - 1) / width;
    if (end == std::string_view::npos) break;
    ++rows;  // the line feed
    start = end + 1;
  }
  return rows;
}

}  // namespace quillmar::agent::textsink
