#include "instruction/host_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::instruction {
namespace {

TEST(HostChecksTest, TakesVerifyBulletsOfTheSectionOnce) {
  const std::vector<Document> documents = {
      {.Path = "/ws/AGENTS.md",
       .Body = "# Rules\n"
               "- verify: outside the section\n"
               "## Quillmar host checks\n"
               "- verify: make test\r\n"
               "* VERIFY:   go vet ./...  \n"
               "- verify:\n"
               "- verifying: nope\n"
               "plain text keeps the section open\n"
               "#not-a-heading\n"
               "- verify: npm run lint\n"
               "### Other\n"
               "- verify: after the section"},
      {.Path = "/ws/sub/AGENTS.md",
       .Body = "## quillmar HOST checks ##\n"
               "- verify: make test\n"
               "- verify: cargo check\n"
               "## Quillmar host checks extra\n"
               "- verify: not taken"},
  };
  const std::vector<VerifyCheck> want = {
      {"make test", "/ws/AGENTS.md", 4},
      {"go vet ./...", "/ws/AGENTS.md", 5},
      {"npm run lint", "/ws/AGENTS.md", 10},
      {"cargo check", "/ws/sub/AGENTS.md", 3},
  };
  EXPECT_EQ(ExtractHostChecks(documents), want);
}

TEST(HostChecksTest, ChecksTravelInTheContextAsCopies) {
  base::Context background = base::Background();
  EXPECT_TRUE(FromContext(background).empty());
  EXPECT_EQ(WithChecks(background, {}).State().get(), background.State().get())
      << "an empty list leaves the context as it was";

  const std::vector<VerifyCheck> checks = {{"make test", "/ws/AGENTS.md", 2}};
  base::Context ctx = WithChecks(background, checks);
  std::vector<VerifyCheck> copy = FromContext(ctx);
  EXPECT_EQ(copy, checks);
  copy.clear();
  EXPECT_EQ(FromContext(ctx), checks);
}

}  // namespace
}  // namespace quillmar::instruction
