#include "tool/builtin/compress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "testing/error_of.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using quillmar::testing::ErrorOf;

class FakeCompressor : public ContextCompressor {
 public:
  base::Result<CompressResult> CompressContext(const base::Context&,
                                               const CompressRequest& request) override {
    Requests.push_back(request);
    if (!Refusal.empty()) return base::Fail(base::New(Refusal));
    return Result;
  }
  std::vector<CompressRequest> Requests;
  CompressResult Result;
  std::string Refusal;
};

std::string Args(std::string direction, std::string anchor, std::string focus = "") {
  nlohmann::ordered_json args = {{"direction", direction}, {"anchor", anchor}, {"focus", focus}};
  return base::EncodeJson(args).value();
}

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CompressTest, ChecksTheRequestBeforeLookingForTheCompressor) {
  struct Case {
    std::string Name;
    std::string Args;
    std::string WantErr;  // empty: handed to the compressor
  };
  const Case cases[] = {
      {"not json", "[", "invalid compress args: "},
      {"direction in capitals", Args("Before", "x"), "compress: direction must be before or after"},
      {"blank anchor", Args(" after ", "   "), "compress: anchor must not be empty"},
      {"anchor of 512 bytes", Args("after", Repeat("a", 512)), ""},
      {"anchor of 513 bytes", Args("after", Repeat("a", 513)),
       "compress: anchor exceeds 512 bytes"},
      // 300 characters pass the schema, 900 bytes do not pass the tool.
      {"anchor of three-byte characters", Args("after", Repeat("\u4e2d", 300)),
       "compress: anchor exceeds 512 bytes"},
      {"focus of 2000 bytes", Args("before", "x", Repeat("f", 2000)), ""},
      {"focus of 2001 bytes", Args("before", "x", Repeat("f", 2001)),
       "compress: focus exceeds 2000 bytes"},
  };
  CompressContext tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto compressor = std::make_shared<FakeCompressor>();
    base::Result<std::string> out =
        tool.Execute(WithContextCompressor(base::Background(), compressor), c.Args);
    if (c.WantErr.empty()) {
      EXPECT_TRUE(out) << ErrorOf(out).Message();
      EXPECT_EQ(compressor->Requests.size(), 1u);
    } else {
      EXPECT_TRUE(ErrorOf(out).Message().starts_with(c.WantErr)) << ErrorOf(out).Message();
      EXPECT_TRUE(compressor->Requests.empty());
    }
  }
}

TEST(CompressTest, ReturnsTheCompressorsReportAsOneJsonLine) {
  auto compressor = std::make_shared<FakeCompressor>();
  compressor->Result = {"noop", "after", "fix the", 0, 0, 0, "", "selected range is empty"};
  CompressContext tool;
  base::Result<std::string> out =
      tool.Execute(WithContextCompressor(base::Background(), compressor),
                   Args(" after ", " fix the ", " keep "));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(
      *out,
      R"({"status":"noop","direction":"after","anchor":"fix the","messages":0,)"
      R"("source_tokens":0,"projection_tokens":0,"mode":"","reason":"selected range is empty"})");
  ASSERT_EQ(compressor->Requests.size(), 1u);
  EXPECT_EQ(compressor->Requests[0], (CompressRequest{"after", "fix the", "keep"}));
}

TEST(CompressTest, WithoutCompressorOrWhenItRefuses) {
  CompressContext tool;
  EXPECT_EQ(ErrorOf(tool.Execute(base::Background(), Args("before", "x"))).Message(),
            "compress is unavailable outside an active agent session");
  auto compressor = std::make_shared<FakeCompressor>();
  compressor->Refusal =
      "compress: anchor matched 2 user messages; retry with a longer unique excerpt";
  EXPECT_EQ(ErrorOf(tool.Execute(WithContextCompressor(base::Background(), compressor),
                                 Args("before", "x")))
                .Message(),
            compressor->Refusal);
}

}  // namespace
}  // namespace quillmar::tool::builtin
