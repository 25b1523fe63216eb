// The one-pass line decoder against the full message decoder: wherever it
// answers, its message is the full decoder's, it calls a line canonical
// exactly when encoding the message gives the line back, and a canonical
// line less its "createdAt" member is the message's storage form.
#include "session/eventlog/message_line_decoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "session/storage_form.h"

namespace quillmar::session::eventlog::detail {
namespace {

using transcript::Message;

// Checks one line the decoder accepts against the full decoder.
void ExpectAgrees(const std::string& line) {
  SCOPED_TRACE(line);
  std::optional<FastDecodedMessage> fast = DecodeMessageLine(line);
  ASSERT_TRUE(fast.has_value()) << "declined";
  base::Result<Message> slow = transcript::UnmarshalMessage(line);
  ASSERT_TRUE(slow.has_value()) << slow.error().Message();
  EXPECT_EQ(fast->Message, *slow);
  const std::string again = transcript::MarshalMessage(*slow).value();
  EXPECT_EQ(fast->Canonical, again == line);
  if (fast->Canonical) {
    const std::string form = line.substr(0, fast->CreatedAtBegin) + line.substr(fast->CreatedAtEnd);
    EXPECT_EQ(form, StorageForm(*slow).value());
  }
}

TEST(MessageLineDecoderTest, AgreesWithTheFullDecoderOnCommonMessages) {
  Message tool_call{.Role = "assistant", .Content = "reading", .ReasoningContent = "why"};
  tool_call.ToolCalls = {{.Id = "c1",
                          .Name = "read_file",
                          .Arguments = "{\"path\":\"a<b>&c\"}",
                          .Diff = "-a\n+b",
                          .Added = 3,
                          .Removed = -1,
                          .ResolvedName = "read_file",
                          .CapabilityId = "cap",
                          .ResolvedReadOnly = false}};
  Message everything{.Role = "user",
                     .Origin = "user",
                     .Content = "tab\there \"quoted\" \\ back <tag> & \x01 \x7f",
                     .RawContent = "raw",
                     .ProviderContent = "provider",
                     .Images = {"i1", ""},
                     .ReasoningId = "rid",
                     .ReasoningStatus = "done",
                     .ReasoningSignature = "sig",
                     .ReasoningState = "complete",
                     .ToolCallId = "c1",
                     .Name = "n",
                     .WorkDurationMs = 12,
                     .CreatedAt = 1'700'000'000'123,
                     .Edited = true,
                     .Original = "orig",
                     .LocalOnly = true,
                     .ToolRunState = "completed"};
  const std::vector<Message> messages = {
      Message{.Role = "system", .Content = "prompt"},
      Message{.Role = "user", .Content = "caf\xc3\xa9 \xe2\x80\xa8 line sep \xf0\x9f\x98\x80"},
      tool_call,
      everything,
      Message{.Role = "tool", .Content = "", .ToolCallId = "c1", .CreatedAt = -5},
      Message{},
  };
  for (const Message& m : messages) ExpectAgrees(transcript::MarshalMessage(m).value());
}

TEST(MessageLineDecoderTest, OtherSpellingsDecodeAlikeButAreNotCanonical) {
  const std::string lines[] = {
      "{\"role\": \"user\",\"content\":\"x\"}",
      " {\"role\":\"user\"}",
      "{\"content\":\"x\",\"role\":\"user\"}",
      "{\"role\":\"user\",\"content\":\"a\\/b\"}",
      "{\"role\":\"user\",\"content\":\"\\u003C\"}",
      "{\"role\":\"user\",\"content\":\"\\u0041\"}",
      "{\"role\":\"user\",\"content\":\"<\"}",
      "{\"role\":\"user\",\"content\":\"\\ud83d\\ude00\"}",
      "{\"role\":\"user\",\"content\":\"\"}",
      "{\"role\":\"user\",\"createdAt\":0}",
      "{\"role\":\"user\",\"images\":[]}",
      "{\"role\":\"user\",\"local_only\":false}",
      "{\"content\":\"no role\"}",
      "{\"role\":\"a\",\"tool_calls\":[{\"name\":\"n\",\"arguments\":\"{}\"}]}",
      "{\"role\":\"a\",\"tool_calls\":[{\"arguments\":\"{}\",\"id\":\"i\",\"name\":\"n\"}]}",
      "{\"role\":\"user\",\"content\":\"0123456789abcdef \\u00E9 \\\"q\\\" \\\\\"}",
      "{}",
  };
  for (const std::string& line : lines) ExpectAgrees(line);
}

TEST(MessageLineDecoderTest, DeclinesWhatOnlyTheFullDecoderReads) {
  const std::string lines[] = {
      "{\"role\":\"user\",\"thinking_blocks\":[{\"type\":\"thinking\"}]}",
      "{\"role\":\"user\",\"unknown\":1}",
      "{\"role\":\"user\",\"content\":null}",
      "{\"role\":\"user\",\"role\":\"tool\"}",
      "{\"role\":\"user\",\"content\":\"bad \xff utf8\"}",
      "{\"role\":\"user\",\"content\":\"\\ud800 lone\"}",
      "{\"role\":\"user\",\"content\":\"raw \x0a newline\"}",
      "{\"role\":\"user\",\"createdAt\":1.5}",
      "{\"role\":\"user\",\"createdAt\":99999999999999999999}",
      "{\"role\":\"user\"} trailing",
      // Escapes and characters cut off by the string's closing quote.
      "{\"role\":\"user\",\"content\":\"ab\\u00\"}",
      "{\"role\":\"user\",\"content\":\"\\ud83d\\ude0\"}",
      "{\"role\":\"user\",\"content\":\"\\ud83d\\\"}",
      "{\"role\":\"user\",\"content\":\"cut \xc3\"}",
      "{\"role\":\"user\",\"content\":\"no end \\\"}",
      "{\"role\":\"user\"",
      "{\"role\":\"a\",\"tool_calls\":[{\"write_intents\":[{}],\"id\":\"i\"}]}",
      "{\"role\":\"a\",\"tool_calls\":[{\"id\":\"i\",\"resolved_read_only\":null}]}",
      "[]",
  };
  for (const std::string& line : lines) {
    EXPECT_FALSE(DecodeMessageLine(line).has_value()) << line;
  }
}

TEST(MessageLineDecoderTest, RandomMessagesRoundTripCanonically) {
  std::mt19937 pick(42);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\n",
                                           "\t",
                                           "\"",
                                           "\\",
                                           "/",
                                           "<",
                                           ">",
                                           "&",
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xe2\x80\xa8",
                                           "\xe2\x80\xa9",
                                           "\xf0\x9f\x98\x80",
                                           "\xe4\xb8\xad",
                                           "{\"k\":1}"};
  auto text = [&](int max) {
    std::string out;
    const int n = static_cast<int>(pick() % static_cast<unsigned>(max + 1));
    for (int i = 0; i < n; ++i) out += pieces[pick() % pieces.size()];
    return out;
  };
  for (int round = 0; round < 500; ++round) {
    Message m;
    m.Role = text(3);
    if (pick() % 2) m.Content = text(40);
    if (pick() % 4 == 0) m.ReasoningContent = text(20);
    if (pick() % 4 == 0) m.Images = {text(5), text(5)};
    if (pick() % 3 == 0) {
      m.ToolCalls.push_back({.Id = text(4), .Name = text(4), .Arguments = text(10)});
      if (pick() % 2) m.ToolCalls.back().ResolvedReadOnly = pick() % 2 == 0;
    }
    if (pick() % 2) m.CreatedAt = static_cast<int64_t>(pick()) - 1'000'000;
    if (pick() % 5 == 0) m.LocalOnly = true;
    ExpectAgrees(transcript::MarshalMessage(m).value());
  }
}

// A message with each member the line decoder reads set or left empty at
// random, its texts drawn from pieces that the encoder escapes in every way
// it can.
Message RandomMessage(std::mt19937& pick) {
  static const std::vector<std::string> kPieces = {"a",
                                                   " ",
                                                   "\n",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "<",
                                                   "&",
                                                   "\x01",
                                                   "\x7f",
                                                   "\xc3\xa9",
                                                   "\xe2\x80\xa8",
                                                   "\xf0\x9f\x98\x80",
                                                   "\xe4\xb8\xad",
                                                   "0123456789abcdefghij"};
  auto text = [&](int max) {
    std::string out;
    const int n = static_cast<int>(pick() % static_cast<unsigned>(max + 1));
    for (int i = 0; i < n; ++i) out += kPieces[pick() % kPieces.size()];
    return out;
  };
  auto maybe = [&](int max) { return pick() % 3 == 0 ? text(max) : std::string(); };
  auto number = [&] { return pick() % 3 == 0 ? static_cast<int64_t>(pick()) - (1 << 30) : 0; };
  Message m{.Role = text(2),
            .Origin = maybe(2),
            .Content = maybe(30),
            .RawContent = maybe(4),
            .ProviderContent = maybe(4),
            .ReasoningContent = maybe(10),
            .ReasoningId = maybe(2),
            .ReasoningStatus = maybe(2),
            .ReasoningSignature = maybe(2),
            .ReasoningState = maybe(2),
            .ToolCallId = maybe(2),
            .Name = maybe(2),
            .WorkDurationMs = number(),
            .CreatedAt = number(),
            .Edited = pick() % 3 == 0,
            .Original = maybe(4),
            .LocalOnly = pick() % 3 == 0,
            .ToolRunState = maybe(2)};
  for (int i = static_cast<int>(pick() % 3); i > 0; --i) m.Images.push_back(text(3));
  for (int i = static_cast<int>(pick() % 3); i > 0; --i) {
    transcript::ToolCall call{.Id = text(2),
                              .Name = text(2),
                              .Arguments = text(8),
                              .ThoughtSignature = maybe(2),
                              .Diff = maybe(6),
                              .Added = number(),
                              .Removed = number(),
                              .ResolvedName = maybe(2),
                              .CapabilityId = maybe(2)};
    if (pick() % 2 == 0) call.ResolvedReadOnly = pick() % 2 == 0;
    m.ToolCalls.push_back(std::move(call));
  }
  return m;
}

// The line written another way the full decoder reads alike: white space
// between tokens, characters of strings (keys too) as \u escapes in either
// case of hex, astral ones as surrogate pairs, "/" as "\/", and what the
// encoder escapes written raw where JSON allows it. The places rewritten
// are those edit() picks, given their number in the line.
template <class Edit>
std::string Respell(std::string_view line, std::mt19937& pick, Edit edit) {
  size_t place = 0;
  auto here = [&] { return edit(place++); };
  auto unicode = [&](char32_t unit) {
    std::string hex = fmt::format("\\u{:04x}", static_cast<uint32_t>(unit));
    if (pick() % 2 == 0) {
      for (char& c : hex) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return hex;
  };
  std::string out;
  bool in_string = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (!in_string || c == '"') {
      out.push_back(c);
      ++i;
      in_string = c == '"' ? !in_string : in_string;
      const bool between = c == ',' || c == ':' || c == '{' || c == '[' || (c == '"' && !in_string);
      if (between && here()) out += pick() % 2 == 0 ? " " : "\n\t";
      continue;
    }
    if (c == '\\' && line[i + 1] == 'u') {
      const auto unit =
          static_cast<char32_t>(std::stoul(std::string(line.substr(i + 2, 4)), nullptr, 16));
      const std::string_view escape = line.substr(i, 6);
      i += 6;
      if (!here()) {
        out += escape;
      } else if (unit >= 0x20 && unit < 0x7f && pick() % 2 == 0) {
        out.push_back(static_cast<char>(unit));  // < > & raw
      } else if (unit >= 0x2000 && pick() % 2 == 0) {
        base::AppendRune(out, unit);  // U+2028 and U+2029 raw
      } else {
        out += unicode(unit);
      }
      continue;
    }
    if (c == '\\') {
      out.append(line.substr(i, 2));
      i += 2;
      continue;
    }
    const base::DecodedRune rune = base::DecodeRune(line.substr(i));
    i += rune.Size;
    if (!here()) {
      base::AppendRune(out, rune.Rune);
    } else if (rune.Rune == '/' && pick() % 2 == 0) {
      out += "\\/";
    } else if (rune.Rune >= 0x10000) {
      const char32_t v = rune.Rune - 0x10000;
      out += unicode(0xD800 + (v >> 10)) + unicode(0xDC00 + (v & 0x3FF));
    } else {
      out += unicode(rune.Rune);
    }
  }
  return out;
}

TEST(MessageLineDecoderTest, RespelledRandomMessagesDecodeAsTheFullDecoderReadsThem) {
  std::mt19937 pick(7);
  for (int round = 0; round < 400; ++round) {
    const std::string line = transcript::MarshalMessage(RandomMessage(pick)).value();
    ExpectAgrees(line);
    // Many places at once, then a single one, which alone must make the
    // line another's than the encoder's.
    ExpectAgrees(Respell(line, pick, [&](size_t) { return pick() % 3 == 0; }));
    size_t places = 0;
    (void)Respell(line, pick, [&](size_t) { return ++places, false; });
    for (int k = 0; k < 4; ++k) {
      const size_t one = pick() % places;
      ExpectAgrees(Respell(line, pick, [one](size_t place) { return place == one; }));
    }
  }
}

}  // namespace
}  // namespace quillmar::session::eventlog::detail
