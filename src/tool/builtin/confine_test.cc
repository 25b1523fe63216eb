#include "tool/builtin/confine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "secrets/credential_env.h"
#include "testing/temp_dir.h"
#include "tool/builtin/encoded_text.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

std::string RealTemp(const testing::TempDir& tmp) {
  auto real = base::EvalSymlinks(tmp.Path().string());
  return real ? *real : tmp.Path().string();
}

TEST(Within, DecidesContainmentByElements) {
  struct Case {
    std::string Root, Path;
    bool Within;
  };
  for (const auto& c : std::vector<Case>{
           {"/w", "/w", true},
           {"/w", "/w/a/b", true},
           {"/w", "/w/..cache", true},
           {"/w", "/w2/file", false},
           {"/w", "/", false},
           {"/w/a", "/w", false},
           {"/w", "/W/file", false},
       }) {
    EXPECT_EQ(Within(c.Root, c.Path), c.Within) << c.Root << " " << c.Path;
  }
}

TEST(RealWriteRoots, ReportsInsteadOfDropping) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  tmp.WriteFile("file.txt", "x");
  fs::create_directory(base + "/dir");
  fs::create_directory_symlink(base + "/dir", base + "/link");

  auto none = RealWriteRoots({});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Message().find("no writable roots"), std::string::npos);
  EXPECT_FALSE(RealWriteRoots({"  "})) << "blank roots are no roots";
  auto missing = RealWriteRoots({base + "/dir", base + "/gone"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("/gone"), std::string::npos);
  EXPECT_FALSE(RealWriteRoots({base + "/file.txt"}));
  auto linked = RealWriteRoots({base + "/link", base + "/dir"});
  ASSERT_TRUE(linked) << linked.error().Message();
  EXPECT_EQ(*linked, std::vector<std::string>{base + "/dir"});
}

TEST(Confine, NamesThePathAsHandedInAndRefusesWithoutRoots) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  fs::create_directories(base + "/w");
  fs::create_directories(base + "/x");
  fs::create_directory_symlink(base + "/x", base + "/w/sub");
  auto out = Confine({base + "/w"}, base + "/w/sub/new.txt");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(),
            "path \"" + base +
                "/w/sub/new.txt\" is outside the writable roots (writes are confined to " + base +
                "/w); write inside the workspace or a configured allow_write root, or widen "
                "[sandbox] workspace_root / allow_write in quillmar.toml");
  EXPECT_FALSE(Confine({}, base + "/w/a.txt"));
  auto in = Confine({base + "/x", base + "/w"}, base + "/w/a/b.txt");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (WriteTarget{base + "/w", "a/b.txt", base + "/w/a/b.txt"}));
}

class FakeConfigApprover : public ConfigWriteApprover, public ConfigWriteSessionChecker {
 public:
  base::Result<ConfigWriteDecision> ApproveManagedConfigWrite(
      const base::Context&, const ConfigWriteRequest& request) override {
    Asked.push_back(request.Path);
    return Decision;
  }
  bool ManagedConfigWriteSessionAllowed(const base::Context&, const ConfigWriteRequest&) override {
    return SessionAllowed;
  }
  ConfigWriteDecision Decision;
  bool SessionAllowed = false;
  std::vector<std::string> Asked;
};

TEST(ConfineWrite, ManagedConfigOutsideTheRootsNeedsApproval) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  fs::create_directories(base + "/w");
  fs::create_directories(base + "/state/sessions");
  std::string config = tmp.WriteFile("cfg/config.toml", "x");
  std::string in_state = tmp.WriteFile("state/sessions/a.jsonl", "x");
  auto managed = ManagedConfigPaths::New({config, in_state, "  "});
  auto guard = NewSessionDataGuard(base + "/state", {});
  std::vector<std::string> roots{base + "/w"};

  auto cannot_ask = ConfineWrite(base::Background(), roots, managed, guard, config);
  ASSERT_FALSE(cannot_ask);
  EXPECT_NE(cannot_ask.error().Message().find("which this session cannot provide"),
            std::string::npos);

  auto approver = std::make_shared<FakeConfigApprover>();
  auto ctx = WithConfigWriteApprover(base::Background(), approver);
  approver->Decision = {false, "not today"};
  EXPECT_EQ(ConfineWrite(ctx, roots, managed, guard, config).error().Message(), "not today");
  approver->Decision = {false, "  "};
  EXPECT_EQ(ConfineWrite(ctx, roots, managed, guard, config).error().Message(),
            "the user declined this Quillmar config write — do not retry it; ask how they would "
            "like to proceed.");
  approver->Decision = {true, ""};
  auto approved = ConfineWrite(ctx, roots, managed, guard, config);
  ASSERT_TRUE(approved);
  EXPECT_EQ(*approved, (WriteTarget{base + "/cfg", "config.toml", config}));
  EXPECT_EQ(approver->Asked.size(), 3u);

  approver->SessionAllowed = true;
  EXPECT_TRUE(ConfineWrite(ctx, roots, managed, guard, config));
  EXPECT_EQ(approver->Asked.size(), 3u) << "a session-wide allowance asks nobody";

  // Guarded session data is refused before anybody is asked.
  auto guarded = ConfineWrite(ctx, roots, managed, guard, in_state);
  ASSERT_FALSE(guarded);
  EXPECT_NE(guarded.error().Message().find("session/state data"), std::string::npos);
  // A preview never asks and refuses the managed file outside the roots.
  EXPECT_FALSE(ConfinePreview(roots, config, guard));
}

