#include "tool/builtin/write_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "fileutil/encoding/transcode.h"
#include "testing/temp_dir.h"
#include "tool/builtin/edit_source.h"
#include "tool/call_context.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  std::vector<FileWriteIntent> Intents;
  base::Context Ctx;
  Recorded()
      : Ctx(WithWriteIntentHook(base::Background(),
                                [this](const FileWriteIntent& intent) -> base::Result<void> {
                                  Intents.push_back(intent);
                                  return {};
                                })) {}
};

class Overlay : public FileOverlay {
 public:
  std::optional<std::string> ReadTextFile(const base::Context&, const std::string&) override {
    return Text;
  }
  base::Result<bool> WriteTextFile(const base::Context&, const std::string&,
                                   std::string_view text) override {
    Text = std::string(text);
    return true;
  }
  std::string RecoveryIdentity() override { return Identity; }
  std::optional<std::string> Text;
  std::string Identity = "conn-1";
};

TEST(WriteRecords, DescribeTheWriteBeforeItHappens) {
  testing::TempDir tmp;
  std::string root = *base::EvalSymlinks(tmp.Path().string());
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/link");
  std::string path = root + "/link/a.txt";
  tmp.WriteFile("real/a.txt",
                "\xEF\xBB\xBF"
                "before");
  Recorded rec;
  auto src = ReadEditSource(rec.Ctx, nullptr, {}, path);
  ASSERT_TRUE(src);
  auto target = Confine({root}, path);
  ASSERT_TRUE(target);
  ASSERT_TRUE(src->Write(rec.Ctx, nullptr, path, *target, "after"));
  ASSERT_EQ(rec.Intents.size(), 1u);
  const auto& intent = rec.Intents[0];
  EXPECT_EQ(intent.Path, path);
  EXPECT_EQ(intent.ResolvedPath, root + "/real/a.txt");
  EXPECT_EQ(intent.Route, "disk");
  EXPECT_EQ(intent.Before, ContentDigest("before"));
  EXPECT_EQ(intent.After, ContentDigest("after"));
  EXPECT_EQ(intent.Encoding, "1");
  EXPECT_TRUE(intent.Existed);
  EXPECT_EQ(*detail::HostName(), intent.Host);

  // A hook that fails stops the write before any byte changes.
  auto refusing = WithWriteIntentHook(base::Background(), [](const FileWriteIntent&) {
    return base::Result<void>(base::Fail(base::New("ledger full")));
  });
  auto again = ReadEditSource(refusing, nullptr, {}, path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Write(refusing, nullptr, path, *target, "other"));
  EXPECT_EQ(testing::ReadFile(path),
            "\xEF\xBB\xBF"
            "after");

  // No hook: nothing is recorded, not even a resolution is attempted; the
  // step a record announces never comes.
  std::vector<std::string> steps;
  workspace::detail::SetStepHookForTesting(
      [&steps](std::string_view step) { steps.emplace_back(step); });
  EditSource none;
  const bool recorded =
      RecordWrite(base::Background(), none, "/no/such/volume/x", "t", "disk", nullptr).has_value();
  workspace::detail::SetStepHookForTesting(nullptr);
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(steps.empty()) << steps.front();
}

TEST(VerifyFileWrite, JudgesTheFileAsItIsNow) {
  testing::TempDir tmp;
  std::string root = *base::EvalSymlinks(tmp.Path().string());
  std::string path = root + "/f.txt";
  FileWriteIntent base_intent;
  base_intent.Path = path;
  base_intent.Host = *detail::HostName();
  base_intent.Route = "disk";
  base_intent.ResolvedPath = path;
  base_intent.Before = ContentDigest("old");
  base_intent.After = ContentDigest("new");
  base_intent.Encoding = "0";
  base_intent.Existed = true;

  struct Case {
    std::string Name;
    std::optional<std::string> Disk;  // file bytes, or no file
    std::function<void(FileWriteIntent&)> Edit;
    WriteVerification Want;
  };
  const std::vector<Case> cases = {
      {"landed", "new", nullptr, WriteVerification::kSatisfied},
      {"never happened", "old", nullptr, WriteVerification::kUnchanged},
      {"overtaken", "third", nullptr, WriteVerification::kConflict},
      {"same text saved with a mark", "\xEF\xBB\xBFnew", nullptr, WriteVerification::kConflict},
      {"new file never written", std::nullopt, nullptr, WriteVerification::kUnknown},
      {"other machine", "new", [](FileWriteIntent& i) { i.Host += "-other"; },
       WriteVerification::kUnknown},
      {"relative path", "new", [](FileWriteIntent& i) { i.Path = "f.txt"; },
       WriteVerification::kUnknown},
      {"resolves elsewhere now", "new", [](FileWriteIntent& i) { i.ResolvedPath += ".x"; },
       WriteVerification::kUnknown},
      {"unknown route", "new", [](FileWriteIntent& i) { i.Route = "ftp"; },
       WriteVerification::kUnknown},
      {"write that changed nothing", "old", [](FileWriteIntent& i) { i.After = i.Before; },
       WriteVerification::kSatisfied},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.Disk) tmp.WriteFile("f.txt", *c.Disk);
    FileWriteIntent intent = base_intent;
    if (c.Edit) c.Edit(intent);
    EXPECT_EQ(VerifyFileWrite(base::Background(), nullptr, intent), c.Want) << c.Name;
  }

  Overlay overlay;
  overlay.Text = "new";
  FileWriteIntent via = base_intent;
  via.Route = "overlay";
  via.TransportId = "conn-1";
  EXPECT_EQ(VerifyFileWrite(base::Background(), &overlay, via), WriteVerification::kSatisfied);
  overlay.Identity = "conn-2";  // the client reconnected
  EXPECT_EQ(VerifyFileWrite(base::Background(), &overlay, via), WriteVerification::kUnknown);

  // A tool verifies only what it could write.
  tmp.WriteFile("f.txt", "new");
  EXPECT_EQ(VerifyConfinedWrite(base::Background(), {root}, {}, {}, nullptr, base_intent),
            WriteVerification::kSatisfied);
  EXPECT_EQ(VerifyConfinedWrite(base::Background(), {root + "/sub"}, {}, {}, nullptr, base_intent),
            WriteVerification::kUnknown);
}

TEST(ResolvedWritePath, WalksUpToAnExistingAncestor) {
  testing::TempDir tmp;
  std::string root = *base::EvalSymlinks(tmp.Path().string());
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/link");
  EXPECT_EQ(*ResolvedWritePath(root + "/link/new/file.txt"), root + "/real/new/file.txt");
  EXPECT_EQ(*ResolvedWritePath(root + "/link"), root + "/real");
}

}  // namespace
}  // namespace quillmar::tool::builtin
