#include "instruction/block.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::instruction {
namespace {

TEST(BlockTest, EmptyListRendersNothing) { EXPECT_EQ(Block({}), ""); }

TEST(BlockTest, LabelsDocumentsRelativeToTheWorkspace) {
  const std::vector<Document> documents = {
      {.Path = "/home/u/.quillmar/AGENTS.md",
       .Scope = "user",
       .Directory = "/home/u/.quillmar",
       .Body = "  be brief \n",
       .Depth = -1},
      {.Path = "/ws/AGENTS.md",
       .Scope = "project",
       .Directory = "/ws",
       .Body = "root rules",
       .Depth = 0},
      {.Path = "/ws/a/b/AGENTS.local.md",
       .Scope = "local",
       .Directory = "/ws/a/b",
       .Body = "deep rules",
       .Depth = 2},
      {.Path = "/other/CLAUDE.md",
       .Scope = "ancestor",
       .Directory = "",
       .Body = "stray",
       .Depth = 1},
      {.Path = "/other/X.md", .Scope = "", .Directory = "", .Body = "unscoped", .Depth = 0},
  };
  EXPECT_EQ(Block(documents),
            "# Instructions\n\n"
            "Standing guidance resolved for this workspace and target path. Later entries are "
            "more specific and take precedence when rules conflict; the current user request "
            "still has highest priority.\n\n"
            "## user/AGENTS.md (user)\n\nbe brief\n\n"
            "## workspace/AGENTS.md (project, applies to workspace)\n\nroot rules\n\n"
            "## workspace/a/b/AGENTS.local.md (local, applies to workspace/a/b)\n\ndeep rules\n\n"
            "## ancestor/CLAUDE.md (ancestor)\n\nstray\n\n"
            "## workspace/X.md ()\n\nunscoped");
}

TEST(BlockTest, WithoutALabelRootDocumentsShowTheirScope) {
  const std::vector<Document> documents = {
      {.Path = "/u/AGENTS.md", .Scope = "user", .Directory = "/u", .Body = "u", .Depth = -1},
      {.Path = "/ws/sub/AGENTS.md", .Scope = "local", .Directory = "", .Body = "l", .Depth = 0},
  };
  EXPECT_EQ(Block(documents),
            "# Instructions\n\n"
            "Standing guidance resolved for this workspace and target path. Later entries are "
            "more specific and take precedence when rules conflict; the current user request "
            "still has highest priority.\n\n"
            "## user/AGENTS.md (user)\n\nu\n\n"
            "## local/AGENTS.md (local)\n\nl");
}

}  // namespace
}  // namespace quillmar::instruction
