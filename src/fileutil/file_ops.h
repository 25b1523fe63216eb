// FileOps: the one seam through which durable writers touch the file system.
// Every step whose failure or loss in a power cut matters (open, write, the
// flushes, rename, link, unlink, mkdir, truncate, chmod) goes through it, so
// a test can fail any one of them or replay what a power cut could leave
// (testing/fsfault). Reads are not part of it: they change nothing on disk.
//
// Adopting it: a writer takes a FileOps& (defaulting to DefaultFileOps()),
// keeps it for its life and makes each of the calls below through it instead
// of the system call of the same name; the helpers at the end (WriteFully,
// SyncDir, MkdirAll) already do. Descriptors it opens are closed as usual
// (base::UniqueFd): closing loses nothing that a flush has not already made
// durable, so it is not part of the seam.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::fileutil {

// Each method has the shape and the error reporting of the system call it
// stands for: -1 (or, for Write, a count below the size asked) with errno
// set. Implementations must be safe to call from several threads.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // open(2); O_TMPFILE and O_DIRECTORY included.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  // write(2) at the descriptor's offset (or its end with O_APPEND).
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // fsync(2) of a file, or of a folder opened with O_DIRECTORY (which makes
  // the creates, renames and unlinks in it durable).
  virtual int Fsync(int fd) = 0;
  virtual int Fdatasync(int fd) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  // rename(2): replaces an existing target.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // link(2): fails with EEXIST when to exists.
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // Gives an open file (one made with O_TMPFILE, say) the name to; fails
  // with EEXIST when to exists.
  virtual int LinkOpenFile(int fd, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Mkdir(const std::string& path, mode_t mode) = 0;
  // rmdir(2) of an empty folder.
  virtual int Rmdir(const std::string& path) = 0;
  // close(2) of a descriptor the caller owns and gives up: it is closed
  // whatever the result, so a failed close is never retried.
  virtual int Close(int fd) = 0;
};

// The real file system: each method is the system call, nothing more.
FileOps& SystemFileOps();

// Passes every operation to another FileOps; a test double derives from it
// and overrides only the operations it changes.
class ForwardingFileOps : public FileOps {
 public:
  explicit ForwardingFileOps(FileOps& inner = SystemFileOps()) : inner_(inner) {}

  int Open(const std::string& path, int flags, mode_t mode) override {
    return inner_.Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return inner_.Write(fd, data, size);
  }
  int Fsync(int fd) override { return inner_.Fsync(fd); }
  int Fdatasync(int fd) override { return inner_.Fdatasync(fd); }
  int Ftruncate(int fd, off_t length) override { return inner_.Ftruncate(fd, length); }
  int Fchmod(int fd, mode_t mode) override { return inner_.Fchmod(fd, mode); }
  int Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    return inner_.Link(from, to);
  }
  int LinkOpenFile(int fd, const std::string& to) override { return inner_.LinkOpenFile(fd, to); }
  int Unlink(const std::string& path) override { return inner_.Unlink(path); }
  int Mkdir(const std::string& path, mode_t mode) override { return inner_.Mkdir(path, mode); }
  int Rmdir(const std::string& path) override { return inner_.Rmdir(path); }
  int Close(int fd) override { return inner_.Close(fd); }

 protected:
  FileOps& inner_;
};

// The FileOps that writers use unless they are given another: the real file
// system, or what a ScopedDefaultFileOps installed.
FileOps& DefaultFileOps();

// Makes ops the process-wide default for its lifetime (tests that reach a
// writer they cannot hand a FileOps to). Not nestable; ops must outlive it.
class ScopedDefaultFileOps {
 public:
  explicit ScopedDefaultFileOps(FileOps& ops);
  ~ScopedDefaultFileOps();
  ScopedDefaultFileOps(const ScopedDefaultFileOps&) = delete;
  ScopedDefaultFileOps& operator=(const ScopedDefaultFileOps&) = delete;

 private:
  FileOps* previous_;
};

// Writes all of data, going on after a short write and retrying EINTR. A
// write that makes no progress is ENOSPC. Errors name `name`.
[[nodiscard]] base::Result<void> WriteFully(FileOps& ops, int fd, std::string_view data,
                                            const std::string& name);

// Flushes a folder, making the names created, renamed or removed in it
// durable. Failing to open or to flush it is an error.
[[nodiscard]] base::Result<void> SyncDir(FileOps& ops, const std::string& dir);

// Creates dir and its missing parents with mode. A folder that exists, or
// that another writer creates meanwhile, is success. With durable set, the
// parent of each folder it creates is flushed, so that the new folders
// survive a power cut (the entries in dir itself are the caller's to flush);
// so is the parent of the first folder on the way that already exists,
// since another process may just have made it.
[[nodiscard]] base::Result<void> MkdirAll(FileOps& ops, const std::string& dir, mode_t mode,
                                          bool durable = false);

}  // namespace quillmar::fileutil
