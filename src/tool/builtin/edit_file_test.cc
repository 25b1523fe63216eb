#include "tool/builtin/edit_file.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fileutil/encoding/transcode.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/writer_test_util.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;
using testutil::Args;
using testutil::WithPath;
using testutil::WriterWorkspace;

// What the model reads back, byte for byte: confirmations with their
// receipts, and the errors that tell it what to do next ("{p}" is the
// resolved path).
TEST(EditFileTool, AnswersTheModelWithExactTexts) {
  struct Case {
    std::string Name;
    std::string Before;
    std::string Old;
    std::string New;
    std::string Want;  // result or error text
    std::string After;
  };
  const std::vector<Case> cases = {
      {"exact", "alpha\nbeta\ngamma\n", "beta", "BETA",
       "edited {p}\nActual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (1 occurrence(s)) @@\n-beta\n+BETA\n",
       "alpha\nBETA\ngamma\n"},
      {"fuzzy: a tab where the file has four blanks", "alpha\n    beta\ngamma\n", "\tbeta",
       "    BETA",
       "edited {p} (fuzzy match)\nActual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (1 occurrence(s), fuzzy match) @@\n-    beta\n+    BETA\n",
       "alpha\n    BETA\ngamma\n"},
      {"deletion", "a\nb\n", "b\n", "",
       "edited {p}\nActual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (1 occurrence(s)) @@\n-b\n+<empty>\n",
       "a\n"},
      {"LF old_string in a CRLF file", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "1\n2",
       "edited {p}\nActual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (1 occurrence(s)) @@\n-one\r\n-two\n+1\r\n+2\n",
       "1\r\n2\r\nthree\r\n"},
      {"not found, with the nearest line", "alpha\nbeta\n", "betx", "y",
       "old_string not found in {p} (nearest line 2: \"beta\"). Re-read the current file before "
       "retrying; if several related edits target the same area, combine the final replacements "
       "in one multi_edit call.",
       "alpha\nbeta\n"},
      {"not found in a CRLF file", "one\r\ntwo\r\n", "zzz", "y",
       "old_string not found in {p}. The target file uses CRLF line endings, but "
       "edit_file/multi_edit already tolerate LF-only old_string for CRLF files; check for stale, "
       "incomplete, or non-unique context before retrying.",
       "one\r\ntwo\r\n"},
      {"not unique, no replace_all offered", "x = 1\ny\nx = 1\n", "x = 1", "x = 2",
       "old_string is not unique in {p} (2 matches); matching lines include 1, 3; add nearby "
       "unique code, not just repeated separator lines",
       "x = 1\ny\nx = 1\n"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("f.txt", c.Before);
    auto got = tool->Execute(base::Background(),
                             Args({{"path", path}, {"old_string", c.Old}, {"new_string", c.New}}));
    EXPECT_EQ(got ? *got : got.error().Message(), WithPath(c.Want, path));
    EXPECT_EQ(testing::ReadFile(path), c.After);
  }
}

TEST(EditFileTool, RefusesBadCallsAndMissingFilesWithoutWriting) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  const std::string missing = ws.Path("none.txt");
  struct Case {
    std::string Name;
    std::string Args;
    std::string Want;
  };
  for (const auto& c : std::vector<Case>{
           {"no path", Args({{"old_string", "a"}, {"new_string", "b"}}), "path is required"},
           {"no old_string", Args({{"path", missing}, {"new_string", "b"}}),
            "old_string is required"},
           {"path of the wrong type", Args({{"path", 5}}), "invalid args: "},
           {"missing file", Args({{"path", "none.txt"}, {"old_string", "a"}, {"new_string", "b"}}),
            "read " + missing + ": "},
       }) {
    SCOPED_TRACE(c.Name);
    auto got = tool->Execute(base::Background(), c.Args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().substr(0, c.Want.size()), c.Want) << got.error().Message();
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "edit_file never creates a file";

  auto outside =
      tool->Execute(base::Background(),
                    Args({{"path", "/etc/hostname"}, {"old_string", "a"}, {"new_string", "b"}}));
  ASSERT_FALSE(outside);
  EXPECT_EQ(
      outside.error().Message().rfind("path \"/etc/hostname\" is outside the writable roots", 0),
      0u)
      << outside.error().Message();

  auto unbound = EditFileTool().Execute(
      base::Background(), Args({{"path", missing}, {"old_string", "a"}, {"new_string", "b"}}));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().Message(), "edit_file is not bound to a workspace");
}

