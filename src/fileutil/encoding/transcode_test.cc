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
    const char* name;
    std::string data;
    Kind want;
    std::string decoded;
  } cases[] = {
      {"empty", "", KindUTF8, ""},
      {"utf-8 mark only", "\xEF\xBB\xBF", KindUTF8BOM, ""},
      {"utf-8 mark", "\xEF\xBB\xBFhi", KindUTF8BOM, "hi"},
      {"half a utf-8 mark is gb18030", "\xEF\xBB", KindGB18030, "锘"},
      {"utf-16le mark only", "\xFF\xFE", KindUTF16LEBOM, ""},
      {"utf-16be mark only", "\xFE\xFF", KindUTF16BEBOM, ""},
      {"utf-16le mark", "\xFF\xFEh\0i\0"s, KindUTF16LEBOM, "hi"},
      {"utf-16be mark", "\xFE\xFF\0h\0i"s, KindUTF16BEBOM, "hi"},
      {"utf-16le, 8 characters", "a\0b\0c\0d\0e\0f\0g\0h\0"s, KindUTF16LE, "abcdefgh"},
      {"utf-16be, 8 characters", "\0a\0b\0c\0d\0e\0f\0g\0h"s, KindUTF16BE, "abcdefgh"},
      {"utf-16le, 7 characters is utf-8 with NULs", "a\0b\0c\0d\0e\0f\0g\0"s, KindUTF8,
       "a\0b\0c\0d\0e\0f\0g\0"s},
      {"scattered NULs stay utf-8", "line one\0line two\0line three and four\0"s, KindUTF8,
       "line one\0line two\0line three and four\0"s},
      {"gb18030", "\xC4\xE3\xBA\xC3", KindGB18030, "你好"},
      {"gb18030 four-byte", "\x81\x30\x81\x30", KindGB18030, "\xC2\x80"},
      {"utf-8", kChinese, KindUTF8, kChinese},
      {"invalid in gb18030 too", "abc\x80\xFF", KindUnknown, "abc\x80\xFF"},
      {"truncated gb18030", "\xC4\xE3\xBA", KindUnknown, "\xC4\xE3\xBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kind kind = Detect(c.data);
    EXPECT_EQ(kind, c.want) << Hex(c.data);
    EXPECT_EQ(Decode(c.data, kind), c.decoded);
  }
}

TEST(DetectTest, ZeroByteTestNeedsThirtyPercentOnOneSide) {
  // 10 pairs, zeros at odd offsets in 3 of them: 30 %.
  std::string just = "a\0b\0c\0defghijklmnopq"s;
  ASSERT_EQ(just.size(), 20u);
  EXPECT_EQ(DetectUTF16NoBOM(just), KindUTF16LE);
  std::string below = "a\0b\0cdefghijklmnop"s;
  EXPECT_EQ(DetectUTF16NoBOM(below), std::nullopt);
  // Zeros on both sides are not UTF-16.
  std::string both = std::string(20, '\0');
  EXPECT_EQ(DetectUTF16NoBOM(both), std::nullopt);
  // An odd last byte is not looked at.
  EXPECT_EQ(DetectUTF16NoBOM("a\0b\0c\0d\0e\0f\0g\0h\0\0"s), KindUTF16LE);
  EXPECT_EQ(DetectUTF16NoBOM("short"), std::nullopt);
}

