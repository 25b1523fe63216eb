#include "secrets/credential_env.h"

#include <re2/re2.h>

#include <atomic>
#include <shared_mutex>
#include <unordered_set>

#include "base/ascii.h"

extern char** environ;

namespace quillmar::secrets {
namespace {

std::atomic<bool> filterSubprocessEnv{false};
std::atomic<bool> protectSensitiveFiles{false};

struct CredentialRegistry {
  std::shared_mutex mutex;  // guards names
  std::unordered_set<std::string> names;
};

CredentialRegistry& registry() {
  static auto* instance = new CredentialRegistry();
  return *instance;
}

const RE2& sensitiveEnvName() {
  static const auto* re = new RE2(
      "(?i)((^|[_-])(api[_-]?key|access[_-]?key|private[_-]?key|secret|token|password|passwd)"
      "([_-]|$)|[_-]pwd([_-]|$))");
  return *re;
}

std::string credentialEnvKey(std::string_view name) {
  return base::AsciiUpper(base::TrimAsciiSpace(name));
}

bool registeredCredentialEnvKey(std::string_view name) {
  std::string key = credentialEnvKey(name);
  if (key.empty()) return false;
  CredentialRegistry& reg = registry();
  std::shared_lock lock(reg.mutex);
  return reg.names.contains(key);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// Keeps entries with an "=" whose name passes keep(name).
template <class Keep>
std::vector<std::string> filterEntries(std::vector<std::string> entries, const Keep& keep) {
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t eq = entries[i].find('=');
    if (eq == std::string::npos) continue;
    if (!keep(std::string_view(entries[i]).substr(0, eq))) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
  return entries;
}

std::vector<std::string> filterRegisteredCredentialEnv(std::vector<std::string> entries) {
  return filterEntries(std::move(entries),
                       [](std::string_view name) { return !registeredCredentialEnvKey(name); });
}

}  // namespace

void RegisterCredentialEnvKeys(std::span<const std::string> names) {
  CredentialRegistry& reg = registry();
  std::unique_lock lock(reg.mutex);
  for (const std::string& name : names) {
    std::string key = credentialEnvKey(name);
    if (!key.empty()) reg.names.insert(std::move(key));
  }
}

bool EnvKeySensitive(std::string_view name) {
  std::string_view trimmed = base::TrimAsciiSpace(name);
  if (trimmed.empty()) return false;
  return RE2::PartialMatch(trimmed, sensitiveEnvName());
}

std::vector<std::string> FilterEnv(std::vector<std::string> entries) {
  return filterEntries(std::move(entries), [](std::string_view name) {
    return !EnvKeySensitive(name) && !registeredCredentialEnvKey(name);
  });
}

std::vector<std::string> ProcessEnv() {
  if (FilterSubprocessEnv()) return FilterEnv(currentEnvironment());
  return filterRegisteredCredentialEnv(currentEnvironment());
}

void SetFilterSubprocessEnv(bool on) { filterSubprocessEnv.store(on); }
bool FilterSubprocessEnv() { return filterSubprocessEnv.load(); }
void SetProtectSensitiveFiles(bool on) { protectSensitiveFiles.store(on); }
bool ProtectSensitiveFiles() { return protectSensitiveFiles.load(); }

}  // namespace quillmar::secrets
