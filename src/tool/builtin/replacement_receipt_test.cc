#include "tool/builtin/replacement_receipt.h"

#include <gtest/gtest.h>

namespace quillmar::tool::builtin {
namespace {

bool ValidUtf8Boundaries(const std::string& s) {
  // A clipped text never starts a cut inside a character: every multi-byte
  // lead is followed by its continuation bytes.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(PostWriteReceipts, RenderTheReplacedSpans) {
  EXPECT_EQ(WithActualPostWriteReceipts("edited f", {}), "edited f");
  EXPECT_EQ(WithActualPostWriteReceipts("edited f", {{"a", "b", 1, false}}),
            "edited f\nActual replacement receipt after write:\n"
            "@@ replacement 1 of 1 (1 occurrence(s)) @@\n-a\n+b\n");
  EXPECT_EQ(RenderPostWriteReceipts({{"x\n\ny\n", "", 3, true}}),
            "@@ replacement 1 of 1 (3 occurrence(s), fuzzy match, first matched sample shown) "
            "@@\n-x\n-\n-y\n+<empty>\n");
  std::vector<EditReplacementReceipt> five;
  for (int i = 1; i <= 5; ++i) five.push_back({std::to_string(i), "n", 0, false});
  EXPECT_EQ(RenderPostWriteReceipts(five),
            "@@ replacement 1 of 5 (1 occurrence(s)) @@\n-1\n+n\n\n"
            "…[3 intermediate replacement receipt(s) omitted]…\n\n"
            "@@ replacement 5 of 5 (1 occurrence(s)) @@\n-5\n+n\n");
}

TEST(PostWriteReceipts, StayWithinTheirBudgetsWithoutSplittingCharacters) {
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "é";  // 1400 bytes
  std::string clipped = ClipUtf8HeadTail(wide + wide, 896, kSpanTruncatedMark);
  EXPECT_LE(clipped.size(), 896u);
  EXPECT_TRUE(ValidUtf8Boundaries(clipped));
  size_t mark = clipped.find(kSpanTruncatedMark);
  ASSERT_NE(mark, std::string::npos);
  EXPECT_LE(mark, 645u);
  EXPECT_LE(clipped.size() - mark - kSpanTruncatedMark.size(), 215u);

  std::vector<EditReplacementReceipt> big = {{wide, wide, 1, false}, {wide, wide, 1, false}};
  std::string block = RenderPostWriteReceipts(big);
  EXPECT_LE(block.size(), 2048u);
  EXPECT_TRUE(ValidUtf8Boundaries(block));
  EXPECT_EQ(ClipUtf8HeadTail("abcdef", 3, "XYZW"), "XYZ");
}

}  // namespace
}  // namespace quillmar::tool::builtin
