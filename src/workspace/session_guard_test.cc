#include "workspace/session_guard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace quillmar::workspace {
namespace {

namespace fs = std::filesystem;

// kOther: a refusal of none of the known kinds, which no row expects, so
// that refusing a path the guard should pass always shows.
enum class Want { kPass, kSecurity, kData, kBoundary, kOther };

Want Classify(const base::Result<void>& r) {
  if (r) return Want::kPass;
  const std::string m = r.error().Message();
  if (m.find("security boundary file") != std::string::npos) return Want::kSecurity;
  if (m.find("session/state data") != std::string::npos) return Want::kData;
  if (m.find("decides which code runs") != std::string::npos) return Want::kBoundary;
  return Want::kOther;
}

struct GuardFixture {
  testing::TempDir Tmp;
  std::string Base, State, Home, Project;
  GuardFixture() {
    auto real = base::EvalSymlinks(Tmp.Path().string());
    Base = real ? *real : Tmp.Path().string();
    State = Base + "/state";
    Home = Base + "/qhome";
    Project = Base + "/ws";
    for (const auto& d : {State + "/sessions", State + "/projects/p/sessions", Home, Project}) {
      fs::create_directories(d);
    }
  }
  SessionDataGuard Guard(const std::vector<std::string>& extra) const {
    return SessionDataGuard::New({State, Home, {Project}}, extra);
  }
};

TEST(SessionDataGuard, RefusesWritesIntoStateSecretsAndCode) {
  GuardFixture fx;
  struct Case {
    std::string Path;
    std::vector<std::string> Extra;
    Want Want;
  };
  const std::string& s = fx.State;
  const std::vector<Case> cases = {
      {s + "/settings.json", {}, Want::kSecurity},
      {s + "/settings.json", {s}, Want::kSecurity},
      {s + "/settings.json", {s + "/settings.json"}, Want::kPass},
      {s + "/sessions/a.jsonl", {}, Want::kData},
      {s + "/sessions/a.jsonl", {s + "/sessions"}, Want::kPass},
      {s + "/sessions/a.jsonl", {s}, Want::kData},
      {s + "/sessions/a.jsonl", {fx.Base}, Want::kData},
      {s + "/desktop-tabs.json", {}, Want::kData},
      {s + "/crash-pending.json", {}, Want::kData},
      {s + "/metrics-pending.json", {}, Want::kData},
      {s + "/projects/p/sessions/x.jsonl", {}, Want::kData},
      {s + "/projects/p/notes.md", {}, Want::kPass},
      {s + "/other.json", {}, Want::kPass},
      {s + "/sub/settings.json", {}, Want::kPass},
      // The program's home: credentials, launch grants, plugins and their state.
      {fx.Home + "/.env", {}, Want::kBoundary},
      {fx.Home + "/mcp-security.json", {}, Want::kBoundary},
      {fx.Home + "/mcp-activation.json", {}, Want::kBoundary},
      {fx.Home + "/plugin-packages.json", {}, Want::kBoundary},
      {fx.Home + "/plugins/p/quillmar-plugin.json", {}, Want::kBoundary},
      {fx.Home + "/mcp/server/oauth.json", {}, Want::kBoundary},
      {fx.Home + "/.env", {fx.Home}, Want::kBoundary},
      {fx.Home + "/.env", {fx.Home + "/.env"}, Want::kPass},
      {fx.Home + "/notes.md", {}, Want::kPass},
      // The project's configuration and hooks.
      {fx.Project + "/quillmar.toml", {}, Want::kBoundary},
      {fx.Project + "/.mcp.json", {}, Want::kBoundary},
      {fx.Project + "/.quillmar/settings.json", {}, Want::kBoundary},
      {fx.Project + "/src/quillmar.toml", {}, Want::kPass},
      {fx.Project + "/main.cc", {}, Want::kPass},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(fx.Guard(c.Extra).Check(c.Path)), c.Want) << c.Path;
  }
}

TEST(SessionDataGuard, FollowsLinksIntoTheStateAndNamesThePathAsGiven) {
  GuardFixture fx;
  fs::create_directory_symlink(fx.State + "/sessions", fx.Project + "/s");
  auto refused = fx.Guard({}).Check(fx.Project + "/s/a.jsonl");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "path \"" + fx.Project + "/s/a.jsonl\" is inside Quillmar's own session/state data (" +
                fx.State +
                "); the app is the only writer of these files, and edits from a chat race its "
                "saves — that surfaces as repeated save-conflict copies. Do not modify session "
                "or runtime-state files directly; report the underlying problem instead. If raw "
                "access is truly intended, add the directory to [sandbox] allow_write in "
                "quillmar.toml");
}

TEST(SessionDataGuard, OffGuardAcceptsAllAndNeverWarns) {
  auto off = NewSessionDataGuard("  ", {});
  EXPECT_TRUE(off.Off());
  EXPECT_TRUE(off.Check("/anything/settings.json"));
  EXPECT_EQ(off.CommandHint("/", "cat ~/.quillmar/sessions/a.jsonl"), "");
}

TEST(SessionDataGuard, WarnsAboutCommandsThatTouchSessionData) {
  GuardFixture fx;
  auto guard = fx.Guard({});
  struct Case {
    std::string WorkDir, Command;
    bool Warns;
  };
  for (const auto& c : std::vector<Case>{
           {fx.Project, "cat " + fx.State + "/sessions/a.jsonl", true},
           {fx.Project, "cat " + fx.State + "/SESSIONS/a.jsonl", true},
           {fx.Project, "cat " + fx.State + "/settings.json", false},
           {fx.Project, "ls", false},
           {fx.State, "rm sessions/a.jsonl", true},
           {fx.State + "/sessions", "ls", true},
           {fx.State, "ls", false},
       }) {
    EXPECT_EQ(!guard.CommandHint(c.WorkDir, c.Command).empty(), c.Warns)
        << c.WorkDir << " $ " << c.Command;
  }
  auto lifted = fx.Guard({fx.State + "/sessions"});
  EXPECT_EQ(lifted.CommandHint(fx.Project, "cat " + fx.State + "/sessions/a.jsonl"), "");
}

}  // namespace
}  // namespace quillmar::workspace