// Another writer changes the file while the write is being recorded: the
// edit is refused and the other writer's bytes stay.
TEST(EditFileTool, NeverOverwritesAChangeMadeAfterTheRead) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  std::string path = ws.Put("f.txt", "keep me\n");
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent&) {
    ws.Put("f.txt", "the user's edit\n");
    return base::Result<void>();
  });
  auto got =
      tool->Execute(ctx, Args({{"path", path}, {"old_string", "keep"}, {"new_string", "lose"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "write " + path + ": file changed after it was read: " + path);
  EXPECT_TRUE(base::Is(got.error(), kErrFileChanged));
  EXPECT_EQ(testing::ReadFile(path), "the user's edit\n");
}

TEST(EditFileTool, KeepsTheFileEncodingAndLineEndings) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  for (enc::Kind kind : {enc::kKindUtf8, enc::kKindUtf8Bom, enc::kKindUtf16LeBom,
                         enc::kKindUtf16BeBom, enc::kKindGb18030}) {
    SCOPED_TRACE(enc::KindName(kind));
    std::string path = ws.Put("f.txt", enc::Encode("名字 = 1\r\n保持\r\n", kind));
    auto got = tool->Execute(
        base::Background(),
        Args({{"path", path}, {"old_string", "名字 = 1"}, {"new_string", "名字 = 2"}}));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(testing::ReadFile(path), enc::Encode("名字 = 2\r\n保持\r\n", kind));
  }

  // U+E78D has no GB18030 code: the file is refused, never rewritten as
  // UTF-8.
  const std::string gb = enc::Encode("名字\n", enc::kKindGb18030);
  std::string path = ws.Put("gb.txt", gb);
  auto got =
      tool->Execute(base::Background(),
                    Args({{"path", path}, {"old_string", "名字"}, {"new_string", "\xEE\x9E\x8D"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "write " + path +
                ": cannot write the text as gb18030: encode gb18030: the text holds a character "
                "GB18030 cannot express: text cannot be converted without loss");
  EXPECT_EQ(testing::ReadFile(path), gb);
}

TEST(EditFileTool, PreviewsTheChangeWithoutWriting) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  std::string path = ws.Put("f.txt", "alpha\nbeta\ngamma\n");
  auto change = tool->Preview(
      base::Background(), Args({{"path", "f.txt"}, {"old_string", "beta"}, {"new_string", "B"}}));
  ASSERT_TRUE(change) << change.error().Message();
  EXPECT_EQ(change->Kind, "modify");
  EXPECT_EQ(change->Path, path);
  EXPECT_EQ(change->Diff,
            WithPath("--- a/{p}\n+++ b/{p}\n@@ -1,3 +1,3 @@\n alpha\n-beta\n+B\n gamma\n", path));
  EXPECT_EQ(testing::ReadFile(path), "alpha\nbeta\ngamma\n");

  auto failing = tool->Preview(base::Background(),
                               Args({{"path", path}, {"old_string", "zeta"}, {"new_string", "B"}}));
  ASSERT_FALSE(failing);
  auto executed = tool->Execute(
      base::Background(), Args({{"path", path}, {"old_string", "zeta"}, {"new_string", "B"}}));
  ASSERT_FALSE(executed);
  EXPECT_EQ(failing.error().Message(), executed.error().Message());
}

// Bound to the session's live root set, the tool writes where the set
// allows, not where its frame was built.
TEST(EditFileTool, FollowsTheSessionsLiveWriteRoots) {
  WriterWorkspace ws;
  std::filesystem::create_directories(ws.Path("granted"));
  std::string inside = ws.Put("granted/f.txt", "a\n");
  std::string outside = ws.Put("other/f.txt", "a\n");
  auto set =
      std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{ws.Path("granted")});
  ToolPtr tool = BindWriteRootSet(ws.Bind<EditFileTool>(), set);
  auto ok = tool->Execute(base::Background(),
                          Args({{"path", inside}, {"old_string", "a"}, {"new_string", "b"}}));
  EXPECT_TRUE(ok) << ok.error().Message();
  auto refused = tool->Execute(base::Background(),
                               Args({{"path", outside}, {"old_string", "a"}, {"new_string", "b"}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("outside the writable roots"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(outside), "a\n");
}

// A repeated call whose write was recorded is verified against the file as
// it is now, under the same confinement as the write.
TEST(EditFileTool, VerifiesARecordedWrite) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  std::string path = ws.Put("f.txt", "a = 1\n");
  std::vector<FileWriteIntent> intents;
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent& intent) {
    intents.push_back(intent);
    return base::Result<void>();
  });
  auto got = tool->Execute(ctx, Args({{"path", path}, {"old_string", "1"}, {"new_string", "2"}}));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].Path, path);
  EXPECT_EQ(intents[0].Route, "disk");
  EXPECT_TRUE(intents[0].Existed);
  EXPECT_EQ(tool->VerifyWrite(ctx, intents[0]), WriteVerification::kSatisfied);
  ws.Put("f.txt", "a = 1\n");
  EXPECT_EQ(tool->VerifyWrite(ctx, intents[0]), WriteVerification::kUnchanged);
  ws.Put("f.txt", "a = 3\n");
  EXPECT_EQ(tool->VerifyWrite(ctx, intents[0]), WriteVerification::kConflict);

  // Outside the tool's roots nothing is judged.
  FileWriteIntent outside = intents[0];
  outside.Path = "/etc/hostname";
  outside.ResolvedPath = "/etc/hostname";
  EXPECT_EQ(tool->VerifyWrite(ctx, outside), WriteVerification::kUnknown);
  EXPECT_EQ(EditFileTool().VerifyWrite(ctx, intents[0]), WriteVerification::kUnknown);
}

