#include "tool/builtin/edit_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/path.h"
#include "fileutil/encoding/transcode.h"
#include "testing/temp_dir.h"
#include "tool/builtin/encoded_text.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;
namespace enc = fileutil::encoding;

struct Workspace {
  testing::TempDir Tmp;
  std::string Root;
  Workspace() {
    auto real = base::EvalSymlinks(Tmp.Path().string());
    Root = real ? *real : Tmp.Path().string();
  }
  std::string Put(const std::string& name, std::string_view bytes) const {
    return Tmp.WriteFile(name, bytes);
  }
  WriteTarget Target(const std::string& path) const {
    auto t = Confine({Root}, path);
    EXPECT_TRUE(t);
    return *t;
  }
};

TEST(EncodedText, RoundTripsEveryEncodingByteForByte) {
  Workspace ws;
  const std::string text = "line one\r\nzwei — 二\r\n";
  for (enc::Kind kind : {enc::kKindUtf8, enc::kKindUtf8Bom, enc::kKindUtf16LeBom,
                         enc::kKindUtf16BeBom, enc::kKindGb18030}) {
    SCOPED_TRACE(enc::KindName(kind));
    std::string bytes = enc::Encode(text, kind);
    std::string path = ws.Put("f.txt", bytes);
    auto read = ReadFileEncoded(path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->Kind, kind);
    EXPECT_EQ(read->Text, text);
    EXPECT_TRUE(read->Exact);
    ASSERT_TRUE(WriteFileEncoded(ws.Target(path), read->Text, read->Kind));
    EXPECT_EQ(testing::ReadFile(path), bytes);
  }
}

TEST(EncodedText, NeverWaitsOnFifosOrDevices) {
  Workspace ws;
  std::string fifo = ws.Root + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), ws.Root}) {
    auto start = std::chrono::steady_clock::now();
    auto read = ReadFileEncoded(path);
    ASSERT_FALSE(read) << path;
    EXPECT_NE(read.error().Message().find("not a regular file"), std::string::npos)
        << read.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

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
    ++Writes;
    return true;
  }
  std::string RecoveryIdentity() override { return Identity; }

  std::map<std::string, std::string> Files;
  bool TakesWrites = true;
  int Writes = 0;
  std::string Identity = "conn-1";
};

