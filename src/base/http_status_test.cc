#include "base/http_status.h"

#include <gtest/gtest.h>

namespace quillmar::base {
namespace {

TEST(HttpStatusTest, ReasonPhrases) {
  struct Case {
    int Status;
    std::string_view Want;
  };
  const Case cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {505, "HTTP Version Not Supported"},
      {299, ""},
      {599, ""},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpReasonPhrase(c.Status), c.Want) << c.Status;
}

}  // namespace
}  // namespace quillmar::base
