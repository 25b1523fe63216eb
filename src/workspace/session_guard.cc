#include "workspace/session_guard.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "workspace/real_path.h"

namespace quillmar::workspace {
namespace {

constexpr std::array<std::string_view, 5> kHintNames = {
    "sessions", "projects", "desktop-", "metrics-pending.json", "crash-pending.json"};

// A file in the program's home that holds secrets or decides what runs.
struct HomeItem {
  std::string_view Name;
  std::string_view What;
  bool Folder;
  bool Secret;  // never readable by a tool
};
constexpr std::array<HomeItem, 6> kHomeItems = {{
    {".env", "credentials file", false, true},
    {"mcp-security.json", "MCP launch grants", false, true},
    {"mcp-security.json.lock", "MCP launch grants", false, false},
    {"mcp-activation.json", "MCP activation state", false, false},
    {"plugin-packages.json", "installed-plugin state", false, false},
    {"plugins", "installed plugin packages", true, false},
}};

// Project files whose content runs code or decides what may run.
struct ProjectItem {
  std::string_view Rel;
  std::string_view What;
  bool Folder;
};
constexpr std::array<ProjectItem, 3> kProjectItems = {{
    {"quillmar.toml", "project configuration", false},
    {".mcp.json", "project MCP server declarations", false},
    {".quillmar/settings.json", "project hooks", false},
}};

std::string Lower(std::string_view s) { return base::AsciiLower(s); }

std::string Slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The relative path from base to x when x is a direct entry of base.
std::optional<std::string> DirectEntry(std::string_view base, std::string_view x) {
  auto rel = base::RelPath(base, x);
  if (!rel || *rel == "." || rel->find('/') != std::string::npos || *rel == "..") {
    return std::nullopt;
  }
  return *rel;
}

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): set before threads start
  return v != nullptr && *v != '\0' ? base::CleanPath(v) : std::string();
}

base::Error SecurityError(std::string_view path, std::string_view state_root) {
  return base::Errorf(
      "path {} is a Quillmar security boundary file ({} holds the global hooks; hooks execute "
      "arbitrary shell commands on every future session). Agents may not modify it. Ask the user "
      "to edit it themselves, or to add the directory to [sandbox] allow_write in quillmar.toml "
      "if raw access is truly intended",
      base::Quote(path), std::string(state_root));
}

base::Error DataError(std::string_view path, std::string_view state_root) {
  return base::Errorf(
      "path {} is inside Quillmar's own session/state data ({}); the app is the only writer of "
      "these files, and edits from a chat race its saves — that surfaces as repeated "
      "save-conflict copies. Do not modify session or runtime-state files directly; report the "
      "underlying problem instead. If raw access is truly intended, add the directory to "
      "[sandbox] allow_write in quillmar.toml",
      base::Quote(path), std::string(state_root));
}

base::Error BoundaryError(std::string_view path, std::string_view what, std::string_view where) {
  return base::Errorf(
      "path {} is Quillmar's {} ({}); it holds secrets or decides which code runs, so agents "
      "may not modify it. Ask the user to edit it themselves, or to add the directory to "
      "[sandbox] allow_write in quillmar.toml if raw access is truly intended",
      base::Quote(path), what, std::string(where));
}

}  // namespace

SessionDataGuard NewSessionDataGuard(std::string_view state_dir,
                                     const std::vector<std::string>& extra_roots) {
  return SessionDataGuard::New(SessionDataPlaces{std::string(state_dir), {}, {}}, extra_roots);
}

