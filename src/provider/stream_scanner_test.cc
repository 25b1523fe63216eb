#include "provider/stream_scanner.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"
#include "http/net_errors.h"
#include "provider/failures.h"
#include "provider/payload_json.h"

namespace quillmar::provider {
namespace {

// A reply body that hands out the given pieces one read at a time (split
// further when the reader's buffer is smaller), then ends cleanly or with
// failure.
class PieceBody : public http::Body {
 public:
  explicit PieceBody(std::vector<std::string> pieces, base::Error failure = {})
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}

  base::Result<size_t> Read(std::span<char> buffer) override {
    while (index_ < pieces_.size() && offset_ == pieces_[index_].size()) {
      ++index_;
      offset_ = 0;
    }
    if (index_ == pieces_.size()) {
      if (failure_) return base::Fail(failure_);
      return 0;
    }
    const std::string& piece = pieces_[index_];
    size_t n = std::min(buffer.size(), piece.size() - offset_);
    std::copy_n(piece.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::vector<std::string> pieces_;
  base::Error failure_;
  size_t index_ = 0;
  size_t offset_ = 0;
};

struct ScannedLine {
  std::string Text;
  bool Unterminated;
  bool operator==(const ScannedLine&) const = default;
};

std::vector<ScannedLine> ScanAll(StreamScanner& scanner) {
  std::vector<ScannedLine> lines;
  while (scanner.Scan()) lines.push_back({std::string(scanner.Text()), scanner.Unterminated()});
  return lines;
}

TEST(StreamScannerTest, SplitsLinesAndMarksOnlyACutOffLastLine) {
  struct Case {
    std::string Name;
    std::vector<std::string> Pieces;
    std::vector<ScannedLine> Want;
  };
  const Case cases[] = {
      {"terminated lines",
       {"data: a\n", "\ndata: b\n"},
       {{"data: a", false}, {"", false}, {"data: b", false}}},
      {"carriage returns dropped", {"a\r\nb\r\n"}, {{"a", false}, {"b", false}}},
      {"lone carriage return kept inside", {"a\rb\n"}, {{"a\rb", false}}},
      {"last line without line feed", {"a\nda", "ta: {"}, {{"a", false}, {"data: {", true}}},
      {"last line with carriage return only", {"a\r"}, {{"a", true}}},
      {"line split over many reads", {"da", "ta", ": x", "\n"}, {{"data: x", false}}},
      {"empty body", {}, {}},
      // The buffer grows just before the end of the body is seen.
      {"last line filling the grown buffer", {"01234567"}, {{"01234567", true}}},
      {"last line filling the grown buffer with carriage return",
       {"0123456\r"},
       {{"0123456", true}}},
  };
  for (const Case& c : cases) {
    PieceBody body(c.Pieces);
    StreamScanner scanner(body, 4, 64);
    EXPECT_EQ(ScanAll(scanner), c.Want) << c.Name;
    EXPECT_FALSE(scanner.Err()) << c.Name << ": " << scanner.Err().Message();
  }
}

// Line feeds are looked for 64 bytes at a time, and the ones found are kept
// for the next lines until the buffer moves: lines of every length up to
// well beyond that are cut where their line feed is, whether a line arrives
// in one read, is split over reads of any size or is asked for by LineReady
// first.
TEST(StreamScannerTest, LinesOfEveryLengthAreCutAtTheirLineFeed) {
  std::string text;
  std::vector<ScannedLine> want;
  for (size_t length = 0; length <= 300; ++length) {
    std::string line(length, static_cast<char>('a' + length % 26));
    text += line + "\n";
    want.push_back({line, false});
  }
  for (size_t piece : {text.size(), size_t{1}, size_t{7}, size_t{61}, size_t{64}, size_t{130}}) {
    for (bool ask_first : {false, true}) {
      std::vector<std::string> pieces;
      for (size_t at = 0; at < text.size(); at += piece) pieces.push_back(text.substr(at, piece));
      PieceBody body(pieces);
      StreamScanner scanner(body, 64, 1024);
      std::vector<ScannedLine> lines;
      while (true) {
        if (ask_first) (void)scanner.LineReady();
        if (!scanner.Scan()) break;
        lines.push_back({std::string(scanner.Text()), scanner.Unterminated()});
      }
      EXPECT_EQ(lines, want) << "pieces of " << piece << (ask_first ? ", ready asked first" : "");
      EXPECT_FALSE(scanner.Err()) << scanner.Err().Message();
    }
  }
}

TEST(StreamScannerTest, LineLimitCountsTheLineFeed) {
  const size_t limit = StreamScanner::kMaxBuffer;
  {
    PieceBody body({std::string(limit - 1, 'x') + "\n", "next\n"});
    StreamScanner scanner(body);
    ASSERT_TRUE(scanner.Scan()) << scanner.Err().Message();
    EXPECT_EQ(scanner.Text().size(), limit - 1);
    ASSERT_TRUE(scanner.Scan());
    EXPECT_EQ(scanner.Text(), "next");
  }
  {
    PieceBody body({"short\n", std::string(limit, 'x') + "\n"});
    StreamScanner scanner(body);
    ASSERT_TRUE(scanner.Scan());
    EXPECT_FALSE(scanner.Scan());
    EXPECT_TRUE(base::Is(scanner.Err(), kErrLineTooLong)) << scanner.Err().Message();
  }
}

TEST(StreamScannerTest, ReadFailureEndsTheScanWithoutThePartialLine) {
  base::Error reset = base::Make<http::NetError>("read", "", base::New("connection reset by peer"));
  PieceBody body({"data: 1\n", "data: {\"par"}, reset);
  StreamScanner scanner(body);
  EXPECT_EQ(ScanAll(scanner), (std::vector<ScannedLine>{{"data: 1", false}}));
  EXPECT_EQ(scanner.Err(), reset);
}

// Decodes the payload of the single line of body as the chat client does.
base::Error DecodeLine(const std::string& body_text) {
  PieceBody body({body_text});
  StreamScanner scanner(body);
  EXPECT_TRUE(scanner.Scan());
  std::string_view payload = base::TrimSpace(scanner.Text().substr(5));
  base::Result<nlohmann::json> parsed = ParsePayloadJson(payload);
  EXPECT_FALSE(parsed.has_value()) << body_text;
  if (parsed) return {};
  return scanner.DecodeError("openai", payload, parsed.error());
}

TEST(StreamScannerTest, DecodeErrorTellsCutOffFromMalformed) {
  struct Case {
    std::string Name;
    std::string Body;
    bool Interrupted;
  };
  const Case cases[] = {
      {"cut off last line", R"(data: {"choices":[{"delta":{"content":"he)", true},
      {"cut off inside a literal", "data: {\"a\":tr", true},
      {"same text with line feed", "data: {\"choices\":[{\"delta\":{\"content\":\"he\n", false},
      {"malformed terminated last line", "data: {\"a\":x}\n", false},
      {"syntax error before the end of a cut-off line", "data: {\"a\":x, \"b\":", false},
      {"trailing garbage on a cut-off line", "data: {\"a\":1}}", false},
  };
  for (const Case& c : cases) {
    base::Error err = DecodeLine(c.Body);
    EXPECT_EQ(IsStreamInterrupted(err), c.Interrupted) << c.Name << ": " << err.Message();
    EXPECT_NE(base::As<JsonSyntaxError>(err), nullptr) << c.Name;
    if (c.Interrupted) {
      EXPECT_EQ(StreamInterruptReason(err), "premature_eof");
      EXPECT_TRUE(base::Is(err, base::kErrUnexpectedEof)) << c.Name;
      EXPECT_TRUE(err.Message().starts_with("unexpected EOF: openai: decode stream: "))
          << err.Message();
    } else {
      EXPECT_FALSE(base::Is(err, base::kErrUnexpectedEof)) << c.Name;
      EXPECT_TRUE(err.Message().starts_with("openai: decode stream: ")) << err.Message();
    }
  }
}

TEST(StreamScannerTest, DecodeErrorWithoutSyntaxErrorStaysPlain) {
  PieceBody body({"data: {\"a\":"});
  StreamScanner scanner(body);
  ASSERT_TRUE(scanner.Scan());
  ASSERT_TRUE(scanner.Unterminated());
  base::Error cause = base::New("json: cannot unmarshal number into string");
  base::Error err = scanner.DecodeError("deepseek", "{\"a\":", cause);
  EXPECT_FALSE(IsStreamInterrupted(err));
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_EQ(err.Message(),
            "deepseek: decode stream: json: cannot unmarshal number into string (payload "
            "\"{\\\"a\\\":\")");
}

// Lines are trimmed without decoding where they have no white space to
// lose; every other line is trimmed as base::TrimSpace trims it.
TEST(StreamScannerTest, TrimLineTrimsAsTrimSpaceDoes) {
  const std::string lines[] = {
      "",
      "data: {}",
      " {\"a\":1}",
      "\t\t{}",
      "{} ",
      "{}\t",
      "{}\r",
      "\v{}\f",
      " ",
      "x",
      "\xc2\xa0{}",           // a no-break space before
      "{}\xc2\xa0",           // and after
      "{}\xe3\x80\x80",       // an ideographic space after
      "\xe2\x80\x83 {}",      // an em space, then a space
      "{}\xc3\xa9",           // a letter that is not a space
      "\xff{}",               // an invalid byte
      "{}\x7f",               // delete, not white space
      " \x85{}",              // a lone continuation byte
      "[DONE] \xe2\x80\xa8",  // a line separator after
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(TrimLine(line), base::TrimSpace(line)) << base::Quote(line);
  }
}

TEST(StreamScannerTest, PayloadSnippet) {
  struct Case {
    std::string Name;
    std::string Payload;
    std::string Want;
  };
  const Case cases[] = {
      {"blank", "   ", "(empty)"},
      {"trimmed and quoted", "  {\"a\":\"\t\"} \n", "\"{\\\"a\\\":\\\"\\t\\\"}\""},
      {"exactly 120 bytes", std::string(120, 'a'), "\"" + std::string(120, 'a') + "\""},
      {"121 bytes", std::string(121, 'b'), "\"" + std::string(120, 'b') + "\"\u2026"},
      // "é" is two bytes; the cut after 120 bytes leaves its first byte loose.
      {"cut inside a character", std::string(119, 'c') + "\xC3\xA9z",
       "\"" + std::string(119, 'c') + "\\xc3\"\u2026"},
      {"printable non-ASCII kept", "\xE4\xBD\xA0\xE5\xA5\xBD", "\"\xE4\xBD\xA0\xE5\xA5\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadSnippet(c.Payload), c.Want) << c.Name;
}

}  // namespace
}  // namespace quillmar::provider