// Without a workspace a session's writers are made from write roots, managed
// configuration paths and the guard alone: relative paths then resolve
// against the process's directory, and the roots still confine.
TEST(EditFileTool, ServesASessionWithoutAWorkingDirectory) {
  WriterWorkspace ws;
  Workspace only_roots;
  only_roots.WriteRoots = {ws.Root};
  auto frame = WorkspaceFrame::New(only_roots);
  ASSERT_TRUE(frame) << frame.error().Message();
  EditFileTool tool(*frame);
  std::string path = ws.Put("f.txt", "a\n");
  auto got = tool.Execute(base::Background(),
                          Args({{"path", path}, {"old_string", "a"}, {"new_string", "b"}}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::ReadFile(path), "b\n");
  auto declared = tool.DeclareWriteAccess(Args({{"path", path}}));
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_EQ(declared->Directories, std::vector<std::string>{ws.Root});
  auto refused = tool.Execute(base::Background(),
                              Args({{"path", "f.txt"}, {"old_string", "a"}, {"new_string", "b"}}));
  ASSERT_FALSE(refused) << "a relative path resolves against the process's directory";
  EXPECT_NE(refused.error().Message().find("outside the writable roots"), std::string::npos)
      << refused.error().Message();
}

// Bytes this process has read so far (the kernel's count of read calls).
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// The identity checks before the write take the file's metadata, not its
// bytes, once the file's last change lies before the read: one edit of a
// large file reads it once.
TEST(EditFileTool, ReadsALargeFileOnce) {
  WriterWorkspace ws;
  auto tool = ws.Bind<EditFileTool>();
  std::string body(16 << 20, 'x');
  body += "\nneedle\n";
  std::string path = ws.Put("big.txt", body);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Wait for the clock the kernel stamps changes with to pass the file's
  // change time (a few milliseconds at most).
  for (struct timespec now{};;) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      break;
    }
  }
  int64_t before = BytesRead();
  ASSERT_GE(before, 0);
  auto got = tool->Execute(base::Background(),
                           Args({{"path", path}, {"old_string", "needle"}, {"new_string", "pin"}}));
  ASSERT_TRUE(got) << got.error().Message();
  int64_t read = BytesRead() - before;
  EXPECT_GE(read, static_cast<int64_t>(body.size()));
  EXPECT_LT(read, static_cast<int64_t>(body.size()) * 3 / 2) << "the file was read more than once";
}

}  // namespace
}  // namespace quillmar::tool::builtin
