#include "proc/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "base/read_file.h"
#include "base/unique_fd.h"

namespace quillmar::proc::detail {
namespace {

template <class T>
bool ParseNumber(std::string_view text, T* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Parses "pid (comm) state ppid pgrp ... starttime ..." of /proc/<pid>/stat.
std::optional<ProcessEntry> ParseStat(uint32_t pid, std::string_view stat) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessEntry entry;
  entry.Pid = pid;
  entry.Exe = base::AsciiLower(stat.substr(open + 1, close - open - 1));
  // Fields after the name, counted from 0: state, ppid, pgrp, ... starttime (19).
  std::string_view rest = stat.substr(close + 1);
  int field = -1;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (start == i) break;
    ++field;
    std::string_view value = rest.substr(start, i - start);
    if (field == 0) entry.State = value.front();
    if (field == 1 && !ParseNumber(value, &entry.Parent)) return std::nullopt;
    if (field == 2) {
      int64_t group = 0;
      if (!ParseNumber(value, &group)) return std::nullopt;
      entry.Group = group > 0 ? static_cast<uint32_t>(group) : 0;
    }
    if (field == 19) {
      entry.HasTimes = ParseNumber(value, &entry.Created);
      break;
    }
  }
  return entry;
}

int PidfdOpen(uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

std::optional<ProcessEntry> ReadProcessEntry(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return ParseStat(pid, *stat);
}

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> entries;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return entries;
  while (dirent* item = ::readdir(dir)) {
    uint32_t pid = 0;
    if (!ParseNumber(std::string_view(item->d_name), &pid) || pid == 0) continue;
    if (std::optional<ProcessEntry> entry = ReadProcessEntry(pid)) entries.push_back(*entry);
  }
  ::closedir(dir);
  return entries;
}

bool ProcessHasTreeMarker(uint32_t pid, std::string_view token) {
  if (pid == 0 || token.empty()) return false;
  base::Result<std::string> environ_text =
      base::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environ_text) return false;
  const std::string& environ = *environ_text;
  std::string prefix = std::string(kTreeMarkerVariable) + "=";
  size_t pos = 0;
  while (pos < environ.size()) {
    size_t end = environ.find('\0', pos);
    if (end == std::string::npos) end = environ.size();
    std::string_view entry(environ.data() + pos, end - pos);
    pos = end + 1;
    if (!entry.starts_with(prefix)) continue;
    std::string_view value = entry.substr(prefix.size());
    size_t i = 0;
    while (i < value.size()) {
      size_t next = value.find(' ', i);
      if (next == std::string_view::npos) next = value.size();
      if (value.substr(i, next - i) == token) return true;
      i = next + 1;
    }
  }
  return false;
}

bool SameProcessIdentity(const ProcessEntry& remembered, const ProcessEntry& current) {
  if (remembered.Pid != current.Pid) return false;
  if (remembered.HasTimes && current.HasTimes) return remembered.Created == current.Created;
  if (!remembered.Exe.empty() && !current.Exe.empty()) return remembered.Exe == current.Exe;
  return true;
}

bool SignalIfSame(const ProcessEntry& remembered, int sig) {
  if (remembered.Pid == 0) return false;
  // Open the pidfd first, then check the identity: if the check passes, the
  // pidfd refers to the remembered process (a pid cannot be held by two
  // processes at once), so a reused pid is never signalled.
  base::UniqueFd pidfd(PidfdOpen(remembered.Pid));
  if (!pidfd.Valid()) return false;
  std::optional<ProcessEntry> current = ReadProcessEntry(remembered.Pid);
  if (!current || !SameProcessIdentity(remembered, *current)) return false;
  return PidfdSendSignal(pidfd.Get(), sig) == 0;
}

}  // namespace quillmar::proc::detail
