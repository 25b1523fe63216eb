#include "scopedgrant/grant_store.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/text.h"
#include "filelock/file_lock.h"
#include "fileutil/atomic_write.h"

namespace quillmar::scopedgrant {

namespace {

using base::Fail;
using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;
using base::Result;

// The longest wait for the other writers of the file. Each holds the lock
// for one read-change-replace (two flushes), but on a busy disk a queue of
// them can take seconds; only a writer stuck for good should fail others.
constexpr std::chrono::seconds kLockWait{30};

// The file as stored.
struct GrantFile {
  std::int64_t Version = 1;
  std::vector<Grant> Grants;
};

constexpr auto kKeyJson = JsonFields<Key>(
    "Key", JsonOmitEmpty("session_id", &Key::SessionId), JsonMember("target_id", &Key::TargetId),
    JsonMember("workspace_root", &Key::WorkspaceRoot), JsonMember("scope", &Key::Scope),
    JsonMember("permission_rule", &Key::PermissionRule));

constexpr auto kGrantJson =
    JsonFields<Grant>("Grant", JsonMember("key", &Grant::Key, kKeyJson),
                      JsonMember("created_at", &Grant::CreatedAt),
                      JsonMember("expires_at", &Grant::ExpiresAt));

constexpr auto kFileJson =
    JsonFields<GrantFile>("grantFile", JsonMember("version", &GrantFile::Version),
                          JsonMember("grants", &GrantFile::Grants, kGrantJson));

bool Expired(const Grant& grant, base::WallTime now) {
  return grant.ExpiresAt != base::kZeroTime && grant.ExpiresAt <= now;
}

Result<GrantFile> Load(const std::string& path) {
  Result<std::optional<std::string>> data = base::ReadFileIfExists(path);
  if (!data) return Fail(data.error());
  if (!*data || base::TrimSpace(**data).empty()) return GrantFile{};
  Result<GrantFile> file = base::ParseJsonRecord(**data, kFileJson);
  // The decoder's error as it is, like a read error.
  if (!file) return Fail(file.error());
  if (file->Version == 0) file->Version = 1;
  return file;
}

// Private state: the folder is made 0700, the file 0600; both the new file
// and any folder made for it are flushed before a change counts as done.
Result<void> Save(fileutil::FileOps& ops, const std::string& path, GrantFile file) {
  if (file.Version == 0) file.Version = 1;
  base::JsonWriter w(base::JsonOptions{.Indent = "  "});
  base::WriteJsonFields(w, file, kFileJson);
  Result<std::string> text = w.Finish();
  if (!text) return Fail(text.error());
  *text += '\n';
  return fileutil::AtomicWriteFileStrict(ops, path, *text, 0600, ".scoped-grants-");
}

}  // namespace

Result<void> ValidateKey(const Key& key) {
  if (base::TrimSpace(key.TargetId).empty()) return base::Failf("target_id is required");
  if (base::TrimSpace(key.WorkspaceRoot).empty()) return base::Failf("workspace_root is required");
  if (key.Scope.empty()) return base::Failf("scope is required");
  if (base::TrimSpace(key.PermissionRule).empty()) {
    return base::Failf("permission_rule is required");
  }
  return {};
}

Result<void> ValidateGrant(const Grant& grant) {
  if (Result<void> valid = ValidateKey(grant.Key); !valid) return valid;
  if (grant.Key.Scope == target::kScopeSystem && grant.ExpiresAt == base::kZeroTime) {
    return base::Failf("system grants must have an expiration");
  }
  return {};
}

Store::Store(std::string path, const base::Clock& clock, fileutil::FileOps& ops)
    : path_(std::move(path)), clock_(clock), ops_(ops) {}

namespace {

// Runs change on the loaded file while holding the file's lock; change
// returns whether the file must be written back. With look_first, change
// first runs on the file read without the lock, and when it would change
// nothing the call ends there: no lock, no folder made, nothing written.
template <class Change>
Result<void> Update(const base::Context& ctx, fileutil::FileOps& ops, const std::string& path,
                    bool look_first, const Change& change) {
  if (look_first) {
    Result<GrantFile> unlocked = Load(path);
    if (!unlocked) return Fail(unlocked.error());
    if (!change(*unlocked)) return {};
  }
  if (Result<void> made = fileutil::MkdirAll(ops, base::DirName(path), 0700, /*durable=*/true);
      !made) {
    return made;
  }
  auto [lock_ctx, cancel] = base::WithTimeout(ctx, kLockWait);
  Result<filelock::Lock> lock = filelock::Acquire(lock_ctx, path + ".lock");
  cancel();
  if (!lock) return Fail(base::Wrapf(lock.error(), "lock {}", path));
  Result<GrantFile> file = Load(path);
  if (!file) return Fail(file.error());
  if (!change(*file)) return {};
  return Save(ops, path, *std::move(file));
}

}  // namespace

Result<void> Store::Put(const base::Context& ctx, Grant grant) {
  if (Result<void> valid = ValidateGrant(grant); !valid) return valid;
  if (grant.CreatedAt == base::kZeroTime) grant.CreatedAt = clock_.Now();
  return Update(ctx, ops_, path_, /*look_first=*/false, [&](GrantFile& file) {
    auto same = std::ranges::find_if(file.Grants,
                                     [&](const Grant& stored) { return stored.Key == grant.Key; });
    if (same != file.Grants.end()) {
      *same = grant;
    } else {
      file.Grants.push_back(grant);
    }
    return true;
  });
}

Result<std::optional<Grant>> Store::Match(const Key& key) const {
  if (Result<void> valid = ValidateKey(key); !valid) return Fail(valid.error());
  Result<GrantFile> file = Load(path_);
  if (!file) return Fail(file.error());
  const base::WallTime now = clock_.Now();
  for (const Grant& grant : file->Grants) {
    if (grant.Key == key && !Expired(grant, now)) return std::optional<Grant>(grant);
  }
  return std::optional<Grant>();
}

Result<bool> Store::Delete(const base::Context& ctx, const Key& key) {
  if (Result<void> valid = ValidateKey(key); !valid) return Fail(valid.error());
  bool deleted = false;
  Result<void> updated = Update(ctx, ops_, path_, /*look_first=*/true, [&](GrantFile& file) {
    deleted =
        std::erase_if(file.Grants, [&](const Grant& stored) { return stored.Key == key; }) > 0;
    return deleted;
  });
  if (!updated) return Fail(updated.error());
  return deleted;
}

Result<int> Store::CleanupExpired(const base::Context& ctx) {
  int removed = 0;
  Result<void> updated = Update(ctx, ops_, path_, /*look_first=*/true, [&](GrantFile& file) {
    const base::WallTime now = clock_.Now();
    removed = static_cast<int>(
        std::erase_if(file.Grants, [&](const Grant& stored) { return Expired(stored, now); }));
    return removed > 0;
  });
  if (!updated) return Fail(updated.error());
  return removed;
}

}  // namespace quillmar::scopedgrant
