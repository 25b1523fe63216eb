#include "scopedgrant/grant_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/time_format.h"
#include "fileutil/file_ops.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::scopedgrant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// This test binary doubles as a second writer: started with kHelperEnv set
// to "<file> <prefix> <count>", it puts count grants whose rules start with
// prefix and exits 0 when all were stored.
constexpr const char* kHelperEnv = "QUILLMAR_SCOPEDGRANT_TEST_HELPER";

Key WorkspaceKey(std::string rule) {
  return Key{.SessionId = "s1",
             .TargetId = "dev-1",
             .WorkspaceRoot = "/srv/work",
             .Scope = "workspace",
             .PermissionRule = std::move(rule)};
}

class HelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* spec = std::getenv(kHelperEnv);
    if (spec == nullptr) return;
    std::string file, prefix;
    int count = 0;
    std::istringstream words(spec);
    words >> file >> prefix >> count;
    Store store(file);
    for (int i = 0; i < count; ++i) {
      if (!store.Put(base::Background(), Grant{.Key = WorkspaceKey(prefix + std::to_string(i))})) {
        _exit(2);
      }
    }
    _exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const kHelperEnvironment =
    ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

pid_t StartWriter(const std::string& file, const std::string& prefix, int count) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kHelperEnv) + "=" + file + " " + prefix + " " +
                     std::to_string(count));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char name[] = "scoped-grant-writer";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

class GrantStoreTest : public ::testing::Test {
 protected:
  std::string File() const { return tmp_.Join("state/sessions/remote-scoped-grants.json"); }
  std::string Read() const { return testing::ReadFile(File()); }

  testing::TempDir tmp_;
  base::FakeClock clock_{base::ParseRfc3339("2026-05-01T12:00:00Z")->Time};
  Store store_{File(), clock_};
  base::Context ctx_;
};

TEST_F(GrantStoreTest, AbsentFileHasNoGrantsAndTheFirstPutCreatesIt) {
  auto none = store_.Match(WorkspaceKey("Bash(make:*)"));
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  auto removed = store_.CleanupExpired(ctx_);
  ASSERT_TRUE(removed.has_value()) << removed.error().Message();
  EXPECT_EQ(*removed, 0);
  auto deleted = store_.Delete(ctx_, WorkspaceKey("Bash(make:*)"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_FALSE(*deleted);
  EXPECT_FALSE(fs::exists(tmp_.Path() / "state")) << "a read-only pass made the folder";

  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("Bash(make:*)")}).has_value());
  EXPECT_EQ(Read(), R"json({
  "version": 1,
  "grants": [
    {
      "key": {
        "session_id": "s1",
        "target_id": "dev-1",
        "workspace_root": "/srv/work",
        "scope": "workspace",
        "permission_rule": "Bash(make:*)"
      },
      "created_at": "2026-05-01T12:00:00Z",
      "expires_at": "0001-01-01T00:00:00Z"
    }
  ]
}
)json");
  struct stat st = {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(tmp_.Join("state/sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The new file is written beside the store under a name of its own and
// renamed over it.
TEST_F(GrantStoreTest, SavesThroughAScopedGrantsTemporaryFile) {
  struct RenameSpy : fileutil::ForwardingFileOps {
    int Rename(const std::string& from, const std::string& to) override {
      Moves.push_back(fs::path(from).filename().string() + " -> " + to);
      return ForwardingFileOps::Rename(from, to);
    }
    std::vector<std::string> Moves;
  };
  RenameSpy spy;
  Store store(File(), clock_, spy);
  ASSERT_TRUE(store.Put(ctx_, Grant{.Key = WorkspaceKey("Bash(make:*)")}));
  ASSERT_EQ(spy.Moves.size(), 1u);
  EXPECT_THAT(spy.Moves[0], ::testing::MatchesRegex("\\.scoped-grants-[0-9]+\\.tmp -> .*"));
  EXPECT_THAT(spy.Moves[0], ::testing::EndsWith(" -> " + File()));
}

TEST_F(GrantStoreTest, ValidationComesBeforeTheFileIsRead) {
  tmp_.WriteFile("state/sessions/remote-scoped-grants.json", "{ not json");
  struct Case {
    const char* Name;
    Key Key;
    const char* Want;
  };
  Key base_key = WorkspaceKey("Bash(make:*)");
  auto with = [&](auto edit) {
    Key k = base_key;
    edit(k);
    return k;
  };
  const Case cases[] = {
      {"target", with([](Key& k) { k.TargetId = " "; }), "target_id is required"},
      {"target before workspace", Key{}, "target_id is required"},
      {"workspace", with([](Key& k) { k.WorkspaceRoot = "\t"; }), "workspace_root is required"},
      {"scope", with([](Key& k) { k.Scope = ""; }), "scope is required"},
      {"rule", with([](Key& k) { k.PermissionRule = "  "; }), "permission_rule is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::ErrorOf(store_.Match(c.Key)).Message(), c.Want) << c.Name;
    EXPECT_EQ(testing::ErrorOf(store_.Delete(ctx_, c.Key)).Message(), c.Want) << c.Name;
    EXPECT_EQ(testing::ErrorOf(store_.Put(ctx_, Grant{.Key = c.Key})).Message(), c.Want) << c.Name;
  }
  // With a valid key the damaged file is reported, not taken for empty, with
  // the decoder's own error.
  EXPECT_EQ(testing::ErrorOf(store_.Match(base_key)).Message(),
            testing::ErrorOf(base::ParseJson("{ not json")).Message());
  EXPECT_TRUE(testing::ErrorOf(store_.Put(ctx_, Grant{.Key = base_key})));
  EXPECT_EQ(Read(), "{ not json");
}

TEST_F(GrantStoreTest, SystemGrantsMustExpireWorkspaceGrantsNeedNot) {
  Key system = WorkspaceKey("Bash(sudo reboot)");
  system.Scope = "system";
  EXPECT_EQ(testing::ErrorOf(store_.Put(ctx_, Grant{.Key = system})).Message(),
            "system grants must have an expiration");
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = system, .ExpiresAt = clock_.Now() + 30min}));
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("Bash(make:*)")}));

  clock_.Advance(24h * 365 * 10);
  auto removed = store_.CleanupExpired(ctx_);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 1);
  auto found = store_.Match(WorkspaceKey("Bash(make:*)"));
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->has_value());
}