TEST(EditSource, PublishesOnlyOverAnUnchangedFile) {
  Workspace ws;
  const auto ctx = base::Background();
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = ws.Put("a.txt", bom + "hello\r\n");

  auto src = ReadEditSource(ctx, nullptr, {}, path);
  ASSERT_TRUE(src) << src.error().Message();
  EXPECT_EQ(src->Text, "hello\r\n");
  ASSERT_TRUE(src->Write(ctx, nullptr, path, ws.Target(path), "bye\r\n"));
  EXPECT_EQ(testing::ReadFile(path), bom + "bye\r\n") << "the mark and CRLF stay";

  struct Change {
    std::string Name;
    std::function<void()> Apply;
  };
  for (const auto& change : std::vector<Change>{
           {"another writer appended", [&] { ws.Put("a.txt", bom + "bye\r\nX"); }},
           {"rewritten in place, same size",
            [&] {
              std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bom + "BYE";
            }},
           {"permission bits changed", [&] { ::chmod(path.c_str(), 0600); }},
           {"file removed", [&] { fs::remove(path); }},
       }) {
    SCOPED_TRACE(change.Name);
    ws.Put("a.txt", bom + "bye\r\n");
    ::chmod(path.c_str(), 0644);
    auto before = ReadEditSource(ctx, nullptr, {}, path);
    ASSERT_TRUE(before);
    change.Apply();
    std::string kept = fs::exists(path) ? testing::ReadFile(path) : "";
    auto wrote = before->Write(ctx, nullptr, path, ws.Target(path), "mine");
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(base::Is(wrote.error(), kErrFileChanged));
    EXPECT_EQ(wrote.error().Message(), "file changed after it was read: " + path);
    EXPECT_EQ(fs::exists(path) ? testing::ReadFile(path) : "", kept);
  }

  auto missing = ReadEditSource(ctx, nullptr, {}, ws.Root + "/none.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));
  EditSource fresh;  // what a writer of new files starts from
  ws.Put("none.txt", "raced");
  EXPECT_FALSE(
      fresh.Write(ctx, nullptr, ws.Root + "/none.txt", ws.Target(ws.Root + "/none.txt"), "x"));
  EXPECT_EQ(testing::ReadFile(ws.Root + "/none.txt"), "raced");
}

TEST(EditSource, AppliesTheReadRulesAndRefusesLossyWriteBack) {
  Workspace ws;
  const auto ctx = base::Background();
  std::string secret = ws.Put("forbid/key.txt", "s3cret");
  auto forbidden = ReadEditSource(ctx, nullptr, ReadRules{{ws.Root + "/forbid"}, {}, ""}, secret);
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(base::Is(forbidden.error(), base::kErrNotExist));

  // A UTF-16 file with an unpaired surrogate shows a replacement character;
  // writing it back would change that unit, so the write is refused.
  std::string bytes = "\xFF\xFE" + std::string("a\0\x00\xD8", 4) + std::string("b\0", 2);
  std::string path = ws.Put("u16.txt", bytes);
  auto src = ReadEditSource(ctx, nullptr, {}, path);
  ASSERT_TRUE(src) << src.error().Message();
  EXPECT_FALSE(src->Exact);
  EXPECT_FALSE(src->Write(ctx, nullptr, path, ws.Target(path), "ab"));
  EXPECT_EQ(testing::ReadFile(path), bytes);
  // A GB18030 file never silently turns into UTF-8: text that cannot be
  // stored in its encoding is refused.
  std::string gb = ws.Put("gb.txt", enc::Encode("中文\n", enc::kKindGb18030));
  auto gb_src = ReadEditSource(ctx, nullptr, {}, gb);
  ASSERT_TRUE(gb_src);
  ASSERT_EQ(gb_src->Kind, enc::kKindGb18030);
  EXPECT_FALSE(gb_src->Write(ctx, nullptr, gb, ws.Target(gb), "bad \xFF byte"));
  EXPECT_EQ(testing::ReadFile(gb), enc::Encode("中文\n", enc::kKindGb18030));
}

TEST(EditSource, PrefersTheEditorClientForPlainUtf8Files) {
  Workspace ws;
  const auto ctx = base::Background();
  std::string path = ws.Put("c.txt", "disk");
  FakeOverlay overlay;
  overlay.Files[path] = "buffer";
  auto src = ReadEditSource(ctx, &overlay, {}, path);
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->FromOverlay);
  EXPECT_EQ(src->Text, "buffer");
  ws.Put("c.txt", "disk changed");  // the buffer is what counts
  ASSERT_TRUE(src->Write(ctx, &overlay, path, ws.Target(path), "new"));
  EXPECT_EQ(overlay.Files[path], "new");
  EXPECT_EQ(testing::ReadFile(path), "disk changed");

  std::string wide = ws.Put("w.txt", enc::Encode("disk", enc::kKindUtf16LeBom));
  overlay.Files[wide] = "buffer";
  auto disk = ReadEditSource(ctx, &overlay, {}, wide);
  ASSERT_TRUE(disk);
  EXPECT_FALSE(disk->FromOverlay);
  EXPECT_EQ(disk->Text, "disk");

  overlay.TakesWrites = false;
  auto plain = ReadEditSource(ctx, &overlay, {}, path);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->Write(ctx, &overlay, path, ws.Target(path), "to disk"));
  EXPECT_EQ(testing::ReadFile(path), "to disk");

  auto hooked =
      WithWriteIntentHook(ctx, [](const FileWriteIntent&) -> base::Result<void> { return {}; });
  auto again = ReadEditSource(hooked, &overlay, {}, path);
  ASSERT_TRUE(again);
  auto unknown = again->Write(hooked, &overlay, path, ws.Target(path), "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "write outcome unknown: original overlay did not confirm the write");
}

}  // namespace
}  // namespace quillmar::tool::builtin
