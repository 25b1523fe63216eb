#include "secrets/credential_env.h"

#include <re2/re2.h>

#include <atomic>
#include <unordered_set>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"

extern char** environ;

namespace quillmar::secrets {
namespace {

std::atomic<bool> filter_subprocess_env{false};
std::atomic<bool> protect_sensitive_files{false};

struct CredentialRegistry {
  base::SharedMutex Mutex;  // guards names
  std::unordered_set<std::string> Names GUARDED_BY(Mutex);
};

CredentialRegistry& Registry() {
  static auto* instance = new CredentialRegistry();
  return *instance;
}

const RE2& SensitiveEnvName() {
  static const auto* re = new RE2(
      "(?i)((^|[_-])(api[_-]?key|access[_-]?key|private[_-]?key|secret|token|password|passwd)"
      "([_-]|$)|[_-]pwd([_-]|$))");
  return *re;
}

std::string CredentialEnvKey(std::string_view name) {
  return base::AsciiUpper(base::TrimAsciiSpace(name));
}

bool RegisteredCredentialEnvKey(std::string_view name) {
  std::string key = CredentialEnvKey(name);
  if (key.empty()) return false;
  CredentialRegistry& reg = Registry();
  base::ReaderMutexLock lock(reg.Mutex);
  return reg.Names.contains(key);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// Keeps entries with an "=" whose name passes keep(name).
template <class Keep>
std::vector<std::string> FilterEntries(std::vector<std::string> entries, const Keep& keep) {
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

std::vector<std::string> FilterRegisteredCredentialEnv(std::vector<std::string> entries) {
  return FilterEntries(std::move(entries),
                       [](std::string_view name) { return !RegisteredCredentialEnvKey(name); });
}

}  // namespace

void RegisterCredentialEnvKeys(std::span<const std::string> names) {
  CredentialRegistry& reg = Registry();
  base::WriterMutexLock lock(reg.Mutex);
  for (const std::string& name : names) {
    std::string key = CredentialEnvKey(name);
    if (!key.empty()) reg.Names.insert(std::move(key));
  }
}

bool EnvKeySensitive(std::string_view name) {
  std::string_view trimmed = base::TrimAsciiSpace(name);
  if (trimmed.empty()) return false;
  return RE2::PartialMatch(trimmed, SensitiveEnvName());
}

std::vector<std::string> FilterEnv(std::vector<std::string> entries) {
  return FilterEntries(std::move(entries), [](std::string_view name) {
    return !EnvKeySensitive(name) && !RegisteredCredentialEnvKey(name);
  });
}

std::vector<std::string> DropRegisteredCredentials(std::vector<std::string> entries) {
  return FilterRegisteredCredentialEnv(std::move(entries));
}

std::vector<std::string> ProcessEnv() {
  if (FilterSubprocessEnv()) return FilterEnv(CurrentEnvironment());
  return FilterRegisteredCredentialEnv(CurrentEnvironment());
}

void SetFilterSubprocessEnv(bool on) { filter_subprocess_env.store(on); }
bool FilterSubprocessEnv() { return filter_subprocess_env.load(); }
void SetProtectSensitiveFiles(bool on) { protect_sensitive_files.store(on); }
bool ProtectSensitiveFiles() { return protect_sensitive_files.load(); }

}  // namespace quillmar::secrets
