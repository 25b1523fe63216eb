#include "shells/resolve.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "base/context.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "proc/tree.h"
#include "secrets/credential_env.h"
#include "shells/inventory.h"

namespace quillmar::shells {
namespace {

using namespace std::chrono_literals;

#if defined(__APPLE__)
constexpr const char* kHostOs = "darwin";
#else
constexpr const char* kHostOs = "linux";
#endif

detail::ShellInventory& Inventory() {
  static auto* instance = new detail::ShellInventory(
      [](const std::string&, const std::string& prefer, const std::string& path) {
        return detail::BuildShellSnapshot(HostShellPlatform(), prefer, path);
      },
      [] { return std::chrono::steady_clock::now(); });
  return *instance;
}

}  // namespace

namespace detail {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ProbeBash(const std::string& path) {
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
  platform.Os = kHostOs;
  platform.LookPath = [](const std::string& name) { return proc::LookPath(name); };
  platform.Exists = detail::FileExists;
  platform.Getenv = [](const std::string& name) {
    const char* value = ::getenv(name.c_str());
    return value ? std::string(value) : std::string();
  };
  platform.Probe = detail::ProbeBash;
  return platform;
}

Shell ResolveShell(std::string_view prefer, std::string_view path, std::ostream* warn) {
  std::string prefer_text(prefer);
  std::string path_text(path);
  std::shared_ptr<detail::ShellSnapshot> snapshot =
      Inventory().Snapshot(kHostOs, prefer_text, path_text);
  return detail::ResolveShell(*snapshot, prefer_text, path_text, warn);
}

}  // namespace quillmar::shells
