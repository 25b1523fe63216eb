#include "cmd/quillmar/entry.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"

namespace quillmar::cmd::quillmar {
namespace {

struct Outcome {
  int Code;
  std::string Out;
  std::string Err;
};

Outcome RunWith(std::vector<std::string_view> args) {
  std::ostringstream out, err;
  int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(EntryTest, VersionAndHelpSucceedOnStandardOutput) {
  Outcome version = RunWith({"--version"});
  EXPECT_EQ(version.Code, kExitOk);
  EXPECT_EQ(version.Out, std::string("quillmar ") + std::string(base::kVersion) + "\n");
  EXPECT_EQ(version.Err, "");

  Outcome help = RunWith({"--help"});
  EXPECT_EQ(help.Code, kExitOk);
  EXPECT_NE(help.Out.find("usage: quillmar"), std::string::npos);
  EXPECT_EQ(help.Err, "");
}

TEST(EntryTest, UsageErrorsExitTwoWithErrorAndUsageOnStandardError) {
  struct Case {
    std::vector<std::string_view> Args;
    std::string Message;
  } cases[] = {
      {{"--bogus"}, "error: unknown flag \"--bogus\"\n"},
      {{"frobnicate"}, "error: unknown command \"frobnicate\"\n"},
      {{"--version", "extra"}, "error: --version takes no arguments\n"},
  };
  for (const Case& c : cases) {
    Outcome got = RunWith(c.Args);
    EXPECT_EQ(got.Code, kExitUsage) << c.Message;
    EXPECT_EQ(got.Out, "") << c.Message;
    EXPECT_TRUE(got.Err.starts_with(c.Message)) << got.Err;
    EXPECT_NE(got.Err.find("usage: quillmar"), std::string::npos) << c.Message;
  }
}

}  // namespace
}  // namespace quillmar::cmd::quillmar