// Every encoding and mark: text -> bytes -> detected kind -> text -> bytes.
TEST(TranscodeTest, RoundTripOverAllEncodings) {
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    Kind detected;  // what Detect makes of the encoded bytes
  } cases[] = {
      {"utf-8 ascii", KindUTF8, kAscii, KindUTF8},
      {"utf-8 mixed", KindUTF8, kMixed, KindUTF8},
      {"utf-8 bom", KindUTF8BOM, kMixed, KindUTF8BOM},
      {"utf-8 bom empty", KindUTF8BOM, "", KindUTF8BOM},
      {"utf-16le bom", KindUTF16LEBOM, kMixed, KindUTF16LEBOM},
      {"utf-16le bom empty", KindUTF16LEBOM, "", KindUTF16LEBOM},
      {"utf-16be bom", KindUTF16BEBOM, kMixed, KindUTF16BEBOM},
      {"utf-16be bom emoji", KindUTF16BEBOM, kEmoji, KindUTF16BEBOM},
      {"utf-16le ascii", KindUTF16LE, kAscii, KindUTF16LE},
      {"utf-16be ascii", KindUTF16BE, kAscii, KindUTF16BE},
      {"utf-16le with emoji", KindUTF16LE, kAscii + " 😀 " + kAscii, KindUTF16LE},
      {"gb18030 chinese", KindGB18030, kChinese, KindGB18030},
      {"gb18030 mixed", KindGB18030, kMixed, KindGB18030},
      {"gb18030 emoji", KindGB18030, "表情 " + kEmoji, KindGB18030},
      // Pure ASCII is the same bytes in GB18030 and UTF-8.
      {"gb18030 ascii", KindGB18030, kAscii, KindUTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Encode(c.text, c.kind);
    Kind kind = Detect(bytes);
    EXPECT_EQ(kind, c.detected) << Hex(bytes);
    std::string text = Decode(bytes, kind);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Encode(text, kind), bytes);
    auto exact = DecodeExact(bytes, kind);
    ASSERT_TRUE(exact) << exact.error().Message();
    EXPECT_EQ(*exact, c.text);
    auto encoded = EncodeExact(c.text, c.kind);
    ASSERT_TRUE(encoded) << encoded.error().Message();
    EXPECT_EQ(*encoded, bytes);
    EXPECT_EQ(DecodeToUTF8(bytes), c.text);
  }
}

