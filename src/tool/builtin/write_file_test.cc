#include "tool/builtin/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "fileutil/encoding/transcode.h"
#include "fileutil/file_ops.h"
#include "testing/fsfault/faulty_file_ops.h"
#include "testing/temp_dir.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;
namespace fs = std::filesystem;

class FakeOverlay : public FileOverlay {
 public:
  std::optional<std::string> ReadTextFile(const base::Context&, const std::string& path) override {
    auto it = Files.find(path);
    if (it == Files.end()) return std::nullopt;
    return it->second;
  }
  base::Result<bool> WriteTextFile(const base::Context&, const std::string& path,
                                   std::string_view text) override {
    if (!TakesWrites) return false;
    Files[path] = std::string(text);
    Written.push_back(path);
    return true;
  }

  std::map<std::string, std::string> Files;
  std::vector<std::string> Written;
  bool TakesWrites = true;
};

struct Fixture {
  testing::TempDir Tmp;
  std::string Root;
  std::shared_ptr<FakeOverlay> Overlay;
  struct Receipt {
    std::string Path;
    bool Existed;
    std::string Previous;
  };
  std::vector<Receipt> Receipts;

  explicit Fixture(bool overlay = false) {
    Root = *base::EvalSymlinks(Tmp.Path().string()) + "/w";
    fs::create_directories(Root);
    if (overlay) Overlay = std::make_shared<FakeOverlay>();
  }
  WriteFileTool Tool() {
    Workspace ws;
    ws.WorkDir = Root;
    ws.Overlay = Overlay;
    ws.WriteReceipt = [this](const std::string& path, bool existed, std::string_view previous) {
      Receipts.push_back({path, existed, std::string(previous)});
    };
    auto frame = WorkspaceFrame::New(ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    auto tool =
        std::dynamic_pointer_cast<const WriteFileTool>(WriteFileTool().ForWorkspace(*frame, ws));
    return *tool;
  }
  std::string Put(const std::string& name, std::string_view bytes) {
    return Tmp.WriteFile("w/" + name, bytes);
  }
  std::string Read(const std::string& name) { return testing::ReadFile(Root + "/" + name); }
};

std::string Write(const WriteFileTool& tool, std::string_view args,
                  const base::Context& ctx = base::Background()) {
  auto out = tool.Execute(ctx, args);
  return out ? *out : "error: " + out.error().Message();
}

std::string Args(std::string_view path, std::string_view content) {
  return nlohmann::json{{"path", path}, {"content", content}}.dump();
}

TEST(WriteFileToolTest, WritesCreateFoldersAndReportTheBytesGiven) {
  Fixture fx;
  WriteFileTool tool = fx.Tool();
  EXPECT_EQ(Write(tool, Args("a/b/new.txt", "héllo\n")),
            "wrote 7 bytes to " + fx.Root + "/a/b/new.txt");
  EXPECT_EQ(fx.Read("a/b/new.txt"), "héllo\n");
  struct stat st {};
  ASSERT_EQ(::stat((fx.Root + "/a/b/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(fx.Receipts.size(), 1u);
  EXPECT_FALSE(fx.Receipts[0].Existed);

  // The same content again changes nothing and records nothing.
  int recorded = 0;
  auto ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent&) {
    ++recorded;
    return base::Result<void>();
  });
  EXPECT_EQ(Write(tool, Args("a/b/new.txt", "héllo\n"), ctx),
            fx.Root + "/a/b/new.txt already contains the exact content; no changes made");
  EXPECT_EQ(recorded, 0);
  EXPECT_EQ(fx.Receipts.size(), 1u);

  // An empty content is a write like any other.
  EXPECT_EQ(Write(tool, Args(fx.Root + "/a/b/new.txt", ""), ctx),
            "wrote 0 bytes to " + fx.Root + "/a/b/new.txt");
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(fx.Read("a/b/new.txt"), "");
  ASSERT_EQ(fx.Receipts.size(), 2u);
  EXPECT_TRUE(fx.Receipts[1].Existed);
  EXPECT_EQ(fx.Receipts[1].Previous, "héllo\n");
}

TEST(WriteFileToolTest, AnExistingFileKeepsItsEncodingAndPermissions) {
  Fixture fx;
  WriteFileTool tool = fx.Tool();
  const std::string content = "neu — 新\nzweite\n";
  for (enc::Kind kind : {enc::kKindUtf8, enc::kKindUtf8Bom, enc::kKindUtf16LeBom,
                         enc::kKindUtf16BeBom, enc::kKindGb18030}) {
    SCOPED_TRACE(enc::KindName(kind));
    std::string path = fx.Put("f.txt", enc::Encode("älter 旧\r\n", kind));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(Write(tool, Args("f.txt", content)),
              fmt::format("wrote {} bytes to {}", content.size(), path));
    // LF content over a CRLF file is written with LF: content is not adapted.
    EXPECT_EQ(fx.Read("f.txt"), enc::Encode(content, kind));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(WriteFileToolTest, RefusesWritesOutsideTheRootsAndOverChangedFiles) {
  Fixture fx;
  WriteFileTool tool = fx.Tool();
  const std::string outside = fx.Tmp.Path().string() + "/outside.txt";
  EXPECT_EQ(Write(tool, Args(outside, "x")),
            "error: path " + base::Quote(outside) +
                " is outside the writable roots (writes are confined to " + fx.Root +
                "); write inside the workspace or a configured allow_write root, or widen "
                "[sandbox] workspace_root / allow_write in quillmar.toml");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(Write(tool, Args("", "x")), "error: path is required");
  EXPECT_TRUE(Write(tool, R"({"path":1})").starts_with("error: invalid args: ")) << "wrong type";
  EXPECT_EQ(Write(WriteFileTool(), Args(fx.Root + "/a.txt", "x")).substr(0, 7), "error: ")
      << "the registered value has no roots";

  // Another writer changes the file while the write is being recorded.
  std::string path = fx.Put("busy.txt", "old\n");
  auto ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent& intent) {
    EXPECT_EQ(intent.Path, path);
    fx.Put("busy.txt", "theirs\n");
    return base::Result<void>();
  });
  EXPECT_EQ(Write(tool, Args("busy.txt", "mine\n"), ctx),
            "error: file changed after it was read: " + path);
  EXPECT_EQ(fx.Read("busy.txt"), "theirs\n");

  // A record that cannot be written stops the write.
  auto failing = WithWriteIntentHook(base::Background(), [](const FileWriteIntent&) {
    return base::Result<void>(base::Fail(base::New("ledger full")));
  });
  EXPECT_EQ(
      Write(tool, Args("busy.txt", "mine\n"), failing).find("ledger full") != std::string::npos,
      true);
  EXPECT_EQ(fx.Read("busy.txt"), "theirs\n");
}

// A write that fails part-way (the disk fills up, a flush fails) leaves the
// old file whole and no temporary file behind.
TEST(WriteFileToolTest, AFailedWriteLeavesTheOldFileWhole) {
  namespace ff = testing::fsfault;
  Fixture fx;
  WriteFileTool tool = fx.Tool();
  const std::string path = fx.Put("keep.txt", "old content\n");
  ff::FaultyFileOps faulty;
  fileutil::ScopedDefaultFileOps scoped(faulty);
  const std::vector<ff::Fault> faults = {{1, ff::FileOpKind::kWrite, ff::FaultType::kShortWrite},
                                         {1, ff::FileOpKind::kWrite, ff::FaultType::kEio},
                                         {1, ff::FileOpKind::kFchmod, ff::FaultType::kEio},
                                         {1, ff::FileOpKind::kFsync, ff::FaultType::kEnospc}};
  for (const auto& fault : faults) {
    faulty.Arm(fault);
    std::string got = Write(tool, Args("keep.txt", std::string(100000, 'n')));
    EXPECT_TRUE(faulty.Fired()) << ff::Describe(fault, faulty.Log());
    EXPECT_TRUE(got.starts_with("error: write " + path + ": ")) << got;
    EXPECT_EQ(fx.Read("keep.txt"), "old content\n") << ff::Describe(fault, faulty.Log());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(fx.Root)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"}) << ff::Describe(fault, faulty.Log());
  }
  faulty.Disarm();
  EXPECT_EQ(Write(tool, Args("keep.txt", "new\n")), "wrote 4 bytes to " + path);
}

TEST(WriteFileToolTest, PreviewShowsTheChangeAndWritesNothing) {
  Fixture fx;
  WriteFileTool tool = fx.Tool();
  auto created = tool.Preview(base::Background(), Args("new.txt", "a\n"));
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Kind, "create");
  EXPECT_EQ(created->OldText, "");
  EXPECT_EQ(created->Path, fx.Root + "/new.txt");
  EXPECT_FALSE(fs::exists(fx.Root + "/new.txt"));

  fx.Put("old.txt", "a\n");
  auto same = tool.Preview(base::Background(), Args("old.txt", "a\n"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Kind, "modify");
  EXPECT_EQ(same->OldText, "a\n");

  auto outside = tool.Preview(base::Background(), Args("/elsewhere/x", "a\n"));
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().Message().find("outside the writable roots"), std::string::npos);

  auto declared = tool.DeclareWriteAccess(Args("sub/x.txt", ""));
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->Directories, std::vector<std::string>{fx.Root + "/sub"});
}

