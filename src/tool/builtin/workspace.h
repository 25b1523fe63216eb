// The shared frame of the built-in file tools: how a path the model wrote is
// resolved (against the working directory, or through a registered read
// root for folders outside the workspace), the directory names that walks
// never enter, and the two interfaces through which an editor client serves
// file contents and runs terminal commands.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::tool::builtin {

// A path as a reading tool opens it and as its messages show it. For an
// ordinary path all four strings are the resolved path.
struct ResolvedPath {
  std::string Path;         // what to open
  std::string DisplayPath;  // what messages show
  std::string Root;         // the read root's real directory
  std::string DisplayRoot;  // the read root's name
  bool External = false;    // found through a read root

  // p (a path under Path) as messages show it: relative to the root's name
  // for an external path, unchanged otherwise.
  std::string DisplayFor(std::string_view p) const;
  // The error's text with every occurrence of Root replaced by DisplayRoot,
  // so the real location of a referenced folder is never shown.
  std::string ErrorText(const base::Error& err) const;

  bool operator==(const ResolvedPath&) const = default;
};

// Read roots outside the workspace, registered by name (a slash-separated
// token). Shared by the reading tools of a session; safe for concurrent use.
class PathResolver {
 public:
  // Adds or replaces a root. A blank name is ignored.
  void RegisterReadRoot(std::string_view name, std::string_view path);
  // The path a token names through a registered root, or nothing.
  std::optional<ResolvedPath> Resolve(std::string_view token) const;

 private:
  mutable base::SharedMutex mutex_;  // guards roots_
  std::map<std::string, std::string, std::less<>> roots_ GUARDED_BY(mutex_);
};

// Relative paths joined to base (and cleaned); "" and "." give base; an
// absolute path, or any path with an empty base, is kept.
std::string ResolveIn(std::string_view base, std::string_view path);

// What every reading tool calls first: the resolver's answer, else the path
// resolved against the working directory. resolver may be null.
ResolvedPath ResolveReadablePath(std::string_view work_dir, std::string_view path,
                                 const PathResolver* resolver);

// Whether a directory walk rooted at root passes over this directory: a name
// of the skip set (".git", "node_modules", ...) or the system's /proc, /dev
// and /sys; never the walk's root itself.
bool SkipWalkDir(std::string_view root, std::string_view path, std::string_view name);

// An editor client's view of files (its unsaved buffers included).
class FileOverlay {
 public:
  virtual ~FileOverlay() = default;
  // The client's current text, or nothing when it cannot serve the file.
  virtual std::optional<std::string> ReadTextFile(const base::Context& ctx,
                                                  const std::string& path) = 0;
  // false when the client does not take writes (the caller writes the disk).
  virtual base::Result<bool> WriteTextFile(const base::Context& ctx, const std::string& path,
                                           std::string_view text) = 0;
  // The connection's identity for write records; empty when it has none.
  virtual std::string RecoveryIdentity() { return {}; }
};

// The output of a command an editor client ran in its terminal.
struct TerminalRun {
  std::string Output;
  bool Handled = false;  // false: the client has no terminal, run it yourself
};

class TerminalRunner {
 public:
  virtual ~TerminalRunner() = default;
  // The error, when set, may be a TerminalExitError or TerminalTimeoutError.
  virtual base::Result<TerminalRun> RunCommand(const base::Context& ctx, const std::string& command,
                                               const std::string& work_dir, base::Duration timeout,
                                               const std::map<std::string, std::string>& env) = 0;
};

// A client terminal's command ended with a non-zero code: "exit status N".
class TerminalExitError : public base::ErrorBase {
 public:
  explicit TerminalExitError(int code) : code_(code) {}
  std::string Message() const override;
  int Code() const { return code_; }

 private:
  int code_;
};

// A client terminal's command ran out of time and was killed.
class TerminalTimeoutError : public base::ErrorBase {
 public:
  explicit TerminalTimeoutError(base::Duration timeout) : timeout_(timeout) {}
  std::string Message() const override;
  base::Duration Timeout() const { return timeout_; }

 private:
  base::Duration timeout_;
};

namespace detail {
// Trimmed, one leading "@" dropped, backslashes made "/", trailing "/" gone.
std::string NormalizeReadToken(std::string_view token);
// The local slash form of a rest below a read root, or nothing when it
// would leave the root.
std::optional<std::string> CleanReadSubpath(std::string_view rest);
}  // namespace detail

}  // namespace quillmar::tool::builtin