TEST(TranscodeTest, KnownByteForms) {
  EXPECT_EQ(Encode("", KindUTF16LEBOM), "\xFF\xFE");
  EXPECT_EQ(Encode("", KindUTF16BEBOM), "\xFE\xFF");
  EXPECT_EQ(Encode("𝄞", KindUTF16LE), "\x34\xD8\x1E\xDD");
  EXPECT_EQ(Encode("𝄞", KindUTF16BE), "\xD8\x34\xDD\x1E");
  EXPECT_EQ(Decode("\x34\xD8\x1E\xDD", KindUTF16LE), "𝄞");
  EXPECT_EQ(Encode("你好", KindGB18030), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(Encode("x", KindUTF8BOM), "\xEF\xBB\xBFx");
  // Numbers outside the table behave as UTF-8.
  EXPECT_EQ(Encode("é", static_cast<Kind>(42)), "é");
  EXPECT_EQ(Decode("é", static_cast<Kind>(-1)), "é");
  // Invalid UTF-8 counts as U+FFFD when encoding UTF-16.
  EXPECT_EQ(Encode("a\xFF", KindUTF16LE), "a\0\xFD\xFF"s);
}

// Data that the plain Decode would turn into something else on the way back:
// the exact form must say so instead of letting a write corrupt the file.
TEST(TranscodeTest, LossyDataIsReportedNotReplaced) {
  struct Case {
    const char* name;
    std::string data;
    Kind kind;
  } cases[] = {
      {"utf-16le lone high surrogate",
       "\xFF\xFE"
       "a\0\x3D\xD8"
       "b\0"s,
       KindUTF16LEBOM},
      {"utf-16be lone low surrogate", "\0a\xDC\x00\0b\0c\0d\0e\0f\0g\0h"s, KindUTF16BE},
      {"utf-16le surrogate at the end", "a\0b\0c\0d\0e\0f\0g\0\x3D\xD8"s, KindUTF16LE},
      {"utf-16le odd length", "\xFF\xFEh\0i\0!"s, KindUTF16LEBOM},
      {"gb18030 sequence with two forms", "\xC4\xE3\x95\x32\x90\x31", KindGB18030},
      {"no supported encoding", "abc\x80\xFF", KindUnknown},
      {"not utf-8 at all", "ab\xC0\xAF", KindUTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exact = DecodeExact(c.data, c.kind);
    ASSERT_FALSE(exact) << Hex(c.data);
    EXPECT_TRUE(base::Is(exact.error(), ErrLossy)) << exact.error().Message();
  }
}

TEST(TranscodeTest, UnknownBytesSurviveAReadEditWriteCycle) {
  std::string file = "header\n\x80\xFE\xFF binary tail \x81";
  Kind kind = Detect(file);
  ASSERT_EQ(kind, KindUnknown);
  std::string text = Decode(file, kind);
  text.replace(0, 6, "HEADER");
  EXPECT_EQ(Encode(text, kind), "HEADER\n\x80\xFE\xFF binary tail \x81");
  // Reading for display gives UTF-8 with replacement characters.
  std::string shown = DecodeToUTF8(file);
  EXPECT_THAT(shown, HasSubstr("\xEF\xBF\xBD"));
  EXPECT_THAT(shown, HasSubstr("binary tail"));
}

TEST(TranscodeTest, EncodeExactRefusesWhatCannotBeWritten) {
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
  } cases[] = {
      {"invalid utf-8 into utf-16", "ok \xFF", KindUTF16LE},
      {"invalid utf-8 into utf-8", "ok \xC3", KindUTF8BOM},
      {"private use character without a gb18030 form", "\xEE\x9E\x8D", KindGB18030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = EncodeExact(c.text, c.kind);
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(base::Is(encoded.error(), ErrLossy)) << encoded.error().Message();
  }
  // The lenient form keeps the text's UTF-8 bytes, as documented.
  EXPECT_EQ(Encode("\xEE\x9E\x8D", KindGB18030), "\xEE\x9E\x8D");
  auto raw = EncodeExact("\x80 raw", KindUnknown);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "\x80 raw");
}

TEST(TranscodeTest, ReadFileUTF8) {
  testing::TempDir dir;
  std::string gb = dir.WriteFile("gb.txt", "\xC4\xE3\xBA\xC3\n");
  auto text = ReadFileUTF8(gb);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "你好\n");
  std::string utf16 = dir.WriteFile("u16.txt", Encode("κείμενο", KindUTF16BEBOM));
  EXPECT_EQ(*ReadFileUTF8(utf16), "κείμενο");
  auto missing = ReadFileUTF8(dir.Join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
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
  for (Kind kind : {KindUTF16LEBOM, KindUTF16BEBOM, KindUTF16LE, KindUTF16BE, KindGB18030}) {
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
  auto swapped = DecodeInPieces(KindUTF16LEBOM, "\xFE\xFF\0h\0i"s, 1);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, "hi");
  auto unmarked = DecodeInPieces(KindUTF16BEBOM, "\0h\0i"s, 3);
  ASSERT_FALSE(unmarked);
  EXPECT_THAT(unmarked.error().Message(), HasSubstr("byte order mark"));
  // Without a mark expected, a mark is an ordinary character.
  EXPECT_EQ(*DecodeInPieces(KindUTF16LE, "\xFF\xFEh\0"s, 1), "\xEF\xBB\xBFh");
  // A lone surrogate, and a final odd byte, become U+FFFD.
  EXPECT_EQ(*DecodeInPieces(KindUTF16LE, "\x3D\xD8h\0!"s, 1), "\xEF\xBF\xBDh\xEF\xBF\xBD");
  EXPECT_EQ(*DecodeInPieces(KindGB18030, "\xC4\xE3\x80\xBA\xC3\xBA", 1),
            "你\xEF\xBF\xBD好\xEF\xBF\xBD");
  for (Kind kind : {KindUTF8, KindUTF8BOM, KindUnknown}) EXPECT_EQ(Decoder(kind), nullptr);
}

}  // namespace
}  // namespace quillmar::fileutil::encoding
