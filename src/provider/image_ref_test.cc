#include "provider/image_ref.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::provider {
namespace {

TEST(ParseImageDataUrlTest, Forms) {
  struct Case {
    std::string Text;
    bool Ok;
    std::string MediaType;
    std::string Payload;
  };
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", true, "image/png", "iVBORw0KGgo="},
      {"data:image/png;name=a.png;base64,AAAA", true, "image/png;name=a.png", "AAAA"},
      {"data:image/jpeg;base64,", true, "image/jpeg", ""},
      {"data:x;base64,a,b", true, "x", "a,b"},  // split at the first comma
      {"data:;base64,AAAA", false, "", ""},     // header is only ";base64"
      {"data:image/png,AAAA", false, "", ""},   // not base64
      {"DATA:image/png;base64,AAAA", false, "", ""},
      {"data:image/png;base64", false, "", ""},  // no comma
      {" data:image/png;base64,AAAA", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<ImageDataUrl> parsed = ParseImageDataUrl(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Ok) << c.Text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->MediaType, c.MediaType) << c.Text;
    EXPECT_EQ(parsed->Payload, c.Payload) << c.Text;
  }
}

TEST(IsImageFileIdTest, PrefixAndCharacters) {
  struct Case {
    std::string Text;
    bool Want;
  };
  const Case cases[] = {
      {"file-api-abc_DEF-123", true},
      {"  file-api-x\n", true},
      {"file-api-" + std::string(128, 'a'), true},
      {"file-api-" + std::string(129, 'a'), false},
      {"file-api-", false},
      {"file-api-a.b", false},
      {"file-api-a b", false},
      {"FILE-API-abc", false},
      {"file-abc", false},
      {"file-api-ü", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsImageFileId(c.Text), c.Want) << c.Text;
}

TEST(IsImageHttpUrlTest, SchemesHostsAndExtensions) {
  struct Case {
    std::string Text;
    bool Want;
  };
  const Case cases[] = {
      {"https://example.com/a/cat.png", true},
      {"https://example.com/CAT.PNG", true},
      {"HTTP://example.com/cat.jpeg", true},
      {"  http://example.com/x.jpg\t", true},
      {"https://example.com/x.gif?size=large#top", true},
      {"https://example.com:8443/x.webp", true},
      {"https://example.com/x%2Fy.png", true},
      {"https://example.com/x.png/view", false},  // the dot is in an earlier segment
      {"https://example.com/x.png.txt", false},
      {"https://example.com/x?file=a.png", false},
      {"https://example.com/#a.png", false},
      {"https://example.com/png", false},
      {"https://user@example.com/x.png", false},
      {"https://user:pw@example.com/x.png", false},
      {"ftp://example.com/x.png", false},
      {"file:///tmp/x.png", false},
      {"https:///x.png", false},
      {"/x.png", false},
      {"x.png", false},
      {"", false},
      {"https://example.com/" + std::string(8200, 'a') + ".png", false},
      {"https://example.com/" + std::string(8192 - 24, 'a') + ".png", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImageHttpUrl(c.Text), c.Want)
        << c.Text.substr(0, 80) << " (" << c.Text.size() << " bytes)";
  }
}

TEST(ClassifyImageTest, OrderOfTheChecks) {
  struct Case {
    std::string Text;
    ImageRefKind Want;
  };
  const Case cases[] = {
      {"", kImageRefNone},
      {" \n ", kImageRefNone},
      {"  data:image/png;base64,AAAA  ", kImageRefDataUrl},
      // The media type is not examined.
      {"data:text/plain;base64,AAAA", kImageRefDataUrl},
      // A data URL whose payload also looks like an image URL stays a data URL.
      {"data:image/png;base64,https://example.com/x.png", kImageRefDataUrl},
      {"file-api-abc", kImageRefFileId},
      {" https://example.com/x.webp ", kImageRefHttpUrl},
      {"https://example.com/x.bmp", kImageRefNone},
      {"data:image/png,AAAA", kImageRefNone},
      {"file-api-a.b", kImageRefNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyImage(c.Text), c.Want) << c.Text;
  EXPECT_EQ(static_cast<int>(kImageRefNone), 0);
  EXPECT_EQ(static_cast<int>(kImageRefDataUrl), 1);
  EXPECT_EQ(static_cast<int>(kImageRefHttpUrl), 2);
  EXPECT_EQ(static_cast<int>(kImageRefFileId), 3);
}

}  // namespace
}  // namespace quillmar::provider
