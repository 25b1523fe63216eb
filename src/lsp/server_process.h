// One language-server program running as a child process, its standard
// input and output on pipes and its standard error discarded. It runs in a
// process group of its own and, when the program can hold process trees
// (proc/tree_root.h), below a tree root, so that every helper the server
// started goes with it, even one that left the group.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "lsp/conn.h"

namespace quillmar::lsp {

class ServerProcess {
 public:
  // Starts program (a full path) with args in dir and the given
  // environment ("NAME=value" entries).
  [[nodiscard]] static base::Result<std::unique_ptr<ServerProcess>> Start(
      const std::string& program, const std::vector<std::string>& args, const std::string& dir,
      const std::vector<std::string>& env);
  // Kills and reaps the process if that has not happened yet.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads the server's output; 0 once it closed it.
  ReadFn Reader();
  // Writes to the server's input; a write to a server that has exited fails
  // with the write's error (never a signal).
  WriteFn Writer();
  // Stops the server and every helper it started (the tree root ends them,
  // then SIGKILL to the process group), then reaps the process; the reader
  // then sees the end of the output. Idempotent.
  void Kill();
  // Whether the process has ended (reaping it, and stopping its group, if
  // it just did).
  bool Exited();
  pid_t Pid() const { return pid_; }

 private:
  ServerProcess() = default;

  pid_t pid_ = -1;
  bool held_ = false;  // started below a tree root
  base::Mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
  base::UniqueFd to_server_;
  base::UniqueFd from_server_;
  // Written once the process is reaped; wakes a reader waiting for output.
  base::UniqueFd abort_read_;
  base::UniqueFd abort_write_;
};

// The environment for a server: the program's own with credentials
// removed, then each extra entry (overriding an inherited one).
std::vector<std::string> ServerEnvironment(const std::map<std::string, std::string>& extra);

}  // namespace quillmar::lsp
