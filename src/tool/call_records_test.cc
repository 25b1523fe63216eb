#include "tool/call_records.h"

#include <gtest/gtest.h>

#include "tool/file_write_intent.h"

namespace quillmar::tool {
namespace {

TEST(CallRecordsTest, OtherRecordsJson) {
  base::Result<std::string> compress = EncodeCompressResult(
      {.Status = "noop", .Direction = "before", .Reason = "selected range is empty"});
  ASSERT_TRUE(compress);
  EXPECT_EQ(*compress,
            R"({"status":"noop","direction":"before","anchor":"","messages":0,"source_tokens":0,)"
            R"("projection_tokens":0,"mode":"","reason":"selected range is empty"})");

  base::Result<std::string> contract =
      EncodeCapabilityArgumentContract({.Schema = R"({ "type": "object" })"});
  ASSERT_TRUE(contract);
  EXPECT_EQ(*contract, R"({"input_schema":{"type":"object"}})");
  EXPECT_FALSE(EncodeCapabilityArgumentContract({.Schema = "{", .Example = "{}"}));
}

const FileWriteIntent kIntent{
    .Path = "src/a.cc",
    .Host = "build-7",
    .Route = "disk",
    .ResolvedPath = "/w/src/a.cc",
    .Before = std::string(64, 'b'),
    .After = std::string(64, 'a'),
    .Encoding = "0",
    .Existed = true,
};

TEST(FileWriteIntentTest, RoundTrip) {
  base::Result<std::string> json = EncodeWriteIntent(kIntent);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"version":1,"path":"src/a.cc","host":"build-7","route":"disk",)"
                   R"("resolved_path":"/w/src/a.cc","before":")" +
                       std::string(64, 'b') + R"(","after":")" + std::string(64, 'a') +
                       R"(","encoding":"0","existed":true})");
  DecodedWriteIntent back = DecodeWriteIntent(*json);
  EXPECT_TRUE(back.Usable);
  EXPECT_EQ(back.Intent, kIntent);

  FileWriteIntent overlay = kIntent;
  overlay.TransportId = "acp-1";
  overlay.Route = "overlay";
  json = EncodeWriteIntent(overlay);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->contains(R"("host":"build-7","transport_id":"acp-1","route":"overlay")"));
  EXPECT_EQ(DecodeWriteIntent(*json).Intent, overlay);
}

TEST(FileWriteIntentTest, UnusableIntents) {
  struct Case {
    const char* Name;
    std::string Json;
  };
  const Case cases[] = {
      {"version 2", R"({"version":2,"path":"p","host":"h","after":"x"})"},
      {"no version", R"({"path":"p","host":"h","after":"x"})"},
      {"empty after", R"({"version":1,"path":"p","host":"h","after":""})"},
      {"no path", R"({"version":1,"host":"h","after":"x"})"},
      {"no host", R"({"version":1,"path":"p","after":"x"})"},
      {"wrong type", R"({"version":1,"path":"p","host":"h","after":"x","existed":"yes"})"},
      {"not an object", R"([1])"},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeWriteIntent(c.Json).Usable) << c.Name;
  DecodedWriteIntent partial = DecodeWriteIntent(R"({"version":2,"path":"p","host":"h"})");
  EXPECT_EQ(partial.Intent.Version, 2);
  EXPECT_EQ(partial.Intent.Path, "p");
  EXPECT_TRUE(DecodeWriteIntent(R"({"version":1,"path":"p","host":"h","after":"x"})").Usable);
}

}  // namespace
}  // namespace quillmar::tool
