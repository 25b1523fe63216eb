#include "instruction/block.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::instruction {
namespace {

TEST(BlockTest, EmptyListRendersNothing) { EXPECT_EQ(Block({}), ""); }

TEST(BlockTest, LabelsDocumentsRelativeToTheWorkspace) {
  const std::vector<Document> documents = {
      {.path = "/home/u/.quillmar/AGENTS.md",
       .scope = "user",
       .directory = "/home/u/.quillmar",
       .body = "  be brief \n",
       .depth = -1},
      {.path = "/ws/AGENTS.md",
       .scope = "project",
       .directory = "/ws",
       .body = "root rules",
       .depth = 0},
      {.path = "/ws/a/b/AGENTS.local.md",
       .scope = "local",
       .directory = "/ws/a/b",
       .body = "deep rules",
       .depth = 2},
      {.path = "/other/CLAUDE.md",
       .scope = "ancestor",
       .directory = "",
       .body = "stray",
       .depth = 1},
      {.path = "/other/X.md", .scope = "", .directory = "", .body = "unscoped", .depth = 0},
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
      {.path = "/u/AGENTS.md", .scope = "user", .directory = "/u", .body = "u", .depth = -1},
      {.path = "/ws/sub/AGENTS.md", .scope = "local", .directory = "", .body = "l", .depth = 0},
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
