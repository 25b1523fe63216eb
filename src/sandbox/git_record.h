// The record a confined command leaves outside its write roots while it
// runs: the repositories that existed before it and the first process of
// its process namespace. The entry writes it before the command starts and
// removes it once it has disarmed what the command made. When the entry
// never gets there (the command was killed, or the program died), the
// record outlives it, and whoever finds it later disarms the same way once
// the command's processes are gone.
//
// A record is held by an open-file-description lock for as long as its
// entry lives, so that nobody honours it early; it is a file of mode 0600
// in a folder of mode 0700 owned by the user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quillmar::sandbox::detail {

struct GitRecord {
  std::vector<std::string> WriteRoots;
  // Git control files that did not exist: any that exists afterwards goes.
  std::vector<std::string> Absent;
  // Repositories that existed: any other is disarmed.
  std::vector<std::string> Known;
  // The namespace's first process (pid and start time in clock ticks since
  // boot); it ends only after every other process of the command has.
  pid_t Init = 0;
  uint64_t InitStart = 0;

  friend bool operator==(const GitRecord&, const GitRecord&) = default;
};

// The record's bytes: a header, then one NUL-ended field per entry, so that
// every path survives whatever bytes it holds.
std::string EncodeGitRecord(const GitRecord& record);
// Nothing for bytes that are not a whole record.
std::optional<GitRecord> DecodeGitRecord(std::string_view bytes);

// Records end in this suffix; nothing else in their folder is one.
inline constexpr std::string_view kGitRecordSuffix = ".git-record";

// A record made and held by the entry.
class GitRecordWriter {
 public:
  // Creates the folder (mode 0700) when it is missing, refuses one that is
  // a link, belongs to someone else or is open to others, and writes the
  // record at path, locked, before its name appears.
  [[nodiscard]] static base::Result<GitRecordWriter> Create(const std::string& path,
                                                            const GitRecord& record);
  // Adds the namespace's first process to the record.
  [[nodiscard]] base::Result<void> SetInit(pid_t pid, uint64_t start);
  // Removes the record: what it protects against has been done.
  void Remove();
  // Closes the descriptors in a forked child, which must not hold the lock.
  void CloseInChild();

 private:
  GitRecordWriter(base::UniqueFd dir, base::UniqueFd file, std::string name, GitRecord record)
      : dir_(std::move(dir)),
        file_(std::move(file)),
        name_(std::move(name)),
        record_(std::move(record)) {}
  base::UniqueFd dir_;
  base::UniqueFd file_;
  std::string name_;
  GitRecord record_;
};

// A left record, locked, still in its folder, whose command's processes
// are all gone.
struct HeldGitRecord {
  base::UniqueFd Dir;
  base::UniqueFd File;  // holds the lock
  std::string Name;
  GitRecord Record;
  // Removes the record from its folder.
  void Remove();
};

enum class RecordWait {
  // Waits for the lock and, within a bound, for the command's processes.
  kUntilFree,
  // Gives up at once on a record that is held or whose command still runs.
  kNever,
};

// The record at path when it is left to be honoured now; nothing when it is
// gone, held, unreadable, or its command's processes still run.
std::optional<HeldGitRecord> TakeGitRecord(const std::string& path, RecordWait wait);

}  // namespace quillmar::sandbox::detail