TEST(WriteFileToolTest, EditorClientTakesPlainTextAndNewFiles) {
  Fixture fx(/*overlay=*/true);
  WriteFileTool tool = fx.Tool();
  fx.Put("plain.txt", "plain\n");
  fx.Put("gb.txt", enc::Encode("中文\n", enc::kKindGb18030));
  EXPECT_EQ(Write(tool, Args("new.txt", "n\n")), "wrote 2 bytes to " + fx.Root + "/new.txt");
  EXPECT_EQ(Write(tool, Args("plain.txt", "p\n")), "wrote 2 bytes to " + fx.Root + "/plain.txt");
  EXPECT_EQ(Write(tool, Args("gb.txt", "文\n")), "wrote 4 bytes to " + fx.Root + "/gb.txt");
  EXPECT_EQ(fx.Overlay->Written,
            (std::vector<std::string>{fx.Root + "/new.txt", fx.Root + "/plain.txt"}));
  EXPECT_FALSE(fs::exists(fx.Root + "/new.txt"));
  EXPECT_EQ(fx.Read("plain.txt"), "plain\n");
  EXPECT_EQ(fx.Read("gb.txt"), enc::Encode("文\n", enc::kKindGb18030)) << "GB18030 goes to disk";

  // A client that does not take writes: the disk, unless the write must be
  // recorded, where the outcome would be unknown.
  fx.Overlay->TakesWrites = false;
  EXPECT_EQ(Write(tool, Args("disk.txt", "d\n")), "wrote 2 bytes to " + fx.Root + "/disk.txt");
  EXPECT_EQ(fx.Read("disk.txt"), "d\n");
  auto ctx = WithWriteIntentHook(base::Background(),
                                 [](const FileWriteIntent&) { return base::Result<void>(); });
  EXPECT_EQ(Write(tool, Args("other.txt", "o\n"), ctx),
            "error: write outcome unknown: original overlay did not confirm the write");
}

}  // namespace
}  // namespace quillmar::tool::builtin