TEST(ConfineRead, KeepsSecretsAndForbiddenRootsOut) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  std::string home = base + "/home";
  std::string qhome = home + "/.quillmar";
  fs::create_directories(qhome);
  fs::create_directories(base + "/forbid");
  fs::create_directories(base + "/w");
  fs::create_directory_symlink(base + "/forbid", base + "/w/peek");
  ReadRules rules{
      {base + "/forbid"}, SessionDataGuard::New({base + "/state", qhome, {}}, {qhome}), home};
  struct Case {
    std::string Path;
    bool Protect;
    ReadVerdict Want;
  };
  const std::vector<Case> cases = {
      {base + "/w/main.cc", false, ReadVerdict::kAllowed},
      {base + "/forbid/x", false, ReadVerdict::kForbidden},
      {base + "/w/peek/x", false, ReadVerdict::kForbidden},
      {qhome + "/.env", false, ReadVerdict::kForbidden},
      {qhome + "/mcp-security.json", false, ReadVerdict::kForbidden},
      {qhome + "/mcp/srv/oauth.json", false, ReadVerdict::kForbidden},
      {qhome + "/config.toml", false, ReadVerdict::kAllowed},
      {home + "/.ssh/id_ed25519", false, ReadVerdict::kNeedsApproval},
      {home + "/.ssh/id_ed25519.pub", false, ReadVerdict::kAllowed},
      {home + "/.ssh/known_hosts", false, ReadVerdict::kAllowed},
      {home + "/.aws/credentials", false, ReadVerdict::kNeedsApproval},
      {home + "/.config/gcloud/application_default_credentials.json", false,
       ReadVerdict::kNeedsApproval},
      {home + "/.kube/config", false, ReadVerdict::kNeedsApproval},
      {base + "/w/.env", false, ReadVerdict::kAllowed},
      {base + "/w/.env", true, ReadVerdict::kForbidden},
      {base + "/w/id_ed25519.PEM", true, ReadVerdict::kForbidden},
      {base + "/w/env", true, ReadVerdict::kAllowed},
      {base + "/w/.env.local", true, ReadVerdict::kAllowed},
      {home + "/.ssh/known_hosts", true, ReadVerdict::kForbidden},
  };
  for (const auto& c : cases) {
    secrets::SetProtectSensitiveFiles(c.Protect);
    EXPECT_EQ(ConfineRead(rules, c.Path), c.Want) << c.Path << " protect=" << c.Protect;
  }
  secrets::SetProtectSensitiveFiles(false);
}

class FakeSecretApprover : public SecretReadApprover {
 public:
  explicit FakeSecretApprover(bool answer) : answer_(answer) {}
  base::Result<bool> ApproveSecretRead(const base::Context&, const std::string& path) override {
    Asked.push_back(path);
    return answer_;
  }
  std::vector<std::string> Asked;

 private:
  bool answer_;
};

TEST(CheckRead, ForbiddenLooksMissingAndSecretsNeedApproval) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  std::string home = base + "/home";
  ReadRules rules{{base + "/forbid"}, {}, home};
  auto forbidden = CheckRead(base::Background(), rules, base + "/forbid/a.txt");
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(base::Is(forbidden.error(), base::kErrNotExist));

  std::string key = home + "/.ssh/id_rsa";
  auto no_approver = CheckRead(base::Background(), rules, key);
  ASSERT_FALSE(no_approver);
  EXPECT_NE(no_approver.error().Message().find("needs the user's approval"), std::string::npos);
  auto no = std::make_shared<FakeSecretApprover>(false);
  EXPECT_FALSE(CheckRead(WithSecretReadApprover(base::Background(), no), rules, key));
  auto yes = std::make_shared<FakeSecretApprover>(true);
  EXPECT_TRUE(CheckRead(WithSecretReadApprover(base::Background(), yes), rules, key));
  EXPECT_EQ(yes->Asked, std::vector<std::string>{key});
  EXPECT_TRUE(CheckRead(base::Background(), rules, base + "/w/a.txt"));
}

TEST(CheckRead, TheCheckedPathCannotBeRedirectedAfterwards) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  tmp.WriteFile("w/real/a.txt", "fine");
  tmp.WriteFile("forbid/a.txt", "secret");
  fs::create_directory_symlink(base + "/w/real", base + "/w/link");
  ReadRules rules{{base + "/forbid"}, {}, ""};
  auto real = CheckRead(base::Background(), rules, base + "/w/link/a.txt");
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, base + "/w/real/a.txt");
  EXPECT_EQ(ReadResolvedFileBytes(*real)->Data, "fine");
  // The checked folder is swapped for a link into the forbidden root.
  fs::remove_all(base + "/w/real");
  fs::create_directory_symlink(base + "/forbid", base + "/w/real");
  EXPECT_FALSE(ReadResolvedFileBytes(*real));
  EXPECT_EQ(ConfineRead(rules, base + "/w/link/a.txt"), ReadVerdict::kForbidden);
}

}  // namespace
}  // namespace quillmar::tool::builtin
