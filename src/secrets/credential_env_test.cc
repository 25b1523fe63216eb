#include "secrets/credential_env.h"

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmar::secrets {
namespace {

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(EnvKeySensitiveTest, RecognisesCredentialNamesOnly) {
  struct Case {
    const char* Name;
    bool Sensitive;
  } cases[] = {
      {"GITHUB_TOKEN", true},       {"DB_PASSWORD", true},   {"MY_API_KEY", true},
      {"AWS_SECRET_ACCESS_KEY", true}, {"DB_PWD", true},     {"openai-apikey", true},
      {"PRIVATE_KEY", true},        {"  token  ", true},     {"TOKENIZER_PATH", false},
      {"PWD", false},               {"PATH", false},         {"", false},
      {"   ", false},               {"SECRETARY", false},    {"HOME", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnvKeySensitive(c.Name), c.Sensitive) << c.Name;
  }
}

TEST(FilterEnvTest, DropsSensitiveRegisteredAndMalformedEntriesInOrder) {
  std::vector<std::string> names = {" quillmar_test_vendor_key "};
  RegisterCredentialEnvKeys(names);
  std::vector<std::string> got = FilterEnv({
      "PATH=/usr/bin",
      "GITHUB_TOKEN=ghp_x",
      "QUILLMAR_TEST_VENDOR_KEY=abc",
      "=C:=C:\\work",  // per-drive entries of a Windows environment have no name
      "NOEQUALS",
      "TOKENIZER_PATH=/t",
      "PWD=/home",
  });
  EXPECT_EQ(got, (std::vector<std::string>{"PATH=/usr/bin", "=C:=C:\\work", "TOKENIZER_PATH=/t",
                                           "PWD=/home"}));
}

TEST(ProcessEnvTest, RemovesRegisteredNamesAlwaysAndSensitiveNamesOnlyWhenFiltering) {
  std::vector<std::string> names = {"Quillmar_Test_Provider_Key"};
  RegisterCredentialEnvKeys(names);
  setenv("QUILLMAR_TEST_PROVIDER_KEY", "registered", 1);
  setenv("quillmar_test_provider_key", "lower-case spelling", 1);
  setenv("QUILLMAR_TEST_DB_PASSWORD", "looks sensitive", 1);
  setenv("QUILLMAR_TEST_PLAIN", "plain", 1);

  SetFilterSubprocessEnv(false);
  std::vector<std::string> unfiltered = ProcessEnv();
  EXPECT_FALSE(Contains(unfiltered, "QUILLMAR_TEST_PROVIDER_KEY=registered"));
  EXPECT_FALSE(Contains(unfiltered, "quillmar_test_provider_key=lower-case spelling"));
  EXPECT_TRUE(Contains(unfiltered, "QUILLMAR_TEST_DB_PASSWORD=looks sensitive"));
  EXPECT_TRUE(Contains(unfiltered, "QUILLMAR_TEST_PLAIN=plain"));

  SetFilterSubprocessEnv(true);
  std::vector<std::string> filtered = ProcessEnv();
  SetFilterSubprocessEnv(false);
  EXPECT_FALSE(Contains(filtered, "QUILLMAR_TEST_PROVIDER_KEY=registered"));
  EXPECT_FALSE(Contains(filtered, "QUILLMAR_TEST_DB_PASSWORD=looks sensitive"));
  EXPECT_TRUE(Contains(filtered, "QUILLMAR_TEST_PLAIN=plain"));

  for (const char* name : {"QUILLMAR_TEST_PROVIDER_KEY", "quillmar_test_provider_key",
                           "QUILLMAR_TEST_DB_PASSWORD", "QUILLMAR_TEST_PLAIN"}) {
    unsetenv(name);
  }
}

TEST(SwitchesTest, StoreAndReadBack) {
  EXPECT_FALSE(ProtectSensitiveFiles());
  SetProtectSensitiveFiles(true);
  EXPECT_TRUE(ProtectSensitiveFiles());
  SetProtectSensitiveFiles(false);
  EXPECT_FALSE(ProtectSensitiveFiles());
}

}  // namespace
}  // namespace quillmar::secrets
