#include "fileutil/encoding/transcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/stream_decoder.h"
#include "testing/temp_dir.h"

namespace quillmar::fileutil::encoding {
namespace {

using ::testing::HasSubstr;
using std::string_literals::operator""s;

const std::string kAscii = "plain ASCII text, long enough";
const std::string kChinese = "你好，世界。编码测试";
const std::string kMixed = "int main() { return 0; } // 注释 é ü 😀 𝄞";
const std::string kEmoji = "👩‍👩‍👧 🇨🇳 😀";

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X} ", c);
  return out;
}

TEST(DetectTest, Table) {
  struct Case {
    const char* Name;
    std::string Data;
    encoding::Kind Want;
    std::string Decoded;
  } cases[] = {
      {"empty", "", kKindUtf8, ""},
      {"utf-8 mark only", "\xEF\xBB\xBF", kKindUtf8Bom, ""},
      {"utf-8 mark", "\xEF\xBB\xBFhi", kKindUtf8Bom, "hi"},
      {"half a utf-8 mark is gb18030", "\xEF\xBB", kKindGb18030, "锘"},
      {"utf-16le mark only", "\xFF\xFE", kKindUtf16LeBom, ""},
      {"utf-16be mark only", "\xFE\xFF", kKindUtf16BeBom, ""},
      {"utf-16le mark", "\xFF\xFEh\0i\0"s, kKindUtf16LeBom, "hi"},
      {"utf-16be mark", "\xFE\xFF\0h\0i"s, kKindUtf16BeBom, "hi"},
      {"utf-16le, 8 characters", "a\0b\0c\0d\0e\0f\0g\0h\0"s, kKindUtf16Le, "abcdefgh"},
      {"utf-16be, 8 characters", "\0a\0b\0c\0d\0e\0f\0g\0h"s, kKindUtf16Be, "abcdefgh"},
      {"utf-16le, 7 characters is utf-8 with NULs", "a\0b\0c\0d\0e\0f\0g\0"s, kKindUtf8,
       "a\0b\0c\0d\0e\0f\0g\0"s},
      {"scattered NULs stay utf-8", "line one\0line two\0line three and four\0"s, kKindUtf8,
       "line one\0line two\0line three and four\0"s},
      {"gb18030", "\xC4\xE3\xBA\xC3", kKindGb18030, "你好"},
      {"gb18030 four-byte", "\x81\x30\x81\x30", kKindGb18030, "\xC2\x80"},
      {"utf-8", kChinese, kKindUtf8, kChinese},
      {"invalid in gb18030 too", "abc\x80\xFF", kKindUnknown, "abc\x80\xFF"},
      {"truncated gb18030", "\xC4\xE3\xBA", kKindUnknown, "\xC4\xE3\xBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Kind kind = Detect(c.Data);
    EXPECT_EQ(kind, c.Want) << Hex(c.Data);
    EXPECT_EQ(Decode(c.Data, kind), c.Decoded);
  }
}

TEST(DetectTest, ZeroByteTestNeedsThirtyPercentOnOneSide) {
  // 10 pairs, zeros at odd offsets in 3 of them: 30 %.
  std::string just = "a\0b\0c\0defghijklmnopq"s;
  ASSERT_EQ(just.size(), 20u);
  EXPECT_EQ(DetectUtf16NoBom(just), kKindUtf16Le);
  std::string below = "a\0b\0cdefghijklmnop"s;
  EXPECT_EQ(DetectUtf16NoBom(below), std::nullopt);
  // Zeros on both sides are not UTF-16.
  std::string both = std::string(20, '\0');
  EXPECT_EQ(DetectUtf16NoBom(both), std::nullopt);
  // An odd last byte is not looked at.
  EXPECT_EQ(DetectUtf16NoBom("a\0b\0c\0d\0e\0f\0g\0h\0\0"s), kKindUtf16Le);
  EXPECT_EQ(DetectUtf16NoBom("short"), std::nullopt);
}

// Every encoding and mark: text -> bytes -> detected kind -> text -> bytes.
TEST(TranscodeTest, RoundTripOverAllEncodings) {
  struct Case {
    const char* Name;
    Kind Kind;
    std::string Text;
    encoding::Kind Detected;  // what Detect makes of the encoded bytes
  } cases[] = {
      {"utf-8 ascii", kKindUtf8, kAscii, kKindUtf8},
      {"utf-8 mixed", kKindUtf8, kMixed, kKindUtf8},
      {"utf-8 bom", kKindUtf8Bom, kMixed, kKindUtf8Bom},
      {"utf-8 bom empty", kKindUtf8Bom, "", kKindUtf8Bom},
      {"utf-16le bom", kKindUtf16LeBom, kMixed, kKindUtf16LeBom},
      {"utf-16le bom empty", kKindUtf16LeBom, "", kKindUtf16LeBom},
      {"utf-16be bom", kKindUtf16BeBom, kMixed, kKindUtf16BeBom},
      {"utf-16be bom emoji", kKindUtf16BeBom, kEmoji, kKindUtf16BeBom},
      {"utf-16le ascii", kKindUtf16Le, kAscii, kKindUtf16Le},
      {"utf-16be ascii", kKindUtf16Be, kAscii, kKindUtf16Be},
      {"utf-16le with emoji", kKindUtf16Le, kAscii + " 😀 " + kAscii, kKindUtf16Le},
      {"gb18030 chinese", kKindGb18030, kChinese, kKindGb18030},
      {"gb18030 mixed", kKindGb18030, kMixed, kKindGb18030},
      {"gb18030 emoji", kKindGb18030, "表情 " + kEmoji, kKindGb18030},
      // Pure ASCII is the same bytes in GB18030 and UTF-8.
      {"gb18030 ascii", kKindGb18030, kAscii, kKindUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = Encode(c.Text, c.Kind);
    Kind kind = Detect(bytes);
    EXPECT_EQ(kind, c.Detected) << Hex(bytes);
    std::string text = Decode(bytes, kind);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(Encode(text, kind), bytes);
    auto exact = DecodeExact(bytes, kind);
    ASSERT_TRUE(exact) << exact.error().Message();
    EXPECT_EQ(*exact, c.Text);
    auto encoded = EncodeExact(c.Text, c.Kind);
    ASSERT_TRUE(encoded) << encoded.error().Message();
    EXPECT_EQ(*encoded, bytes);
    EXPECT_EQ(DecodeToUtf8(bytes), c.Text);
  }
}

TEST(TranscodeTest, KnownByteForms) {
  EXPECT_EQ(Encode("", kKindUtf16LeBom), "\xFF\xFE");
  EXPECT_EQ(Encode("", kKindUtf16BeBom), "\xFE\xFF");
  EXPECT_EQ(Encode("𝄞", kKindUtf16Le), "\x34\xD8\x1E\xDD");
  EXPECT_EQ(Encode("𝄞", kKindUtf16Be), "\xD8\x34\xDD\x1E");
  EXPECT_EQ(Decode("\x34\xD8\x1E\xDD", kKindUtf16Le), "𝄞");
  EXPECT_EQ(Encode("你好", kKindGb18030), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(Encode("x", kKindUtf8Bom), "\xEF\xBB\xBFx");
  // Numbers outside the table behave as UTF-8.
  EXPECT_EQ(Encode("é", static_cast<Kind>(42)), "é");
  EXPECT_EQ(Decode("é", static_cast<Kind>(-1)), "é");
  // Invalid UTF-8 counts as U+FFFD when encoding UTF-16.
  EXPECT_EQ(Encode("a\xFF", kKindUtf16Le), "a\0\xFD\xFF"s);
}

// Data that the plain Decode would turn into something else on the way back:
// the exact form must say so instead of letting a write corrupt the file.
TEST(TranscodeTest, LossyDataIsReportedNotReplaced) {
  struct Case {
    const char* Name;
    std::string Data;
    Kind Kind;
  } cases[] = {
      {"utf-16le lone high surrogate",
       "\xFF\xFE"
       "a\0\x3D\xD8"
       "b\0"s,
       kKindUtf16LeBom},
      {"utf-16be lone low surrogate", "\0a\xDC\x00\0b\0c\0d\0e\0f\0g\0h"s, kKindUtf16Be},
      {"utf-16le surrogate at the end", "a\0b\0c\0d\0e\0f\0g\0\x3D\xD8"s, kKindUtf16Le},
      {"utf-16le odd length", "\xFF\xFEh\0i\0!"s, kKindUtf16LeBom},
      {"gb18030 sequence with two forms", "\xC4\xE3\x95\x32\x90\x31", kKindGb18030},
      {"no supported encoding", "abc\x80\xFF", kKindUnknown},
      {"not utf-8 at all", "ab\xC0\xAF", kKindUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto exact = DecodeExact(c.Data, c.Kind);
    ASSERT_FALSE(exact) << Hex(c.Data);
    EXPECT_TRUE(base::Is(exact.error(), kErrLossy)) << exact.error().Message();
  }
}

TEST(TranscodeTest, UnknownBytesSurviveAReadEditWriteCycle) {
  std::string file = "header\n\x80\xFE\xFF binary tail \x81";
  Kind kind = Detect(file);
  ASSERT_EQ(kind, kKindUnknown);
  std::string text = Decode(file, kind);
  text.replace(0, 6, "HEADER");
  EXPECT_EQ(Encode(text, kind), "HEADER\n\x80\xFE\xFF binary tail \x81");
  // Reading for display gives UTF-8 with replacement characters.
  std::string shown = DecodeToUtf8(file);
  EXPECT_THAT(shown, HasSubstr("\xEF\xBF\xBD"));
  EXPECT_THAT(shown, HasSubstr("binary tail"));
}

TEST(TranscodeTest, EncodeExactRefusesWhatCannotBeWritten) {
  struct Case {
    const char* Name;
    std::string Text;
    Kind Kind;
  } cases[] = {
      {"invalid utf-8 into utf-16", "ok \xFF", kKindUtf16Le},
      {"invalid utf-8 into utf-8", "ok \xC3", kKindUtf8Bom},
      {"private use character without a gb18030 form", "\xEE\x9E\x8D", kKindGb18030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto encoded = EncodeExact(c.Text, c.Kind);
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(base::Is(encoded.error(), kErrLossy)) << encoded.error().Message();
  }
  // The lenient form keeps the text's UTF-8 bytes, as documented.
  EXPECT_EQ(Encode("\xEE\x9E\x8D", kKindGb18030), "\xEE\x9E\x8D");
  auto raw = EncodeExact("\x80 raw", kKindUnknown);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "\x80 raw");
}

TEST(TranscodeTest, ReadFileUtf8) {
  testing::TempDir dir;
  std::string gb = dir.WriteFile("gb.txt", "\xC4\xE3\xBA\xC3\n");
  auto text = ReadFileUtf8(gb);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "你好\n");
  std::string utf16 = dir.WriteFile("u16.txt", Encode("κείμενο", kKindUtf16BeBom));
  EXPECT_EQ(*ReadFileUtf8(utf16), "κείμενο");
  auto missing = ReadFileUtf8(dir.Join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));
}

// Feeds data to the decoder in pieces of the given size.
base::Result<std::string> DecodeInPieces(Kind kind, std::string_view data, size_t piece) {
  auto decoder = Decoder(kind);
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    auto part = decoder->Transform(data.substr(at, piece), false);
    if (!part) return part;
    out += *part;
  }
  auto rest = decoder->Transform("", true);
  if (!rest) return rest;
  return out + *rest;
}

TEST(StreamDecoderTest, PiecesGiveTheWholeText) {
  const std::string text = kMixed + " " + kChinese + " " + kEmoji;
  for (Kind kind : {kKindUtf16LeBom, kKindUtf16BeBom, kKindUtf16Le, kKindUtf16Be, kKindGb18030}) {
    std::string bytes = Encode(text, kind);
    for (size_t piece : {1, 2, 3, 5, 64}) {
      auto decoded = DecodeInPieces(kind, bytes, piece);
      ASSERT_TRUE(decoded) << KindName(kind) << " " << decoded.error().Message();
      EXPECT_EQ(*decoded, text) << KindName(kind) << " in pieces of " << piece;
    }
  }
}

TEST(StreamDecoderTest, MarksBrokenUnitsAndOtherKinds) {
  // A marked decoder takes the byte order from the mark it finds.
  auto swapped = DecodeInPieces(kKindUtf16LeBom, "\xFE\xFF\0h\0i"s, 1);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, "hi");
  auto unmarked = DecodeInPieces(kKindUtf16BeBom, "\0h\0i"s, 3);
  ASSERT_FALSE(unmarked);
  EXPECT_THAT(unmarked.error().Message(), HasSubstr("byte order mark"));
  // Without a mark expected, a mark is an ordinary character.
  EXPECT_EQ(*DecodeInPieces(kKindUtf16Le, "\xFF\xFEh\0"s, 1), "\xEF\xBB\xBFh");
  // A lone surrogate, and a final odd byte, become U+FFFD.
  EXPECT_EQ(*DecodeInPieces(kKindUtf16Le, "\x3D\xD8h\0!"s, 1), "\xEF\xBF\xBDh\xEF\xBF\xBD");
  EXPECT_EQ(*DecodeInPieces(kKindGb18030, "\xC4\xE3\x80\xBA\xC3\xBA", 1),
            "你\xEF\xBF\xBD好\xEF\xBF\xBD");
  for (Kind kind : {kKindUtf8, kKindUtf8Bom, kKindUnknown}) EXPECT_EQ(Decoder(kind), nullptr);
}

}  // namespace
}  // namespace quillmar::fileutil::encoding
