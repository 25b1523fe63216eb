#include "workspace/read_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/ascii.h"
#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "secrets/credential_env.h"
#include "workspace/real_path.h"

namespace quillmar::workspace {
namespace {

const base::ContextKey<std::shared_ptr<SecretReadApprover>> kSecretReadApproverKey;

std::string HomeOr(std::string_view home) {
  if (!home.empty()) return base::CleanPath(home);
  const char* env = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): set before threads start
  return env != nullptr && *env != '\0' ? base::CleanPath(env) : std::string();
}

// Folders and files below the home that hold private keys or tokens.
struct SecretPlace {
  std::string_view Rel;
  bool Folder;
};
constexpr std::array<SecretPlace, 16> kSecretPlaces = {{
    {".aws/credentials", false},
    {".aws/sso/cache", true},
    {".aws/cli/cache", true},
    {".config/gcloud", true},
    {".azure", true},
    {".kube/config", false},
    {".docker/config.json", false},
    {".config/gh/hosts.yml", false},
    {".gnupg", true},
    {".netrc", false},
    {".git-credentials", false},
    {".config/git/credentials", false},
    {".pgpass", false},
    {".npmrc", false},
    {".pypirc", false},
    {".password-store", true},
}};

// Files in ~/.ssh that hold nothing secret.
constexpr std::array<std::string_view, 5> kSshPublic = {
    "known_hosts", "known_hosts.old", "authorized_keys", "authorized_keys2", "config"};

}  // namespace

bool SensitiveReadPath(std::string_view path, std::string_view home) {
  std::string clean = base::CleanPath(path);
  std::string name = base::AsciiLower(base::BaseName(clean));
  if (name == ".env" || name == ".netrc" || name == ".git-credentials") return true;
  for (std::string_view ext : {".pem", ".key", ".p12", ".pfx"}) {
    if (name.ends_with(ext)) return true;
  }
  std::string h = HomeOr(home);
  return !h.empty() && Within(base::JoinPath({h, ".ssh"}), clean);
}

bool WellKnownSecretPath(std::string_view real_path, std::string_view home) {
  std::string h = HomeOr(home);
  if (h.empty() || !Within(h, real_path)) return false;
  std::string ssh = base::JoinPath({h, ".ssh"});
  if (Within(ssh, real_path) && real_path != ssh) {
    std::string name = base::BaseName(real_path);
    bool plain = name.ends_with(".pub") ||
                 std::find(kSshPublic.begin(), kSshPublic.end(), name) != kSshPublic.end();
    return !plain;
  }
  for (const auto& place : kSecretPlaces) {
    std::string p = base::JoinPath({h, place.Rel});
    if (place.Folder ? Within(p, real_path) : real_path == p) return true;
  }
  return false;
}

ReadVerdict ConfineRealRead(const ReadRules& rules, const std::string& real_path) {
  const std::string* real = &real_path;
  if (rules.Guard.SecretFile(*real)) return ReadVerdict::kForbidden;
  if (secrets::ProtectSensitiveFiles() && SensitiveReadPath(*real, rules.Home)) {
    return ReadVerdict::kForbidden;
  }
  for (const auto& root : rules.ForbidRoots) {
    if (Within(root, *real)) return ReadVerdict::kForbidden;
  }
  if (WellKnownSecretPath(*real, rules.Home)) return ReadVerdict::kNeedsApproval;
  return ReadVerdict::kAllowed;
}

namespace {

ReadVerdict JudgeRead(const ReadRules& rules, std::string_view path, std::string& real_out) {
  auto real = RealPath(path);
  if (!real) {
    real_out = std::string(path);
    return ReadVerdict::kAllowed;
  }
  real_out = *real;
  return ConfineRealRead(rules, real_out);
}

}  // namespace

ReadVerdict ConfineRead(const ReadRules& rules, std::string_view path) {
  std::string real;
  return JudgeRead(rules, path, real);
}

base::Context WithSecretReadApprover(const base::Context& ctx,
                                     std::shared_ptr<SecretReadApprover> approver) {
  return base::WithValue(ctx, kSecretReadApproverKey, std::move(approver));
}

namespace {

// The approval step of a read the rules judged on real.
base::Result<void> ApproveRead(const base::Context& ctx, ReadVerdict verdict,
                               std::string_view path) {
  switch (verdict) {
    case ReadVerdict::kAllowed:
      return {};
    case ReadVerdict::kForbidden:
      return base::Fail(base::OsErrorFrom("open", std::string(path), ENOENT));
    case ReadVerdict::kNeedsApproval:
      break;
  }
  const auto* approver = ctx.Value(kSecretReadApproverKey);
  if (approver == nullptr || *approver == nullptr) {
    return base::Fail(base::Errorf(
        "reading {} needs the user's approval: it is a well-known secret file (private keys, "
        "cloud or registry credentials), and this session cannot ask",
        std::string(path)));
  }
  auto approved = (*approver)->ApproveSecretRead(ctx, std::string(path));
  if (!approved) return base::Fail(approved.error());
  if (!*approved) {
    return base::Fail(
        base::Errorf("the user declined reading {} (a well-known secret file) — do not retry it",
                     std::string(path)));
  }
  return {};
}

}  // namespace

base::Result<std::string> CheckRead(const base::Context& ctx, const ReadRules& rules,
                                    std::string_view path) {
  std::string real;
  ReadVerdict verdict = JudgeRead(rules, path, real);
  if (auto approved = ApproveRead(ctx, verdict, path); !approved) {
    return base::Fail(approved.error());
  }
  return real;
}

base::Result<void> CheckReadReal(const base::Context& ctx, const ReadRules& rules,
                                 std::string_view path, const std::string& real) {
  return ApproveRead(ctx, ConfineRealRead(rules, real), path);
}

base::Result<void> CheckOpenedRead(const ReadRules& rules, const struct stat& st,
                                   std::string_view path) {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return {};
  for (const std::string& secret : rules.Guard.SecretFiles()) {
    struct stat other {};
    if (::stat(secret.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino) {
      return base::Fail(base::OsErrorFrom("open", std::string(path), ENOENT));
    }
  }
  for (const std::string& root : rules.ForbidRoots) {
    struct stat other {};
    if (::stat(root.c_str(), &other) == 0 && other.st_dev == st.st_dev) {
      return base::Fail(base::Errorf(
          "refusing to read {}: it has {} hard links and lies on the file system of a forbidden "
          "read root, so it may be another name of a file there",
          std::string(path), static_cast<uint64_t>(st.st_nlink)));
    }
  }
  return {};
}

}  // namespace quillmar::workspace
