#include "instruction/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::instruction {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A workspace, a user instruction folder and a home folder side by side in a
// temporary directory, with nothing outside them.
class ResolveTest : public ::testing::Test {
 protected:
  std::string Workspace() const { return dir_.Join("ws"); }
  std::string Home() const { return dir_.Join("home"); }
  std::string UserDir() const { return dir_.Join("home/.quillmar"); }
  std::string Write(const std::string& relative, const std::string& text) const {
    return dir_.WriteFile(relative, text);
  }
  Resolution Run(const std::string& target, const std::string& user_dir = "") const {
    fs::create_directories(Workspace());
    return ResolveWithHome(Workspace(), target, user_dir, Home());
  }
  static std::vector<std::string> Codes(const Resolution& result) {
    std::vector<std::string> codes;
    for (const Diagnostic& d : result.Diagnostics) codes.push_back(d.Code);
    return codes;
  }

  quillmar::testing::TempDir dir_;
};

TEST_F(ResolveTest, VisitsUserThenEachFolderDownToTheTarget) {
  Write("home/.quillmar/AGENTS.md", "user rules");
  Write("ws/AGENTS.md", "root main");
  Write("ws/AGENTS.local.md", "root local");
  Write("ws/a/CLAUDE.md", "a main");
  Write("ws/a/QUILLMAR.local.md", "a local");
  Write("ws/a/b/QUILLMAR.md", "b main");
  Write("ws/a/b/CLAUDE.local.md", "b local");
  Write("ws/a/other/AGENTS.md", "not on the path");

  Resolution result = Run(Workspace() + "/a/b", UserDir());
  ASSERT_EQ(result.Documents.size(), 7u);
  struct Want {
    const char* Body;
    const char* Scope;
    int Depth;
    std::string Directory;
  };
  const Want want[] = {
      {"user rules", "user", -1, UserDir()},
      {"root main", "project", 0, Workspace()},
      {"root local", "local", 0, Workspace()},
      {"a main", "ancestor", 1, Workspace() + "/a"},
      {"a local", "local", 1, Workspace() + "/a"},
      {"b main", "ancestor", 2, Workspace() + "/a/b"},
      {"b local", "local", 2, Workspace() + "/a/b"},
  };
  for (size_t i = 0; i < 7; ++i) {
    const Document& d = result.Documents[i];
    EXPECT_EQ(d.Body, want[i].Body) << i;
    EXPECT_EQ(d.Scope, want[i].Scope) << i;
    EXPECT_EQ(d.Depth, want[i].Depth) << i;
    EXPECT_EQ(d.Directory, want[i].Directory) << i;
    EXPECT_EQ(d.Order, static_cast<int>(i));
  }
  EXPECT_EQ(result.Documents[1].Path, Workspace() + "/AGENTS.md");
  EXPECT_TRUE(result.Diagnostics.empty());
}

TEST_F(ResolveTest, IdenticalTextsKeepTheMostSpecificCopy) {
  Write("ws/AGENTS.md", "same");
  Write("ws/CLAUDE.md", "same");
  Write("ws/QUILLMAR.local.md", "other");
  Resolution flat = Run(Workspace());
  ASSERT_EQ(flat.Documents.size(), 2u);
  EXPECT_EQ(flat.Documents[0].Path, Workspace() + "/AGENTS.md");
  EXPECT_EQ(flat.Documents[1].Body, "other");

  Write("ws/sub/AGENTS.md", "same");
  Resolution nested = Run(Workspace() + "/sub");
  ASSERT_EQ(nested.Documents.size(), 2u);
  EXPECT_EQ(nested.Documents[0].Body, "other");
  EXPECT_EQ(nested.Documents[1].Path, Workspace() + "/sub/AGENTS.md");
  EXPECT_EQ(nested.Documents[1].Order, 1);
}

