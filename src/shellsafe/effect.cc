#include "shellsafe/effect.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "shellsafe/rules.h"

namespace quillmar::shellsafe {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of a Windows volume prefix: "C:", or "\\host\share" for a UNC
// path (either separator).
size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && base::IsAsciiAlpha(path[0])) {
    return 2;
  }
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    size_t host_end = 2;
    while (host_end < path.size() && !IsSeparator(path[host_end])) ++host_end;
    if (host_end + 1 < path.size() && !IsSeparator(path[host_end + 1])) {
      size_t share_end = host_end + 1;
      while (share_end < path.size() && !IsSeparator(path[share_end])) ++share_end;
      return share_end;
    }
  }
  return 0;
}

// The last element of a Windows path, as the path rules of the platform
// define it.
std::string_view WindowsBase(std::string_view path) {
  if (path.empty()) return ".";
  path.remove_prefix(VolumeLength(path));
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  size_t last = path.find_last_of("/\\");
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  if (path.empty()) return "\\";
  return path;
}

}  // namespace

std::string NormalizedCommandName(std::string_view word) {
  std::string_view name = WindowsBase(word);
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  return base::AsciiLower(name);
}

namespace detail {

CommandEffect UnknownEffect(std::string_view family, std::string_view reason) {
  CommandEffect effect;
  effect.Certainty = kCertaintyUnknown;
  effect.Family = std::string(base::TrimAsciiSpace(family));
  effect.Reason = std::string(reason);
  return effect;
}

CommandEffect UnknownCodeEffect(std::string_view family, std::string_view reason) {
  CommandEffect effect = UnknownEffect(family, reason);
  effect.ExecutesCode = true;
  return effect;
}

CommandEffect KnownWriter(std::string_view family, uint8_t mutations, std::string_view reason) {
  CommandEffect effect;
  effect.Certainty = kCertaintyKnown;
  effect.Mutations = mutations;
  effect.Family = std::string(family);
  effect.Reason = std::string(reason);
  return effect;
}

CommandEffect PlainReader(std::string_view family, bool uses_network) {
  CommandEffect effect;
  effect.Certainty = kCertaintyKnown;
  effect.PermissionReader = true;
  effect.UsesNetwork = uses_network;
  effect.Family = std::string(family);
  return effect;
}

std::string JoinFamily(std::string_view name, std::string_view subcommand) {
  if (subcommand.empty()) return std::string(name);
  std::string family(name);
  family += ' ';
  family += subcommand;
  return family;
}

namespace {

const std::unordered_set<std::string_view>& ReadOnlyCommands() {
  static const std::unordered_set<std::string_view> kCommands = {
      // file viewing and search
      "cat", "head", "tail", "less", "more", "ls", "find", "locate", "which", "whereis", "type",
      "grep", "egrep", "fgrep", "rg",
      // output and session
      "echo", "printf", "pwd", "cd", "whoami", "id", "uname", "hostname", "date", "printenv",
      // text processing
      "wc", "sort", "uniq", "cut", "tr",
      // file and system information
      "stat", "file", "du", "df", "ps", "top", "htop",
      // comparison
      "diff", "cmp", "comm",
      // help
      "man", "info", "help",
      // status and tests
      "true", "false", "test", "[",
      // path names
      "basename", "dirname", "realpath", "readlink",
      // PowerShell
      "get-childitem", "get-content", "get-item", "get-location", "get-process", "get-command",
      "get-nettcpconnection", "resolve-path", "select-string", "measure-object",
      "compare-object"};
  return kCommands;
}

const std::unordered_set<std::string_view>& NestedReadOnlyCommands() {
  static const std::unordered_set<std::string_view> kCommands = {
      "cat",  "head",  "tail",     "ls",   "grep", "egrep",    "fgrep",   "rg",
      "echo", "printf", "pwd",     "whoami", "id", "uname",    "hostname", "wc",
      "stat", "file",  "du",       "df",   "cmp",  "comm",     "true",    "false",
      "test", "[",     "basename", "dirname", "realpath", "readlink"};
  return kCommands;
}

const std::unordered_map<std::string_view, std::vector<std::string_view>>& ReadOnlySubcommands() {
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> kTable = {
      {"git",
       {"log", "status", "diff", "show", "tag", "blame", "grep", "ls-files", "ls-tree",
        "rev-parse", "rev-list", "describe", "reflog", "shortlog", "whatchanged", "cherry",
        "cat-file", "for-each-ref", "name-rev"}},
      {"go", {"vet", "doc", "list", "version", "env"}},
      {"npm", {"ls", "list", "view", "info", "outdated", "audit"}},
      {"cargo", {"search"}},
      {"docker", {"ps", "images", "inspect", "logs", "stats", "info", "version"}},
      {"kubectl", {"get", "describe", "logs", "explain", "api-resources", "api-versions"}},
      {"node", {"-v", "--version"}},
      {"python", {"--version", "-v", "-V"}},
      {"python3", {"--version", "-v", "-V"}},
  };
  return kTable;
}

}  // namespace

bool IsReadOnlyCommand(std::string_view name) { return ReadOnlyCommands().contains(name); }

bool IsNestedReadOnlyCommand(std::string_view name) {
  return NestedReadOnlyCommands().contains(name);
}

bool IsReadOnlySubcommand(std::string_view name, std::string_view subcommand) {
  const auto& table = ReadOnlySubcommands();
  auto row = table.find(name);
  if (row == table.end()) return false;
  return std::find(row->second.begin(), row->second.end(), subcommand) != row->second.end();
}

std::string_view CutAtEquals(std::string_view arg) {
  size_t eq = arg.find('=');
  return eq == std::string_view::npos ? arg : arg.substr(0, eq);
}

bool HasEffectArg(Args args, std::initializer_list<std::string_view> values) {
  for (const std::string& arg : args) {
    std::string_view key = CutAtEquals(arg);
    for (std::string_view value : values) {
      if (key == value) return true;
    }
  }
  return false;
}

bool HasArgPrefix(Args args, std::string_view prefix) {
  for (const std::string& arg : args) {
    if (std::string_view(arg).starts_with(prefix)) return true;
  }
  return false;
}

bool HasOutputArg(Args args) {
  return HasEffectArg(args, {"-o", "--output"}) || HasArgPrefix(args, "-o");
}

bool ShortOptionContains(std::string_view arg, char letter) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
         arg.substr(1).find(letter) != std::string_view::npos;
}

}  // namespace detail
}  // namespace quillmar::shellsafe
