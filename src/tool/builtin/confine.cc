#include "tool/builtin/confine.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "tool/blocked.h"
#include "workspace/git_control.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

base::Error NoRootsError() {
  return base::New(
      "no writable roots are configured, so file writes are refused; set the workspace or "
      "[sandbox] workspace_root / allow_write in quillmar.toml");
}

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
  return ConfinePreviewHandle(roots, std::move(*handle), guard);
}

base::Result<WriteTarget> ConfinePreviewHandle(const std::vector<std::string>& roots,
                                               std::shared_ptr<workspace::PathHandle> handle,
                                               const SessionDataGuard& guard) {
  if (roots.empty()) return base::Fail(NoRootsError());
  auto target = ConfineReal(roots, handle->Path(), handle->Real());
  if (!target) return target;
  if (auto checked = GuardHandle(guard, handle->Path(), *handle); !checked) {
    return base::Fail(checked.error());
  }
  target->Handle = std::move(handle);
  return target;
}

}  // namespace quillmar::tool::builtin
