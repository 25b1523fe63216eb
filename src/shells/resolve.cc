#include "shells/resolve.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "base/context.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "proc/tree.h"
#include "secrets/credential_env.h"

namespace quillmar::shells {
namespace {

using namespace std::chrono_literals;

#if defined(__APPLE__)
constexpr const char* kHostOs = "darwin";
#else
constexpr const char* kHostOs = "linux";
#endif

detail::shellInventory& inventory() {
  static auto* instance = new detail::shellInventory(
      [](const std::string&, const std::string& prefer, const std::string& path) {
        return detail::buildShellSnapshot(HostShellPlatform(), prefer, path);
      },
      [] { return std::chrono::steady_clock::now(); });
  return *instance;
}

}  // namespace

namespace detail {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool probeBash(const std::string& path) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 3s);
  std::shared_ptr<proc::Command> cmd = proc::CommandContext(ctx, path, {"-c", "true"});
  cmd->SetEnv(secrets::ProcessEnv());
  proc::SetCancelKillsTree(cmd);
  base::Result<void> ran = cmd->Run();
  cancel();
  return ran.has_value();
}

}  // namespace detail

ShellPlatform HostShellPlatform() {
  ShellPlatform platform;
  platform.goos = kHostOs;
  platform.look_path = [](const std::string& name) { return proc::LookPath(name); };
  platform.exists = detail::fileExists;
  platform.getenv = [](const std::string& name) {
    const char* value = ::getenv(name.c_str());
    return value ? std::string(value) : std::string();
  };
  platform.probe = detail::probeBash;
  return platform;
}

Shell ResolveShell(std::string_view prefer, std::string_view path, std::ostream* warn) {
  std::string preferText(prefer);
  std::string pathText(path);
  std::shared_ptr<detail::shellSnapshot> snapshot =
      inventory().snapshot(kHostOs, preferText, pathText);
  return detail::resolveShell(*snapshot, preferText, pathText, warn);
}

}  // namespace quillmar::shells
