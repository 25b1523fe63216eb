#include "evidence/pathclass.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace quillmar::evidence {
namespace {

TEST(PathClass, ClassifyPath) {
  struct Case {
    const char* Path;
    const char* Root;
    PathClass Want;
  } cases[] = {
      {"internal/auth/handler.go", "", kPathClassAuth},
      {"pkg/user_session.go", "", kPathClassAuth},
      {"config/secrets.yaml", "", kPathClassSecret},
      {"db/migrations/0001_init.sql", "", kPathClassMigration},
      {"proto/user.proto", "", kPathClassSchema},
      {"api/openapi.yaml", "", kPathClassApi},
      {"internal/pool/mutex_guard.go", "", kPathClassConcurrency},
      {"src/server.go", "", kPathClassNone},
      {"docs/guide.md", "", kPathClassDocs},
      {"README", "", kPathClassDocs},
      {"web/site.css", "", kPathClassStyle},
      {"web/sandbox/site.css", "", kPathClassNone},
      {"web/site.scss", "", kPathClassNone},
      {"pkg/foo_test.go", "", kPathClassTestData},
      {"locales/en.json", "", kPathClassLocale},
      {"C:/work/app/internal/auth/x.go", "C:/Work/App", kPathClassAuth},
      {"C:/Users/u/AppData/Local/Temp/TestWriteFile123/001/auth/a.go", "C:/work/app",
       kPathClassAuth},
      {"", "", kPathClassNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyPath(c.Path, c.Root), c.Want) << c.Path;
  }
  EXPECT_EQ(RiskRelevantPath("C:/Users/u/AppData/Local/Temp/TestWriteFile123/001/auth/a.go",
                             "C:/work/app"),
            "auth/a.go");
  EXPECT_EQ(RiskRelevantPath("C:/Users/u/auth/TestX9/002/src/a.go", "C:/work/app"),
            "C:/Users/u/auth/TestX9/002/src/a.go");
  EXPECT_EQ(PathModule("internal/evidence/risk.go", ""), "internal/evidence");
  EXPECT_EQ(PathModule("internal", ""), "internal");
  EXPECT_EQ(PathModule("web/app.js", ""), "web");
}

// A file name splits into words at ASCII punctuation and at white space;
// non-ASCII characters, punctuation and symbols included, belong to the word.
// A UTF-8 process locale classifies the dash, the emoji and the copyright
// sign as punctuation; the words must not change with it.
TEST(PathClass, FileNameWordsIgnoreTheProcessLocale) {
  struct Case {
    const char* Path;
    PathClass Want;
  } cases[] = {
      {"internal/auth\u2014handler.go", kPathClassNone},
      {"pkg/mutex\U0001F600guard.go", kPathClassNone},
      {"pkg/auth\u00a9.go", kPathClassNone},
      {"pkg/auth\u00e9.go", kPathClassNone},
      {"pkg/auth\u3000handler.go", kPathClassAuth},  // ideographic space separates
      {"pkg/auth\xffhandler.go", kPathClassNone},    // read as U+FFFD, part of the word
  };
  struct RestoreLocale {
    std::string Saved = std::setlocale(LC_ALL, nullptr);
    ~RestoreLocale() { std::setlocale(LC_ALL, Saved.c_str()); }
  } restore;
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const Case& c : cases)
      EXPECT_EQ(ClassifyPath(c.Path, ""), c.Want) << locale << " " << c.Path;
  }
}

Receipt Mutation(const char* tool, std::vector<std::string> paths) {
  Receipt r;
  r.ToolName = tool;
  r.Success = true;
  r.Mutation = true;
  r.Paths = std::move(paths);
  return r;
}

