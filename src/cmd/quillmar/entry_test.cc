#include "cmd/quillmar/entry.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"

namespace quillmar::cmd::quillmar {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunWith(std::vector<std::string_view> args) {
  std::ostringstream out, err;
  int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(EntryTest, VersionAndHelpSucceedOnStandardOutput) {
  Outcome version = RunWith({"--version"});
  EXPECT_EQ(version.code, kExitOk);
  EXPECT_EQ(version.out, std::string("quillmar ") + std::string(base::kVersion) + "\n");
  EXPECT_EQ(version.err, "");

  Outcome help = RunWith({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_NE(help.out.find("usage: quillmar"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(EntryTest, UsageErrorsExitTwoWithErrorAndUsageOnStandardError) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "error: unknown flag \"--bogus\"\n"},
      {{"frobnicate"}, "error: unknown command \"frobnicate\"\n"},
      {{"--version", "extra"}, "error: --version takes no arguments\n"},
  };
  for (const Case& c : cases) {
    Outcome got = RunWith(c.args);
    EXPECT_EQ(got.code, kExitUsage) << c.message;
    EXPECT_EQ(got.out, "") << c.message;
    EXPECT_TRUE(got.err.starts_with(c.message)) << got.err;
    EXPECT_NE(got.err.find("usage: quillmar"), std::string::npos) << c.message;
  }
}

}  // namespace
}  // namespace quillmar::cmd::quillmar