SessionDataGuard SessionDataGuard::New(const SessionDataPlaces& places,
                                       const std::vector<std::string>& extra_roots) {
  SessionDataGuard g;
  for (const auto& root : extra_roots) {
    if (base::TrimAsciiSpace(root).empty()) continue;
    if (auto real = RealPath(root)) g.allow_roots_.push_back(*real);
  }
  if (!base::TrimAsciiSpace(places.HomeDir).empty()) {
    if (auto real = RealPath(places.HomeDir)) g.home_root_ = *real;
  }
  for (const auto& root : places.ProjectRoots) {
    if (base::TrimAsciiSpace(root).empty()) continue;
    if (auto real = RealPath(root)) g.projects_.push_back(*real);
  }
  if (base::TrimAsciiSpace(places.StateDir).empty()) return g;
  auto real = RealPath(places.StateDir);
  if (!real) return g;
  g.state_root_ = *real;

  std::vector<std::string> forms;
  if (auto abs = base::AbsPath(places.StateDir)) forms.push_back(*abs);
  if (forms.empty() || forms[0] != g.state_root_) forms.push_back(g.state_root_);
  std::string home = EnvDir("HOME");
  std::string config = EnvDir("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = base::JoinPath({home, ".config"});
  auto below = [](const std::string& dir, const std::string& p) -> std::optional<std::string> {
    if (dir.empty()) return std::nullopt;
    auto rel = base::RelPath(dir, p);
    if (!rel || *rel == "." || !base::IsLocalPath(*rel)) return std::nullopt;
    return Lower(Slashes(*rel));
  };
  for (const auto& form : forms) {
    for (std::string_view name : kHintNames) {
      std::string guarded = base::JoinPath({g.state_root_, name});
      bool lifted = std::any_of(g.allow_roots_.begin(), g.allow_roots_.end(),
                                [&](const std::string& a) { return Within(guarded, a); });
      if (lifted) continue;
      std::string joined = base::JoinPath({form, name});
      g.hint_needles_.push_back(Lower(Slashes(joined)));
      if (auto rel = below(home, joined)) {
        for (std::string_view prefix : {"~", "$home", "${home}"}) {
          g.hint_needles_.push_back(std::string(prefix) + "/" + *rel);
        }
      }
      if (auto rel = below(config, joined)) {
        for (std::string_view prefix : {"%appdata%", "$env:appdata", "$xdg_config_home"}) {
          g.hint_needles_.push_back(std::string(prefix) + "/" + *rel);
        }
      }
    }
  }
  return g;
}

bool SessionDataGuard::Lifted(std::string_view protected_path, std::string_view x) const {
  return std::any_of(allow_roots_.begin(), allow_roots_.end(), [&](const std::string& a) {
    return Within(a, x) && Within(protected_path, a);
  });
}

bool SessionDataGuard::DeniesData(std::string_view x) const {
  if (state_root_.empty()) return false;
  std::string sessions = base::JoinPath({state_root_, "sessions"});
  if (Within(sessions, x)) return !Lifted(sessions, x);
  if (auto entry = DirectEntry(state_root_, x)) {
    if (entry->starts_with("desktop-") || *entry == "crash-pending.json" ||
        *entry == "metrics-pending.json") {
      return !Lifted(base::JoinPath({state_root_, *entry}), x);
    }
  }
  std::string projects = base::JoinPath({state_root_, "projects"});
  if (Within(projects, x)) {
    auto rel = base::RelPath(projects, x);
    if (rel) {
      size_t slash = rel->find('/');
      if (slash != std::string::npos) {
        std::string_view rest = std::string_view(*rel).substr(slash + 1);
        std::string_view second = rest.substr(0, rest.find('/'));
        if (second == "sessions") {
          return !Lifted(base::JoinPath({projects, rel->substr(0, slash), "sessions"}), x);
        }
      }
    }
  }
  return false;
}

base::Result<void> SessionDataGuard::Check(std::string_view path) const {
  if (Off()) return {};
  auto real = RealPath(path);
  if (!real) return {};
  return CheckReal(path, *real);
}

base::Result<void> SessionDataGuard::CheckReal(std::string_view path,
                                               const std::string& real) const {
  if (Off()) return {};
  const std::string& x = real;
  if (!state_root_.empty()) {
    if (auto entry = DirectEntry(state_root_, x); entry && *entry == "settings.json") {
      if (!Lifted(base::JoinPath({state_root_, "settings.json"}), x)) {
        return base::Fail(SecurityError(path, state_root_));
      }
    }
    if (DeniesData(x)) return base::Fail(DataError(path, state_root_));
  }
  if (!home_root_.empty() && Within(home_root_, x)) {
    for (const auto& item : kHomeItems) {
      std::string p = base::JoinPath({home_root_, item.Name});
      bool hit = item.Folder ? Within(p, x) : x == p;
      if (hit && !Lifted(p, x)) return base::Fail(BoundaryError(path, item.What, p));
    }
    if (base::BaseName(x) == "oauth.json" || base::BaseName(x) == "oauth.generation" ||
        base::BaseName(x) == "oauth.json.lock") {
      if (!Lifted(x, x)) return base::Fail(BoundaryError(path, "MCP OAuth state", x));
    }
  }
  for (const auto& project : projects_) {
    for (const auto& item : kProjectItems) {
      std::string p = base::JoinPath({project, item.Rel});
      bool hit = item.Folder ? Within(p, x) : x == p;
      if (hit && !Lifted(p, x)) return base::Fail(BoundaryError(path, item.What, p));
    }
  }
  return {};
}

bool SessionDataGuard::SecretFile(std::string_view real_path) const {
  if (home_root_.empty() || !Within(home_root_, real_path)) return false;
  for (const auto& item : kHomeItems) {
    if (item.Secret && real_path == base::JoinPath({home_root_, item.Name})) return true;
  }
  std::string name = base::BaseName(real_path);
  return name == "oauth.json";
}

std::vector<std::string> SessionDataGuard::SecretFiles() const {
  std::vector<std::string> out;
  if (home_root_.empty()) return out;
  for (const auto& item : kHomeItems) {
    std::string path = base::JoinPath({home_root_, item.Name});
    struct stat st {};
    if (item.Secret && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  // MCP OAuth state lies in the home's own folders, a few levels down; no
  // link is followed out of the home.
  constexpr int kOauthDepth = 4;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           home_root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= kOauthDepth) it.disable_recursion_pending();
    if (it->path().filename() == "oauth.json" && it->is_regular_file(ec) && !it->is_symlink(ec)) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

std::string SessionDataGuard::CommandHint(std::string_view work_dir,
                                          std::string_view command) const {
  if (state_root_.empty() || command.empty()) return {};
  std::string warning = fmt::format(
      "WARNING: this command referenced Quillmar's own session/state data under {}. The app is "
      "actively saving those files; external modifications conflict with its saves and are "
      "preserved as conflict copies, so an edit can look like it \"did not take\". Do not "
      "modify session files from a chat — stop retrying and report the underlying problem "
      "instead.",
      state_root_);
  std::string text = Lower(Slashes(command));
  for (const auto& needle : hint_needles_) {
    if (text.find(needle) != std::string::npos) return warning;
  }
  if (work_dir.empty()) return {};
  auto wd = RealPath(work_dir);
  if (!wd) return {};
  if (DeniesData(*wd)) return warning;
  if (!Within(state_root_, *wd)) return {};
  for (std::string_view name : {"sessions", "projects"}) {
    auto rel = base::RelPath(*wd, base::JoinPath({state_root_, name}));
    if (rel && text.find(Lower(Slashes(*rel))) != std::string::npos) return warning;
  }
  return {};
}

}  // namespace quillmar::workspace