TEST(PathClass, MutationRisk) {
  std::vector<std::string> nine_docs, ten_docs;
  for (int i = 0; i < 10; ++i) {
    std::string p = "docs/p" + std::to_string(i) + ".md";
    if (i < 9) nine_docs.push_back(p);
    ten_docs.push_back(p);
  }
  Receipt failed = Mutation("bash", {});
  failed.Success = false;
  struct Case {
    const char* Name;
    std::vector<Receipt> Receipts;
    const char* Want;
  } cases[] = {
      {"nothing", {}, "low"},
      {"failed pathless", {failed}, "low"},
      {"remember pathless", {Mutation("remember", {})}, "low"},
      {"bash pathless", {Mutation("bash", {})}, "high"},
      {"mcp tool", {Mutation("mcp__github__create_issue", {"a.md"})}, "high"},
      {"plugin tool", {Mutation("plugin_install", {"a.md"})}, "high"},
      {"ten docs", {Mutation("write_file", ten_docs)}, "high"},
      {"nine docs", {Mutation("write_file", nine_docs)}, "low"},
      {"source", {Mutation("edit_file", {"src/server.go"})}, "medium"},
      {"schema", {Mutation("edit_file", {"proto/user.proto"})}, "high"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMutationRiskWithin(c.Receipts, -1, ""), c.Want) << c.Name;
  }
  EXPECT_EQ(
      ClassifyMutationRiskWithin({Mutation("bash", {}), Mutation("edit_file", {"a.md"})}, 1, ""),
      "low");
  EXPECT_EQ(MutationRisk(nullptr), "low");
  EXPECT_TRUE(PathsSince(nullptr, 0).empty());

  Ledger ledger;
  ledger.Record(Mutation("edit_file", {"b.go"}));
  ledger.Record(Mutation("edit_file", {"a.go", "b.go"}));
  EXPECT_EQ(PathsSince(&ledger, -4), (std::vector<std::string>{"b.go", "a.go"}));
  EXPECT_EQ(PathsSince(&ledger, 1), (std::vector<std::string>{"a.go", "b.go"}));
  EXPECT_EQ(MutationRiskAfter(&ledger, 0), "medium");
}

TEST(WriteScope, ScratchWorkspaceAndOutside) {
  testing::TempDir tmp;
  std::filesystem::path base = tmp.Path();
  std::filesystem::path workspace = base / "ws";
  std::filesystem::path scratch = base / "scratch";
  std::filesystem::create_directories(workspace);
  std::filesystem::create_directories(scratch);
  std::filesystem::create_directory_symlink(workspace, scratch / "to_ws");
  // A link out of every scratch root (the test folder itself lies in the
  // system temporary directory, a scratch root).
  std::filesystem::create_directory_symlink("/usr", scratch / "to_else");
  std::vector<std::string> extra{scratch.string()};
  std::string root = workspace.string();

  EXPECT_EQ(ClassifyWriteScope("", root, extra), WriteScope::kWorkspace);
  EXPECT_EQ(ClassifyWriteScope("notes.txt", "", extra), WriteScope::kWorkspace);
  EXPECT_EQ(ClassifyWriteScope("src/a.go", root, extra), WriteScope::kWorkspace);
  EXPECT_EQ(ClassifyWriteScope((scratch / "x.txt").string(), root, extra), WriteScope::kScratch);
  EXPECT_EQ(ClassifyWriteScope((scratch / "to_ws" / "a.go").string(), root, extra),
            WriteScope::kWorkspace);
  EXPECT_EQ(ClassifyWriteScope((scratch / "to_else" / "a.go").string(), root, extra),
            WriteScope::kOutside);
  EXPECT_EQ(ClassifyWriteScope("/nonexistent-root-dir/file", root, {}), WriteScope::kOutside);

  Receipt r;
  r.Success = true;
  r.Write = true;
  EXPECT_TRUE(IsDeliveryMutation(root, extra, r));
  r.Paths = {(scratch / "x.txt").string()};
  EXPECT_FALSE(IsDeliveryMutation(root, extra, r));
  r.Paths.push_back("src/a.go");
  EXPECT_TRUE(IsDeliveryMutation(root, extra, r));
  r.DeliveryScope = WriteScope::kScratch;
  EXPECT_FALSE(IsDeliveryMutation(root, extra, r));
  Receipt failed = r;
  failed.Success = false;
  failed.DeliveryScope = WriteScope::kWorkspace;
  EXPECT_FALSE(IsDeliveryMutation(root, extra, failed));
  Receipt read;
  read.Success = true;
  read.Read = true;
  EXPECT_FALSE(IsDeliveryMutation(root, extra, read));
}

}  // namespace
}  // namespace quillmar::evidence
