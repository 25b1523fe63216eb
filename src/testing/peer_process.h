// A second process for tests that need one: a copy of the running test
// binary, started with a marker variable in its environment, that reads
// commands on its standard input one line at a time and answers each with a
// line on kPeerReplyFd. The test binary runs its peer side (for example from
// a global test environment) when it finds the marker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace quillmar::testing {

// The descriptor on which a peer writes its replies.
inline constexpr int kPeerReplyFd = 99;

class PeerProcess {
 public:
  // Starts the peer with argv[0] set to name and marker=value added to a copy
  // of this process's environment; its standard output goes to /dev/null.
  PeerProcess(std::string_view name, std::string_view marker, std::string_view value);
  // Kills and reaps the peer if it still runs.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Writes one command line; a peer that ended already shows in the reply.
  void Send(std::string_view command);
  // The next reply line; empty when the peer ended or took longer than
  // timeout.
  std::string Reply(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Send, then Reply with the default timeout.
  std::string Ask(std::string_view command);
  // Ends the peer at once (SIGKILL) and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  base::UniqueFd commands_;
  base::UniqueFd replies_;
};

}  // namespace quillmar::testing
