#include "tool/builtin/confine.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "secrets/credential_env.h"
#include "tool/blocked.h"
#include "workspace/git_control.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

const base::ContextKey<std::shared_ptr<SecretReadApprover>> kSecretReadApproverKey;

base::Error NoRootsError() {
  return base::New(
      "no writable roots are configured, so file writes are refused; set the workspace or "
      "[sandbox] workspace_root / allow_write in quillmar.toml");
}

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

base::Result<std::vector<std::string>> RealWriteRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (base::TrimAsciiSpace(root).empty()) continue;
    auto real = RealPath(base::TrimAsciiSpace(root));
    if (!real) {
      return base::Fail(
          base::Wrapf(real.error(), "write root {} cannot be resolved", base::Quote(root)));
    }
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) {
      return base::Fail(
          base::Wrapf(base::OsErrorFrom("stat", *real), "write root {}", base::Quote(root)));
    }
    if (!S_ISDIR(st.st_mode)) {
      return base::Fail(base::Errorf("write root {} is not a directory", base::Quote(root)));
    }
    if (std::find(out.begin(), out.end(), *real) == out.end()) out.push_back(*real);
  }
  if (out.empty()) return base::Fail(NoRootsError());
  return out;
}

base::Result<std::vector<std::string>> RealForbidRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (base::TrimAsciiSpace(root).empty()) continue;
    auto real = RealPath(base::TrimAsciiSpace(root));
    if (!real) {
      return base::Fail(base::Wrapf(real.error(), "forbidden read root {} cannot be resolved",
                                    base::Quote(root)));
    }
    out.push_back(*real);
  }
  return out;
}

base::Result<WriteTarget> Confine(const std::vector<std::string>& roots, std::string_view path) {
  if (roots.empty()) return base::Fail(NoRootsError());
  auto real = RealPath(path);
  if (!real) return base::Fail(base::Wrapf(real.error(), "resolve {}", std::string(path)));
  return ConfineReal(roots, path, *real);
}

base::Result<WriteTarget> ConfineReal(const std::vector<std::string>& roots, std::string_view path,
                                      const std::string& real) {
  if (roots.empty()) return base::Fail(NoRootsError());
  const std::string* best = nullptr;
  for (const auto& root : roots) {
    if (Within(root, real) && (best == nullptr || root.size() > best->size())) best = &root;
  }
  if (best == nullptr) {
    std::string joined;
    for (const auto& root : roots) joined += (joined.empty() ? "" : ", ") + root;
    return base::Fail(base::Errorf(
        "path {} is outside the writable roots (writes are confined to {}); write inside the "
        "workspace or a configured allow_write root, or widen [sandbox] workspace_root / "
        "allow_write in quillmar.toml",
        base::Quote(path), joined));
  }
  auto rel = base::RelPath(*best, real);
  if (!rel) return base::Fail(rel.error());
  return WriteTarget{*best, *rel, real, nullptr};
}

namespace {

base::Result<std::shared_ptr<workspace::PathHandle>> ResolveHandle(std::string_view path) {
  auto handle = workspace::PathHandle::Resolve(path);
  if (!handle) return base::Fail(handle.error());
  return std::make_shared<workspace::PathHandle>(std::move(*handle));
}

// The guard and git's control files, judged on the handle's real path.
base::Result<void> GuardHandle(const SessionDataGuard& guard, std::string_view path,
                               const workspace::PathHandle& handle) {
  if (auto checked = guard.CheckReal(path, handle.Real()); !checked) return checked;
  if (auto what = workspace::GitControlFile(handle.Real())) {
    return base::Fail(tool::Blocked(workspace::GitControlRefusal(path, *what)));
  }
  return {};
}

}  // namespace

base::Result<WriteTarget> ConfineWrite(const base::Context& ctx,
                                       const std::vector<std::string>& roots,
                                       const ManagedConfigPaths& managed,
                                       const SessionDataGuard& guard, std::string_view path) {
  if (roots.empty() && managed.Paths().empty()) return base::Fail(NoRootsError());
  auto handle = ResolveHandle(path);
  if (!handle) return base::Fail(handle.error());
  return ConfineWriteHandle(ctx, roots, managed, guard, std::move(*handle));
}

base::Result<WriteTarget> ConfineWriteHandle(const base::Context& ctx,
                                             const std::vector<std::string>& roots,
                                             const ManagedConfigPaths& managed,
                                             const SessionDataGuard& guard,
                                             std::shared_ptr<workspace::PathHandle> handle) {
  const std::string& path = handle->Path();
  const std::string& real = handle->Real();
  auto target = ConfineReal(roots, path, real);
  if (target) {
    if (auto checked = GuardHandle(guard, path, *handle); !checked) {
      return base::Fail(checked.error());
    }
    target->Handle = std::move(handle);
    workspace::Step("judged");
    return target;
  }
  if (!managed.MatchReal(real)) return target;
  if (auto checked = GuardHandle(guard, path, *handle); !checked) {
    return base::Fail(checked.error());
  }
  if (auto approved = managed.Approve(ctx, path); !approved) {
    return base::Fail(approved.error());
  }
  workspace::Step("judged");
  return WriteTarget{base::DirName(real), base::BaseName(real), real, std::move(handle)};
}

base::Result<WriteTarget> ConfinePreview(const std::vector<std::string>& roots,
                                         std::string_view path, const SessionDataGuard& guard) {
  if (roots.empty()) return base::Fail(NoRootsError());
  auto handle = ResolveHandle(path);
  if (!handle) return base::Fail(handle.error());
  auto target = ConfineReal(roots, (*handle)->Path(), (*handle)->Real());
  if (!target) return target;
  if (auto checked = GuardHandle(guard, (*handle)->Path(), **handle); !checked) {
    return base::Fail(checked.error());
  }
  target->Handle = std::move(*handle);
  return target;
}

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

}  // namespace quillmar::tool::builtin
