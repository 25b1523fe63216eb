// The "move_file" tool. Each path is resolved once into a handle that holds
// its folder, both are judged on those handles (the source by the read
// rules as well as the write rules), and every step that changes a folder
// is relative to the held folders: a folder swapped for a link after the
// check cannot carry the move elsewhere, and an entry swapped in for the
// judged one is found right before or right after the rename (then undone). The rename refuses to
// replace anything (RENAME_NOREPLACE), so a destination that appears after the check is never
// overwritten; when the destination is another name of the same file (letter case on a file system
// that ignores it, or a second hard link), the move goes through a free temporary name, because a
// plain rename between two links of one file succeeds without doing anything.
#include "tool/builtin/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "tool/call_arguments.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/write_declare.h"
#include "workspace/handle.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

std::function<void()>& AfterMoveCheck() {
  static std::function<void()> hook;
  return hook;
}

struct MoveArgs {
  std::string Source;
  std::string Destination;
};

base::Result<MoveArgs> DecodeArgs(std::string_view args) {
  MoveArgs out;
  auto read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& r) {
    r.Str("source_path", out.Source);
    r.Str("destination_path", out.Destination);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return out;
}

// One directory entry: its folder, held by the handle the path was
// resolved into, and its name there. Shown is the path messages name.
struct Entry {
  int Dir;
  std::string Name;
  std::string Shown;
};

