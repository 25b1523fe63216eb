#include "shellrun/output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmar::shellrun::detail {
namespace {

std::string Pattern(size_t n, size_t offset = 0) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i + offset) % 26);
  return out;
}

TEST(MarkerTest, LengthsAreFixed) {
  EXPECT_EQ(kTruncatedMarker.size(), 70u);
  EXPECT_EQ(kProgressMarker.size(), 100u);
}

TEST(RingBufferTest, KeepsTheLastBytesAcrossWraps) {
  for (size_t chunk : {1u, 3u, 7u, 10u, 11u, 25u}) {
    RingBuffer ring(10);
    std::string all;
    for (size_t written = 0; written < 60; written += chunk) {
      std::string piece = Pattern(chunk, written);
      ring.Append(piece);
      all += piece;
      std::string want = all.size() > 10 ? all.substr(all.size() - 10) : all;
      ASSERT_EQ(ring.String(), want) << "chunk " << chunk << " after " << all.size();
    }
  }
  RingBuffer none(0);
  none.Append("abc");
  EXPECT_EQ(none.String(), "");
}

TEST(BoundedBufferTest, ExactlyTheLimitStaysWhole) {
  BoundedBuffer buffer(kOutputLimit, kOutputTailLimit, kTruncatedMarker);
  std::string stream = Pattern(kOutputLimit);
  for (size_t i = 0; i < stream.size(); i += 4096) buffer.Write(std::string_view(stream).substr(i, 4096));
  EXPECT_FALSE(buffer.Truncated());
  EXPECT_EQ(buffer.String(), stream);
}

TEST(BoundedBufferTest, OneByteMoreKeepsHeadMarkerAndTail) {
  BoundedBuffer buffer(kOutputLimit, kOutputTailLimit, kTruncatedMarker);
  std::string stream = Pattern(kOutputLimit + 1);
  for (size_t i = 0; i < stream.size(); i += 1000) {
    buffer.Write(std::string_view(stream).substr(i, 1000));
  }
  std::string got = buffer.String();
  EXPECT_EQ(got.size(), kOutputLimit);
  const size_t keep = 10'420'154;
  EXPECT_EQ(got.substr(0, keep), stream.substr(0, keep));
  EXPECT_EQ(got.substr(keep, kTruncatedMarker.size()), kTruncatedMarker);
  EXPECT_EQ(got.substr(keep + kTruncatedMarker.size()),
            stream.substr(stream.size() - kOutputTailLimit));
}

TEST(BoundedBufferTest, AHugeFirstWriteKeepsOnlyItsTail) {
  BoundedBuffer buffer(kOutputLimit, kOutputTailLimit, kTruncatedMarker);
  std::string stream = Pattern(20 * 1024 * 1024);
  buffer.Write(stream);
  EXPECT_EQ(buffer.String(),
            std::string(kTruncatedMarker) + stream.substr(stream.size() - kOutputTailLimit));
}

TEST(ProgressWriterTest, ForwardsTheFirst64KiBThenTheMarkerOnce) {
  std::vector<std::string> chunks;
  ProgressWriter writer([&chunks](std::string_view text) { chunks.emplace_back(text); },
                        kProgressLimit, std::string(kProgressMarker));
  std::string stream = Pattern(70 * 1024);
  for (size_t i = 0; i < stream.size(); i += 10 * 1024) {
    writer.Write(std::string_view(stream).substr(i, 10 * 1024));
  }
  writer.Write("later");
  std::string forwarded;
  for (size_t i = 0; i + 1 < chunks.size(); ++i) forwarded += chunks[i];
  EXPECT_EQ(forwarded, stream.substr(0, kProgressLimit));
  EXPECT_EQ(chunks.back(), kProgressMarker);
  EXPECT_EQ(chunks.size(), 8u) << "six whole chunks, the 4 KiB rest of the seventh, the marker";
}

TEST(OutputCollectorTest, TailHoldsTheLast16KiB) {
  OutputCollector collector(nullptr);
  std::string stream = Pattern(40 * 1024);
  collector.Write(stream);
  EXPECT_EQ(collector.Output(), stream);
  EXPECT_EQ(collector.Tail(), stream.substr(stream.size() - kResultTailLimit));
}

}  // namespace
}  // namespace quillmar::shellrun::detail
