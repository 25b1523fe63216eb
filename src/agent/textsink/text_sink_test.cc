#include "agent/textsink/text_sink.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillmar::agent::textsink {
namespace {

using event::Event;
using event::Kind;

Event Of(Kind kind, std::string text = "") {
  Event e;
  e.Kind = kind;
  e.Text = std::move(text);
  return e;
}

Event Message(std::string text, std::string reasoning = "") {
  Event e = Of(Kind::kMessage, std::move(text));
  e.Reasoning = std::move(reasoning);
  return e;
}

Event Failed(std::string name, std::string err, std::optional<event::ShellExecution> facts = {}) {
  Event e = Of(Kind::kToolResult);
  e.Tool.Name = std::move(name);
  e.Tool.Err = std::move(err);
  e.Tool.Execution = std::move(facts);
  return e;
}

event::ShellExecution Facts(std::string shell, std::optional<int64_t> exit, std::string phase,
                            std::string risk = "") {
  event::ShellExecution facts;
  facts.Shell = std::move(shell);
  facts.ExitCode = exit;
  facts.FailurePhase = std::move(phase);
  facts.MutationRisk = std::move(risk);
  return facts;
}

class UpperRenderer : public Renderer {
 public:
  std::string Render(std::string_view markdown) override {
    return "<rendered " + std::string(markdown) + ">";
  }
};

const std::string kThinking = "\x1b[2m  \u258e thinking\x1b[0m\n";

TEST(TextSinkTest, Printing) {
  const struct {
    const char* Name;
    bool ShowReasoning;
    bool Renderer;
    std::vector<Event> Events;
    std::string Want;
  } cases[] = {
      {"reasoning hidden: marker then answer without a gap",
       false,
       false,
       {Of(Kind::kReasoning, "hmm"), Of(Kind::kReasoning, "more"), Of(Kind::kText, "Hi"),
        Message("Hi", "hmm more")},
       kThinking + "Hi\n"},
      {"reasoning shown: an empty line before the answer",
       true,
       false,
       {Of(Kind::kReasoning, "hmm"), Of(Kind::kText, "Hi"), Of(Kind::kText, "!"),
        Message("Hi!", "hmm")},
       kThinking + "\x1b[2mhmm\x1b[0m\n\nHi!\n"},
      {"reasoning only closes its line",
       true,
       false,
       {Of(Kind::kReasoning, "hmm"), Message("", "hmm")},
       kThinking + "\x1b[2mhmm\x1b[0m\n"},
      {"a new message shows the marker again",
       false,
       false,
       {Of(Kind::kReasoning, "a"), Message("", "a"), Of(Kind::kReasoning, "b")},
       kThinking + kThinking},
      {"tool calls: partial and refreshed are silent", false, false,
       [] {
         Event full = Of(Kind::kToolDispatch);
         full.Tool.Name = "read_file";
         full.Tool.Args = R"(  {"path":"a.txt"} )";
         Event partial = full;
         partial.Tool.Partial = true;
         Event refreshed = full;
         refreshed.Tool.Refreshed = true;
         Event capability = Of(Kind::kToolDispatch);
         capability.Tool.Name = "use_capability";
         capability.Tool.Args = R"({"action":"call","capability_id":" mcp:github "})";
         return std::vector<Event>{partial, full, refreshed, capability};
       }(),
       "  -> read_file {\"path\":\"a.txt\"}\n  -> MCP(mcp:github)\n"},
      {"failed results with shell facts",
       false,
       false,
       {Failed("read_file", "", {}), Failed("read_file", "not found"),
        Failed("bash", "boom", Facts("pwsh", 2, "exec")),
        Failed("bash", "no shell", Facts("git-bash", std::nullopt, "preflight")),
        Failed("bash", "cut", Facts("zsh", 1, "", "may_be_partial")),
        Failed("bash", "odd", Facts("", std::nullopt, ""))},
       "  \u2298 read_file not found\n"
       "  \u2298 PowerShell 7+ exit 2 \u00b7 exec \u00b7 boom\n"
       "  \u2298 Git Bash preflight \u00b7 not executed \u00b7 no shell\n"
       "  \u2298 zsh exit 1 \u00b7 may be partial \u00b7 cut\n"
       "  \u2298 bash odd\n"},
      {"notices and phases", false, false,
       [] {
         Event warn = Of(Kind::kNotice, "careful");
         warn.Level = event::Level::kWarn;
         return std::vector<Event>{Of(Kind::kPhase, "planning"), Of(Kind::kNotice, "fyi"), warn,
                                   Of(Kind::kPhase, "working")};
       }(),
       "[planning]\n  \u00b7 fyi\n  ! careful\n\n[working]\n"},
      {"turn start forgets what was printed",
       false,
       false,
       {Of(Kind::kNotice, "x"), Of(Kind::kTurnStarted), Of(Kind::kPhase, "p")},
       "  \u00b7 x\n[p]\n"},
      {"usage closes streamed text first", false, false,
       [] {
         Event usage = Of(Kind::kUsage);
         usage.Usage =
             transcript::Usage{.PromptTokens = 10, .CompletionTokens = 5, .TotalTokens = 15};
         Event empty = Of(Kind::kUsage);
         empty.Usage = transcript::Usage{};
         return std::vector<Event>{Of(Kind::kText, "partial"), usage, empty};
       }(),
       "partial\n  \u00b7 15 tok \u00b7 in 10 (0 cached / 10 new) \u00b7 out 5\n"},
      {"compaction", false, false,
       [] {
         Event done = Of(Kind::kCompactionDone);
         done.Compaction.Messages = 12;
         done.Compaction.Trigger = "pressure";
         done.Compaction.Summary = "first\nsecond\n\n";
         Event quiet = Of(Kind::kCompactionDone);
         return std::vector<Event>{Of(Kind::kCompactionStarted), done, quiet};
       }(),
       "\x1b[2m  \u22ef compacting conversation\u2026\x1b[0m\n"
       "\x1b[2m  \u22ef compacted 12 messages (pressure)\x1b[0m\n"
       "\x1b[2m    first\x1b[0m\n\x1b[2m    second\x1b[0m\n"},
      {"rendered answer replaces the streamed one",
       false,
       true,
       {Of(Kind::kText, "line one\nline two"), Message("line one\nline two")},
       "line one\nline two\r\x1b[1A\x1b[0J<rendered line one\nline two>"},
      {"rendered single line moves no rows",
       false,
       true,
       {Of(Kind::kText, "short"), Message("short")},
       "short\r\x1b[0J<rendered short>"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    TextSink sink(out, c.Renderer ? std::make_shared<UpperRenderer>() : nullptr, 0,
                  c.ShowReasoning);
    for (const Event& e : c.Events) sink.Emit(e);
    EXPECT_EQ(out.str(), c.Want) << c.Name;
  }
}

TEST(TextSinkTest, TallAnswerIsNotRedrawn) {
  std::ostringstream out;
  TextSink sink(out, std::make_shared<UpperRenderer>(), 80, false);
  std::string tall;
  for (int i = 0; i < 250; ++i) tall += "row\n";
  sink.Emit(Of(Kind::kText, tall));
  sink.Emit(Message(tall));
  EXPECT_EQ(out.str(), tall + "\n");
}

TEST(FormatQuotedUsageLineTest, Table) {
  billing::CostQuote quote;
  quote.CostComplete = true;
  quote.Original = billing::Money{"0.12345", "USD"};
  billing::CostQuote selected = quote;
  selected.Selected = billing::Money{"1", "CNY"};
  selected.RateBand = "off_peak";
  billing::CostQuote incomplete = quote;
  incomplete.CostComplete = false;
  event::CacheDiagnostics changed;
  changed.PrefixChanged = true;
  changed.PrefixChangeReasons = {"tools", "system"};
  event::CacheDiagnostics changed_unknown;
  changed_unknown.PrefixChanged = true;

  const transcript::Usage usage{.PromptTokens = 1000,
                                .CompletionTokens = 50,
                                .TotalTokens = 1050,
                                .CacheHitTokens = 600,
                                .ReasoningTokens = 20};
  const std::string base =
      "  \u00b7 1050 tok \u00b7 in 1000 (600 cached / 400 new) \u00b7 out 50 "
      "(20 reasoning)";
  const struct {
    const char* Name;
    std::optional<transcript::Usage> Usage;
    const billing::CostQuote* Quote;
    const event::CacheDiagnostics* Diagnostics;
    std::string Want;
  } cases[] = {
      {"no usage", std::nullopt, nullptr, nullptr, ""},
      {"zero total", transcript::Usage{.PromptTokens = 5}, nullptr, nullptr, ""},
      {"misses missing: new is prompt minus hits", usage, nullptr, nullptr, base},
      {"misses reported win",
       transcript::Usage{.PromptTokens = 1000,
                         .CompletionTokens = 1,
                         .TotalTokens = 1001,
                         .CacheHitTokens = 600,
                         .CacheMissTokens = 300},
       nullptr, nullptr, "  \u00b7 1001 tok \u00b7 in 1000 (600 cached / 300 new) \u00b7 out 1"},
      {"no prompt: no input part", transcript::Usage{.CompletionTokens = 3, .TotalTokens = 3},
       nullptr, nullptr, "  \u00b7 3 tok \u00b7 in 0 \u00b7 out 3"},
      {"original cost", usage, &quote, nullptr, base + " \u00b7 $0.1235"},
      {"selected cost and band", usage, &selected, nullptr,
       base + " \u00b7 \u00a51.0000 \u00b7 off-peak"},
      {"incomplete cost hidden", usage, &incomplete, nullptr, base},
      {"prefix change reasons", usage, nullptr, &changed,
       base + " \u00b7 cache prefix changed: tools+system"},
      {"prefix change without reasons", usage, nullptr, &changed_unknown,
       base + " \u00b7 cache prefix changed: unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatQuotedUsageLine(c.Usage ? &*c.Usage : nullptr, c.Quote, c.Diagnostics), c.Want)
        << c.Name;
  }
}

TEST(TextSinkHelpersTest, CompactArgsAndHeads) {
  const std::string long_args(121, 'a');
  EXPECT_EQ(CompactArgs(long_args), std::string(120, 'a') + "...");
  EXPECT_EQ(CompactArgs("  " + std::string(120, 'a') + "  "), std::string(120, 'a'));
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\u4e2d";
  std::string wide_cut;
  for (int i = 0; i < 120; ++i) wide_cut += "\u4e2d";
  EXPECT_EQ(CompactArgs(wide), wide_cut + "...");

  EXPECT_EQ(TextSinkToolHead("use_capability", R"({"action":" list "})"), "MCP(list)");
  EXPECT_EQ(TextSinkToolHead("use_capability", R"({"capability_id":"  ","action":""})"), "MCP");
  EXPECT_EQ(TextSinkToolHead("use_capability", "not json"), "MCP");
  EXPECT_EQ(TextSinkToolHead("grep", R"({"q":"x"})"), R"(grep {"q":"x"})");
}

TEST(TextSinkHelpersTest, WidthsAndRows) {
  EXPECT_EQ(VisibleWidth("\x1b[2;31mred\x1b[0m"), 3);
  EXPECT_EQ(VisibleWidth("\u4e2d\u6587"), 4);
  EXPECT_EQ(StreamedRows("", 80), 0);
  EXPECT_EQ(StreamedRows(std::string(80, 'x'), 80), 0);
  EXPECT_EQ(StreamedRows(std::string(81, 'x'), 80), 1);
  EXPECT_EQ(StreamedRows("a\n\nb\n", 80), 3);
  EXPECT_EQ(StreamedRows(std::string(100, 'x'), 0), 1);  // width 0 counts as 80
  std::string wide;
  for (int i = 0; i < 41; ++i) wide += "\u4e2d";  // 82 cells
  EXPECT_EQ(StreamedRows(wide, 80), 1);
}

}  // namespace
}  // namespace quillmar::agent::textsink