int Renameat2(const Entry& from, const std::string& from_name, const Entry& to,
              const std::string& to_name, unsigned flags) {
  int rc;
  do {
    rc = ::renameat2(from.Dir, from_name.c_str(), to.Dir, to_name.c_str(), flags);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry at a name is no longer the one that was judged.
base::Error ChangedError(const std::string& src) {
  return base::Errorf("{} changed after it was checked; nothing was moved", src);
}

bool Same(const struct stat& st, const workspace::EntryIdentity& judged) {
  return workspace::EntryIdentity::Of(st) == judged;
}

// "destination <path> already exists"; matches base::kErrExist.
base::Error Exists(const std::string& dst) {
  return base::WrapWithMessage(base::OsErrorFrom("rename", dst, EEXIST),
                               "destination " + dst + " already exists");
}

// A failure whose undo failed too: "<failure>; restore <source>: <undo>".
base::Error WithRestore(const base::Error& failure, const std::string& source,
                        const base::Error& restore) {
  return base::WrapWithMessage(
      failure, failure.Message() + "; restore " + source + ": " + restore.Message());
}

// Moves the source onto another name of the same file through a free
// temporary name in the source's folder: source -> temporary, remove the
// destination (still the same file), temporary -> destination. Each failure
// puts the source name back when it can.
base::Result<void> RenameSameFileDestination(const Entry& from, const Entry& to) {
  const std::string tmp = ".quillmar-move-" + base::RandomHex(8);
  if (Renameat2(from, from.Name, from, tmp, RENAME_NOREPLACE) != 0) {
    return base::Fail(base::OsErrorFrom("rename", from.Shown));
  }
  auto restore = [&](const base::Error& failure) -> base::Error {
    if (Renameat2(from, tmp, from, from.Name, RENAME_NOREPLACE) == 0) return failure;
    return WithRestore(failure, from.Shown, base::OsErrorFrom("rename", from.Shown));
  };
  struct stat moved {};
  struct stat there {};
  if (::fstatat(from.Dir, tmp.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(restore(base::OsErrorFrom("stat", from.Shown)));
  }
  if (::fstatat(to.Dir, to.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    // Another file took the destination meanwhile: it is not ours to remove.
    if (!SameInode(moved, there)) return base::Fail(restore(Exists(to.Shown)));
    if (::unlinkat(to.Dir, to.Name.c_str(), 0) != 0 && errno != ENOENT) {
      return base::Fail(restore(base::OsErrorFrom("remove", to.Shown)));
    }
  } else if (errno != ENOENT) {
    return base::Fail(restore(base::OsErrorFrom("stat", to.Shown)));
  }
  if (Renameat2(from, tmp, to, to.Name, RENAME_NOREPLACE) != 0) {
    const base::Error failure =
        errno == EEXIST ? Exists(to.Shown) : base::OsErrorFrom("rename", to.Shown);
    return base::Fail(restore(failure));
  }
  return {};
}

// The move to another device: the source's bytes go to a new destination
// (which must not exist) with the source's permission bits, made durable
// before the source is removed; on any failure the copy is removed and the
// source stays.
base::Result<void> CopyRegularFileAndRemoveSource(const Entry& from, const Entry& to,
                                                  const workspace::EntryIdentity& judged) {
  const base::Error not_regular =
      base::New("cross-filesystem fallback only supports regular files");
  int in_fd = ::openat(from.Dir, from.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in_fd < 0) {
    if (errno == ELOOP) return base::Fail(not_regular);
    return base::Fail(base::OsErrorFrom("open", from.Shown));
  }
  base::UniqueFd in(in_fd);
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", from.Shown));
  if (!S_ISREG(st.st_mode)) return base::Fail(not_regular);
  if (!(workspace::EntryIdentity::Of(st) == judged)) {
    return base::Fail(ChangedError(from.Shown));
  }

  fileutil::FileOps& ops = fileutil::DefaultFileOps();
  int out_fd =
      ::openat(to.Dir, to.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) {
    if (errno == EEXIST) return base::Fail(Exists(to.Shown));
    return base::Fail(base::OsErrorFrom("create", to.Shown));
  }
  base::UniqueFd out(out_fd);
  bool keep = false;
  struct RemoveCopy {
    const Entry& To;
    const bool& Keep;
    ~RemoveCopy() {
      if (!Keep) (void)::unlinkat(To.Dir, To.Name.c_str(), 0);  // our own partial copy
    }
  } remove_copy{to, keep};

  std::string buf(size_t{256} * 1024, '\0');
  while (true) {
    ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", from.Shown));
    if (n == 0) break;
    auto written = fileutil::WriteFully(ops, out.Get(), std::string_view(buf.data(), n), to.Shown);
    if (!written) return base::Fail(written.error());
  }
  if (ops.Fchmod(out.Get(), st.st_mode & 0777) != 0) {
    return base::Fail(base::OsErrorFrom("chmod", to.Shown));
  }
  if (ops.Fsync(out.Get()) != 0) return base::Fail(base::OsErrorFrom("fsync", to.Shown));
  if (auto closed = out.Close(to.Shown); !closed) return base::Fail(closed.error());
  int dir_fd = ::openat(to.Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return base::Fail(base::OsErrorFrom("open", base::DirName(to.Shown)));
  base::UniqueFd dir(dir_fd);
  if (ops.Fsync(dir.Get()) != 0) {
    return base::Fail(base::OsErrorFrom("fsync", base::DirName(to.Shown)));
  }
  // Remove the source only while its name still holds the file copied.
  struct stat now {};
  if (::fstatat(from.Dir, from.Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(base::OsErrorFrom("stat", from.Shown));
  }
  if (!SameInode(now, st)) {
    return base::Fail(base::Errorf("{} was replaced while it was copied", from.Shown));
  }
  if (::unlinkat(from.Dir, from.Name.c_str(), 0) != 0) {
    return base::Fail(base::OsErrorFrom("remove", from.Shown));
  }
  keep = true;
  return {};
}

// A rename that never replaces, for file systems without RENAME_NOREPLACE:
// a hard link fails when the destination exists; without hard links the
// destination is checked just before a plain rename.
int RenameNoReplaceFallback(const Entry& from, const Entry& to) {
  if (::linkat(from.Dir, from.Name.c_str(), to.Dir, to.Name.c_str(), 0) == 0) {
    if (::unlinkat(from.Dir, from.Name.c_str(), 0) == 0) return 0;
    int err = errno;
    (void)::unlinkat(to.Dir, to.Name.c_str(), 0);  // undo our own new link
    errno = err;
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  struct stat st {};
  if (::fstatat(to.Dir, to.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return Renameat2(from, from.Name, to, to.Name, 0);
}

}  // namespace

namespace detail {
void SetAfterMoveCheckForTesting(std::function<void()> hook) { AfterMoveCheck() = std::move(hook); }
}  // namespace detail

std::string MoveFileTool::Description() const {
  return "Move or rename a file from source_path to destination_path. Creates the destination "
         "parent directory as needed. Use instead of shell mv, Move-Item, or ren for file moves "
         "so workspace confinement and file-edit permissions apply.";
}

std::string MoveFileTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("source_path":{"type":"string","description":"Existing file path to move"},)js"
         R"js("destination_path":{"type":"string",)js"
         R"js("description":"Destination file path; must not already exist"}},)js"
         R"js("required":["source_path","destination_path"]})js";
}

ToolPtr MoveFileTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace&) const {
  return std::make_shared<MoveFileTool>(frame);
}

ToolPtr MoveFileTool::WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  return std::make_shared<MoveFileTool>(frame_.WithRootSet(std::move(set)));
}

base::Result<WriteAccessDeclaration> MoveFileTool::DeclareWriteAccess(std::string_view args) const {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const MoveArgs* decoded = once->get();
  return DeclareParentWriteDirs(frame_.WorkDir(), {decoded->Source, decoded->Destination});
}

namespace {

// A path of the move resolved once, keeping a link in the final position
// (a link is moved as itself), and confined as a write.
base::Result<WriteTarget> ResolveEnd(const base::Context& ctx, const WorkspaceFrame& frame,
                                     const std::vector<std::string>& roots,
                                     const std::string& path) {
  auto handle = workspace::PathHandle::Resolve(path, workspace::FinalLink::kKeep);
  if (!handle) return base::Fail(handle.error());
  return ConfineWriteHandle(ctx, roots, frame.Managed(), frame.Guard(),
                            std::make_shared<workspace::PathHandle>(std::move(*handle)));
}

}  // namespace

base::Result<std::string> MoveFileTool::Execute(const base::Context& ctx,
                                                std::string_view args) const {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const MoveArgs* decoded = once->get();
  if (decoded->Source.empty()) return base::Fail(base::New("source_path is required"));
  if (decoded->Destination.empty()) return base::Fail(base::New("destination_path is required"));
  const std::string src = frame_.ResolveWritePath(decoded->Source);
  const std::string dst = frame_.ResolveWritePath(decoded->Destination);
  const std::vector<std::string> roots = frame_.RootsFor(ctx);
  auto src_target = ResolveEnd(ctx, frame_, roots, src);
  if (!src_target) return base::Fail(src_target.error());
  auto dst_target = ResolveEnd(ctx, frame_, roots, dst);
  if (!dst_target) return base::Fail(dst_target.error());
  workspace::PathHandle& from_handle = *src_target->Handle;
  workspace::PathHandle& to_handle = *dst_target->Handle;

  // What is moved is the entry as it was resolved: its type and identity
  // are confirmed right before and right after the rename.
  const workspace::EntryIdentity judged = from_handle.Judged();
  if (!judged.Exists) return base::Fail(base::OsErrorFrom("stat", src, ENOENT));
  bool directory = judged.Directory();
  if (judged.Link()) {
    struct stat target {};
    directory = ::fstatat(from_handle.Folder(), from_handle.Name().c_str(), &target, 0) == 0 &&
                S_ISDIR(target.st_mode);
  }
  if (directory) {
    return base::Fail(base::Errorf("{} is a directory; move_file only moves files", src));
  }
  // Moving a file makes its content readable under the new name, so the
  // source must pass the read rules, not only the write rules.
  if (auto readable = CheckReadReal(ctx, frame_.Read(), src, from_handle.Real()); !readable) {
    return base::Fail(readable.error());
  }
  std::string unchanged = fmt::format("{} is already at {}; no changes made", src, dst);
  if (base::CleanPath(src) == base::CleanPath(dst)) return unchanged;
  const workspace::EntryIdentity there = to_handle.Judged();
  bool same_file = false;
  if (there.Exists) {
    if (there.Device != judged.Device || there.Inode != judged.Inode) {
      return base::Fail(Exists(dst));
    }
    same_file = true;
  }

  if (AfterMoveCheck()) AfterMoveCheck()();

  auto wrap = [&](const base::Error& err) {
    return base::Wrap(err, fmt::format("move {} to {}", src, dst));
  };
  if (auto made = to_handle.MakeParents(); !made) {
    return base::Fail(base::Wrap(made.error(), "mkdir " + base::DirName(dst)));
  }
  const Entry from{from_handle.Folder(), from_handle.Name(), src};
  const Entry to{to_handle.Folder(), to_handle.Name(), dst};
  if (same_file && from.Name == to.Name) {
    struct stat a {};
    struct stat b {};
    // Two spellings of one entry (through a linked folder): nothing to move.
    if (::fstat(from.Dir, &a) == 0 && ::fstat(to.Dir, &b) == 0 && SameInode(a, b)) {
      return unchanged;
    }
  }

  workspace::Step("rename");
  auto now = from_handle.Current();
  if (!now) return base::Fail(wrap(now.error()));
  if (!(*now == judged)) return base::Fail(ChangedError(src));
  workspace::Step("renaming");
  std::string moved = fmt::format("moved {} to {}", src, dst);
  // After the rename the destination must hold the entry judged; anything
  // else (swapped in between the last check and the rename) goes back.
  auto confirm = [&]() -> base::Result<std::string> {
    struct stat landed {};
    if (::fstatat(to.Dir, to.Name.c_str(), &landed, AT_SYMLINK_NOFOLLOW) == 0 &&
        Same(landed, judged)) {
      return moved;
    }
    if (Renameat2(to, to.Name, from, from.Name, RENAME_NOREPLACE) != 0) {
      return base::Fail(WithRestore(ChangedError(src), src, base::OsErrorFrom("rename", dst)));
    }
    return base::Fail(ChangedError(src));
  };
  int rc = Renameat2(from, from.Name, to, to.Name, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = RenameNoReplaceFallback(from, to);
  if (rc == 0) return confirm();
  const int err = errno;
  if (err == EEXIST && same_file) {
    if (auto done = RenameSameFileDestination(from, to); !done) {
      return base::Fail(wrap(done.error()));
    }
    return confirm();
  }
  if (err == EEXIST) return base::Fail(Exists(dst));
  if (err == EXDEV) {
    if (auto done = CopyRegularFileAndRemoveSource(from, to, judged); !done) {
      return base::Fail(wrap(done.error()));
    }
    return moved;
  }
  return base::Fail(wrap(base::OsErrorFrom("rename", src, err)));
}

}  // namespace quillmar::tool::builtin