TEST_F(GrantStoreTest, AGrantExpiresAtItsExpiryInstant) {
  Key key = WorkspaceKey("Bash(make:*)");
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = key, .ExpiresAt = clock_.Now() + 30min}));
  clock_.Advance(30min - 1ns);
  EXPECT_TRUE(store_.Match(key)->has_value());
  clock_.Advance(1ns);
  EXPECT_FALSE(store_.Match(key)->has_value());
  EXPECT_THAT(Read(), HasSubstr("Bash(make:*)")) << "Match removed an expired grant";
  EXPECT_EQ(*store_.CleanupExpired(ctx_), 1);
  EXPECT_THAT(Read(), Not(HasSubstr("Bash(make:*)")));
}

TEST_F(GrantStoreTest, PutReplacesTheTimesOfAnEqualKeyInPlace) {
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("first")}));
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("second")}));
  const base::WallTime created = clock_.Now() - 1h;
  const base::WallTime expires = clock_.Now() + 1h;
  ASSERT_TRUE(store_.Put(
      ctx_, Grant{.Key = WorkspaceKey("first"), .CreatedAt = created, .ExpiresAt = expires}));
  std::string text = Read();
  EXPECT_LT(text.find("\"first\""), text.find("\"second\"")) << text;
  EXPECT_EQ(text.find("\"first\""), text.rfind("\"first\"")) << text;
  auto found = store_.Match(WorkspaceKey("first"));
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->CreatedAt, created);
  EXPECT_EQ((*found)->ExpiresAt, expires);
}

TEST_F(GrantStoreTest, KeysCompareByteForByte) {
  Key stored = WorkspaceKey("Bash(make:*)");
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = stored}));
  struct Case {
    const char* Name;
    void (*Edit)(Key&);
  };
  const Case cases[] = {
      {"rule in other case", [](Key& k) { k.PermissionRule = "bash(make:*)"; }},
      {"rule with a space", [](Key& k) { k.PermissionRule = "Bash(make:*) "; }},
      {"target with a space", [](Key& k) { k.TargetId = " dev-1"; }},
      {"workspace with a trailing slash", [](Key& k) { k.WorkspaceRoot = "/srv/work/"; }},
      {"no session", [](Key& k) { k.SessionId = ""; }},
      {"other scope", [](Key& k) { k.Scope = "system"; }},
  };
  for (const Case& c : cases) {
    Key key = stored;
    c.Edit(key);
    auto found = store_.Match(key);
    ASSERT_TRUE(found.has_value()) << c.Name;
    EXPECT_FALSE(found->has_value()) << c.Name;
  }
  EXPECT_TRUE(store_.Match(stored)->has_value());
}

TEST_F(GrantStoreTest, DeleteRemovesEveryEqualGrantAndOnlyThen) {
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("keep")}));
  ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("drop")}));
  struct stat before = {};
  ASSERT_EQ(::stat(File().c_str(), &before), 0);
  auto deleted = store_.Delete(ctx_, WorkspaceKey("absent"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_FALSE(*deleted);
  struct stat after = {};
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "deleting nothing rewrote the file";

  deleted = store_.Delete(ctx_, WorkspaceKey("drop"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(store_.Match(WorkspaceKey("drop"))->has_value());
  EXPECT_TRUE(store_.Match(WorkspaceKey("keep"))->has_value());
}

TEST_F(GrantStoreTest, TheFileKeepsItsVersion) {
  const struct {
    const char* Text;
    const char* Want;
  } cases[] = {
      {R"({"version": 3, "grants": []})", "\"version\": 3,"},
      {R"({"grants": null})", "\"version\": 1,"},
      {R"({"version": 0})", "\"version\": 1,"},
      {" \n\t", "\"version\": 1,"},
  };
  for (const auto& c : cases) {
    tmp_.WriteFile("state/sessions/remote-scoped-grants.json", c.Text);
    ASSERT_TRUE(store_.Put(ctx_, Grant{.Key = WorkspaceKey("x")})) << c.Text;
    EXPECT_THAT(Read(), HasSubstr(c.Want)) << c.Text;
  }
}

TEST_F(GrantStoreTest, ConcurrentWritersInOtherProcessesAndStoresLoseNoGrant) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kEach = 10;
  std::vector<pid_t> writers;
  for (int p = 0; p < kProcesses; ++p) {
    writers.push_back(StartWriter(File(), "proc" + std::to_string(p) + "-", kEach));
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Store own(File());
      for (int i = 0; i < kEach; ++i) {
        Grant grant{.Key = WorkspaceKey("thread" + std::to_string(t) + "-" + std::to_string(i))};
        if (!own.Put(base::Background(), grant)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  std::vector<std::string> missing;
  auto check = [&](const std::string& rule) {
    auto found = store_.Match(WorkspaceKey(rule));
    if (!found || !found->has_value()) missing.push_back(rule);
  };
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kEach; ++i) check("proc" + std::to_string(p) + "-" + std::to_string(i));
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) check("thread" + std::to_string(t) + "-" + std::to_string(i));
  }
  EXPECT_THAT(missing, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillmar::scopedgrant
