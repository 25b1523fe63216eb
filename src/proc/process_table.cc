#include "proc/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "base/ascii.h"

namespace quillmar::proc::detail {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool readSmallFile(const std::string& path, std::string* out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buffer[4096];
  out->clear();
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

template <class T>
bool parseNumber(std::string_view text, T* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Parses "pid (comm) state ppid pgrp ... starttime ..." of /proc/<pid>/stat.
std::optional<ProcessEntry> parseStat(uint32_t pid, std::string_view stat) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessEntry entry;
  entry.pid = pid;
  entry.exe = base::AsciiLower(stat.substr(open + 1, close - open - 1));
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
    if (field == 0) entry.state = value.front();
    if (field == 1 && !parseNumber(value, &entry.parent)) return std::nullopt;
    if (field == 2) {
      int64_t group = 0;
      if (!parseNumber(value, &group)) return std::nullopt;
      entry.group = group > 0 ? static_cast<uint32_t>(group) : 0;
    }
    if (field == 19) {
      entry.has_times = parseNumber(value, &entry.created);
      break;
    }
  }
  return entry;
}

int pidfdOpen(uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int pidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

std::optional<ProcessEntry> readProcessEntry(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string stat;
  if (!readSmallFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return std::nullopt;
  return parseStat(pid, stat);
}

std::vector<ProcessEntry> processSnapshot() {
  std::vector<ProcessEntry> entries;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return entries;
  while (dirent* item = ::readdir(dir)) {
    uint32_t pid = 0;
    if (!parseNumber(std::string_view(item->d_name), &pid) || pid == 0) continue;
    if (std::optional<ProcessEntry> entry = readProcessEntry(pid)) entries.push_back(*entry);
  }
  ::closedir(dir);
  return entries;
}

bool processHasTreeMarker(uint32_t pid, std::string_view token) {
  if (pid == 0 || token.empty()) return false;
  std::string environ;
  if (!readSmallFile("/proc/" + std::to_string(pid) + "/environ", &environ)) return false;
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

bool sameProcessIdentity(const ProcessEntry& remembered, const ProcessEntry& current) {
  if (remembered.pid != current.pid) return false;
  if (remembered.has_times && current.has_times) return remembered.created == current.created;
  if (!remembered.exe.empty() && !current.exe.empty()) return remembered.exe == current.exe;
  return true;
}

bool signalIfSame(const ProcessEntry& remembered, int sig) {
  if (remembered.pid == 0) return false;
  // Open the pidfd first, then check the identity: if the check passes, the
  // pidfd refers to the remembered process (a pid cannot be held by two
  // processes at once), so a reused pid is never signalled.
  Fd pidfd(pidfdOpen(remembered.pid));
  if (pidfd.get() < 0) return false;
  std::optional<ProcessEntry> current = readProcessEntry(remembered.pid);
  if (!current || !sameProcessIdentity(remembered, *current)) return false;
  return pidfdSendSignal(pidfd.get(), sig) == 0;
}

}  // namespace quillmar::proc::detail
