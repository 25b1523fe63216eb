// A path resolved once for a file tool's call: the folder that holds the
// entry, held open, the entry's final name, the real path every judgement
// (write roots, session-data guard, read rules, managed configuration, git
// control files, write records) reads, and the entry's type and identity
// as they were when it was resolved. Every read and write of the call goes
// through the held folder, never through the path again, so a folder
// swapped for a link after the judgement cannot redirect it: a later open
// either reaches the entry judged or fails.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quillmar::workspace {

// One directory entry's type and identity, taken without following a link.
// Two identities are equal when both are missing, or both name the same
// file (device and inode) with the same type.
struct EntryIdentity {
  bool Exists = false;
  uint32_t Type = 0;  // the S_IFMT bits
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Links = 0;  // hard links, when taken

  static EntryIdentity Of(const struct stat& st);
  bool Directory() const { return Exists && Type == S_IFDIR; }
  bool Regular() const { return Exists && Type == S_IFREG; }
  bool Link() const { return Exists && Type == S_IFLNK; }
  bool operator==(const EntryIdentity& other) const {
    return Exists == other.Exists &&
           (!Exists || (Type == other.Type && Device == other.Device && Inode == other.Inode));
  }
};

// Whether a link in the final position is followed (a file's content is
// what a reader or writer wants) or kept (a move moves the link itself).
enum class FinalLink : std::uint8_t { kFollow, kKeep };

class PathHandle {
 public:
  // Resolves path (absolute; relative paths are taken against the current
  // folder) once through RealPath, then opens the folders of the real path
  // from "/" without following any link, holding the deepest one that
  // exists. A link that appears on the way after the resolution fails the
  // call instead of leading elsewhere.
  [[nodiscard]] static base::Result<PathHandle> Resolve(std::string_view path,
                                                        FinalLink final = FinalLink::kFollow);

  PathHandle(PathHandle&&) = default;
  PathHandle& operator=(PathHandle&&) = default;

  // The path as given, absolute and cleaned: what messages name.
  const std::string& Path() const { return path_; }
  // The real path of the entry: what every check judges.
  const std::string& Real() const { return real_; }
  const std::string& Name() const { return name_; }
  // The folders between the held one and the entry that do not exist yet.
  const std::vector<std::string>& Missing() const { return missing_; }
  // The held folder (an O_PATH descriptor): the entry's parent once
  // Missing is empty.
  int Folder() const { return folder_.Get(); }
  // The entry as it was resolved.
  const EntryIdentity& Judged() const { return judged_; }

  // The entry as it is now, below the held folder.
  [[nodiscard]] base::Result<EntryIdentity> Current() const;
  // Creates the missing folders (0755) one below the other, each opened
  // without following a link, and holds the entry's parent.
  [[nodiscard]] base::Result<void> MakeParents();
  // The entry opened for reading: a regular file only, never through a
  // link, never blocking on a FIFO.
  [[nodiscard]] base::Result<base::UniqueFd> OpenRegular() const;
  // Replaces the entry with data atomically beneath the held parent
  // (ReplaceFileAt); the parent must exist (MakeParents).
  [[nodiscard]] base::Result<void> Replace(std::string_view data, uint32_t new_perm) const;

 private:
  PathHandle() = default;

  std::string path_;
  std::string real_;
  std::string name_;
  std::vector<std::string> missing_;
  base::UniqueFd folder_;
  EntryIdentity judged_;
};

}  // namespace quillmar::workspace
