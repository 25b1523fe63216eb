#include "fileutil/encoding/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::fileutil::encoding::detail {
namespace {

// Both ends of every code-point range UTF-16 treats apart: the scalars
// below and above the surrogates, the last one-unit and the first and last
// two-unit scalars, and each end of the high and low surrogate ranges,
// paired and alone. Units are written little-endian.
TEST(Utf16Test, RangeBoundaries) {
  struct Case {
    const char* Name;
    std::string Units;
    std::string Text;
    bool RoundTrips;  // encoding Text gives Units back
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"last before surrogates", std::string("\xFF\xD7", 2), "\xED\x9F\xBF", true},
      {"first after surrogates", std::string("\x00\xE0", 2), "\xEE\x80\x80", true},
      {"last one-unit scalar", std::string("\xFF\xFF", 2), "\xEF\xBF\xBF", true},
      {"first pair", std::string("\x00\xD8\x00\xDC", 4), "\xF0\x90\x80\x80", true},
      {"last pair", std::string("\xFF\xDB\xFF\xDF", 4), "\xF4\x8F\xBF\xBF", true},
      {"first high, last low", std::string("\x00\xD8\xFF\xDF", 4), "\xF0\x90\x8F\xBF", true},
      {"last high, first low", std::string("\xFF\xDB\x00\xDC", 4), "\xF4\x8F\xB0\x80", true},
      {"first high alone", std::string("\x00\xD8", 2), fffd, false},
      {"last high alone", std::string("\xFF\xDB", 2), fffd, false},
      {"first low alone", std::string("\x00\xDC", 2), fffd, false},
      {"last low alone", std::string("\xFF\xDF", 2), fffd, false},
      {"high then first after surrogates", std::string("\xFF\xDB\x00\xE0", 4),
       fffd + "\xEE\x80\x80", false},
      {"high then last before surrogates", std::string("\x00\xD8\xFF\xD7", 4),
       fffd + "\xED\x9F\xBF", false},
      {"low before high", std::string("\x00\xDC\x00\xD8", 4), fffd + fffd, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf16(c.Units, ByteOrder::kLittle), c.Text) << c.Name;
    if (c.RoundTrips) {
      EXPECT_EQ(EncodeUtf16(c.Text, ByteOrder::kLittle, false), c.Units) << c.Name;
    }
  }
}

}  // namespace
}  // namespace quillmar::fileutil::encoding::detail