TEST_F(ResolveTest, ExpandsImportsOnceAndMarksCyclesAndRepeats) {
  Write("ws/docs/style.md", "style rules\n@./deeper.md");
  Write("ws/docs/deeper.md", "deeper rules");
  Write("ws/AGENTS.md",
        "intro\n@docs/style.md\n@./AGENTS.md\n  @docs/style.md  \n@mention\n@docs/x.md please");
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 1u);
  const Document& d = result.Documents[0];
  EXPECT_EQ(d.Body,
            "intro\n"
            "<instruction-import path=\"docs/style.md\">\n"
            "style rules\n"
            "<instruction-import path=\"docs/deeper.md\">\ndeeper rules\n</instruction-import>\n"
            "</instruction-import>\n"
            "@./AGENTS.md  <!-- skipped: import cycle -->\n"
            "  @docs/style.md    <!-- skipped: duplicate import -->\n"
            "@mention\n"
            "@docs/x.md please");
  ASSERT_EQ(d.Imports.size(), 2u);
  EXPECT_EQ(d.Imports[0].Path, Workspace() + "/docs/deeper.md");
  EXPECT_EQ(d.Imports[0].SourcePath, Workspace() + "/docs/style.md");
  EXPECT_EQ(d.Imports[1].Path, Workspace() + "/docs/style.md");
  EXPECT_EQ(d.Imports[1].SourcePath, Workspace() + "/AGENTS.md");
  ASSERT_EQ(Codes(result), std::vector<std::string>{"import_cycle"});
  EXPECT_EQ(result.Diagnostics[0].Line, 3);
  EXPECT_EQ(result.Diagnostics[0].SourcePath, Workspace() + "/AGENTS.md");
}

TEST_F(ResolveTest, ImportChainsStopAfterFiveLevels) {
  for (int i = 1; i <= 5; ++i) {
    Write("ws/c" + std::to_string(i) + ".md",
          "level " + std::to_string(i) + "\n@c" + std::to_string(i + 1) + ".md");
  }
  Write("ws/c6.md", "level 6");
  Write("ws/AGENTS.md", "@c1.md");
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 1u);
  const std::string& body = result.Documents[0].Body;
  EXPECT_THAT(body, HasSubstr("level 5\n@c6.md\n</instruction-import>"));
  EXPECT_THAT(body, ::testing::Not(HasSubstr("level 6")));
  EXPECT_EQ(result.Documents[0].Imports.size(), 5u);
}

TEST_F(ResolveTest, ImportsCannotLeaveTheirRoot) {
  Write("outside.md", "secret");
  Write("ws/inner/real.md", "fine");
  fs::create_directories(Workspace());
  fs::create_symlink(dir_.Join("outside.md"), Workspace() + "/escape.md");
  fs::create_symlink(Workspace() + "/inner", Workspace() + "/alias");
  Write("ws/AGENTS.md", "@../outside.md\n@" + dir_.Join("outside.md") +
                            "\n@escape.md\n@alias/real.md\n@missing.md\n@~other/x.md");
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body,
            "@../outside.md  <!-- rejected: import_outside_source -->\n"
            "@" +
                dir_.Join("outside.md") +
                "  <!-- rejected: import_outside_source -->\n"
                "@escape.md  <!-- rejected: import_symlink_escape -->\n"
                "<instruction-import path=\"alias/real.md\">\nfine\n</instruction-import>\n"
                "@missing.md\n"
                "@~other/x.md  <!-- rejected: import_outside_source -->");
  EXPECT_THAT(Codes(result),
              ElementsAre("import_outside_source", "import_outside_source", "import_symlink_escape",
                          "import_unreadable", "import_outside_source"));
  EXPECT_EQ(result.Diagnostics[0].Path, "../outside.md");
  EXPECT_EQ(result.Diagnostics[0].Message,
            "rejected instruction import \"../outside.md\" from \"" + Workspace() + "/AGENTS.md\"");
  EXPECT_EQ(result.Diagnostics[3].Path, Workspace() + "/missing.md");
  EXPECT_EQ(result.Diagnostics[3].Line, 5);
}

TEST_F(ResolveTest, DocumentsThatLinkOutsideAreRejected) {
  Write("outside.md", "secret");
  fs::create_directories(Workspace());
  fs::create_symlink(dir_.Join("outside.md"), Workspace() + "/AGENTS.md");
  Resolution result = Run(Workspace());
  EXPECT_TRUE(result.Documents.empty());
  ASSERT_THAT(Codes(result), ElementsAre("document_symlink_escape"));
  EXPECT_EQ(result.Diagnostics[0].Path, Workspace() + "/AGENTS.md");
  EXPECT_EQ(result.Diagnostics[0].Message, "rejected instruction document \"" + Workspace() +
                                               "/AGENTS.md\" outside boundary \"" + Workspace() +
                                               "\"");
}

TEST_F(ResolveTest, UserDocumentsMayImportFromTheHomeAgentFolders) {
  Write("home/.claude/rules/base.md", "claude rules");
  Write("home/.quillmar/AGENTS.md", "@~/.claude/rules/base.md\n@~/elsewhere.md");
  Resolution result = Run(Workspace(), UserDir());
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body,
            "<instruction-import path=\".claude/rules/base.md\">\nclaude rules\n"
            "</instruction-import>\n"
            "@~/elsewhere.md  <!-- rejected: import_outside_source -->");

  // Without a home folder the shorthand cannot be used at all.
  Resolution homeless = ResolveWithHome(Workspace(), Workspace(), UserDir(), "");
  ASSERT_EQ(homeless.Documents.size(), 1u);
  EXPECT_THAT(homeless.Documents[0].Body,
              HasSubstr("@~/.claude/rules/base.md  <!-- rejected: import_outside_source -->"));
}

TEST_F(ResolveTest, ImportLabelsAreEscapedForTheAttribute) {
  Write("ws/a&b'<c>\".md", "odd");
  Write("ws/AGENTS.md", "@a&b'<c>\".md");
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body,
            "<instruction-import path=\"a&amp;b&#39;&lt;c&gt;&#34;.md\">\nodd\n"
            "</instruction-import>");
}

TEST_F(ResolveTest, FifosFoldersAndHugeFilesNeverStallResolution) {
  fs::create_directories(Workspace() + "/CLAUDE.md");
  ASSERT_EQ(::mkfifo((Workspace() + "/AGENTS.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Workspace() + "/pipe.md").c_str(), 0600), 0);
  Write("ws/huge.md", std::string(kMaxDocumentBytes + 1, 'x'));
  Write("ws/QUILLMAR.md", "@pipe.md\n@huge.md");
  Write("ws/AGENTS.local.md", std::string(kMaxDocumentBytes + 1, 'y'));
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body, "@pipe.md\n@huge.md");
  EXPECT_THAT(Codes(result),
              ElementsAre("import_unreadable", "document_too_large", "document_too_large"));
  EXPECT_EQ(result.Diagnostics[2].Path, Workspace() + "/AGENTS.local.md");
}

TEST_F(ResolveTest, DocumentsInOtherEncodingsAreReadAsText) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("  wide rules\n")) utf16 += std::string{c, '\0'};
  Write("ws/AGENTS.md", utf16);
  Write("ws/CLAUDE.md", "\xEF\xBB\xBFmarked rules");
  Resolution result = Run(Workspace());
  ASSERT_EQ(result.Documents.size(), 2u);
  EXPECT_EQ(result.Documents[0].Body, "wide rules");
  EXPECT_EQ(result.Documents[1].Body, "marked rules");
}

TEST_F(ResolveTest, FoldersOnThePathThatLinkOutsideYieldNothing) {
  Write("outside/AGENTS.md", "secret");
  Write("ws/AGENTS.md", "root");
  fs::create_symlink(dir_.Join("outside"), Workspace() + "/linked");
  Resolution result = Run(Workspace() + "/linked");
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body, "root");
  EXPECT_THAT(Codes(result), ElementsAre("document_symlink_escape"));
}

TEST_F(ResolveTest, TargetOutsideTheWorkspaceFallsBackToTheWorkspace) {
  Write("ws/AGENTS.md", "root");
  Write("elsewhere/AGENTS.md", "elsewhere");
  Resolution result = Run(dir_.Join("elsewhere"));
  ASSERT_EQ(result.Documents.size(), 1u);
  EXPECT_EQ(result.Documents[0].Body, "root");
  ASSERT_THAT(Codes(result), ElementsAre("target_outside_workspace"));
  EXPECT_EQ(result.Diagnostics[0].Path, dir_.Join("elsewhere"));
}

TEST_F(ResolveTest, WithoutAWorkspaceTheNearestGitRootIsUsed) {
  Write("repo/.git/HEAD", "ref");
  Write("repo/AGENTS.md", "repo rules");
  Write("repo/pkg/AGENTS.md", "pkg rules");
  Resolution result = ResolveWithHome("", dir_.Join("repo/pkg"), "", Home());
  ASSERT_EQ(result.Documents.size(), 2u);
  EXPECT_EQ(result.Documents[0].Scope, "project");
  EXPECT_EQ(result.Documents[1].Scope, "ancestor");
  EXPECT_EQ(result.Documents[1].Depth, 1);
}

}  // namespace
}  // namespace quillmar::instruction
