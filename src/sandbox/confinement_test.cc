#include "sandbox/confinement.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/unique_fd.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "proc/tree.h"
#include "sandbox/confinement_internal.h"
#include "sandbox/sandbox.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::sandbox {
namespace {

namespace fs = std::filesystem;

// Runs a shell script confined by policy and returns its exit status
// (128 + signal when killed), started in dir when one is given.
int RunConfined(const ConfinementPolicy& policy, const std::string& script,
                const std::string& dir = "") {
  std::vector<std::string> args = ConfinedArgs(policy, {"/bin/sh", "-c", script});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LandlockAbi() < 1) {
      GTEST_SKIP() << "this kernel offers no Landlock, so nothing here can be confined";
    }
    root_ = *base::EvalSymlinks(tmp_.Path().string());
    ws_ = root_ + "/ws";
    outside_ = root_ + "/outside";
    fs::create_directories(ws_);
    fs::create_directories(outside_);
    tmp_.WriteFile("outside/file", "original");
  }

  std::string Read(const std::string& path) { return testing::ReadFile(path); }

  testing::TempDir tmp_;
  std::string root_;
  std::string ws_;
  std::string outside_;
};

TEST_F(ConfinementTest, IsAvailableHere) {
  ConfinementCheck check = CheckConfinement({.WriteRoots = {ws_}});
  EXPECT_TRUE(check.Available) << check.Reason;
}

TEST_F(ConfinementTest, WritesStayInsideTheWriteRoots) {
  fs::create_directory_symlink(outside_, ws_ + "/dirlink");
  fs::create_symlink(outside_ + "/file", ws_ + "/filelink");
  ConfinementPolicy policy{.WriteRoots = {ws_}};
  struct Case {
    const char* Name;
    std::string Script;
    bool Allowed;
  } cases[] = {
      {"inside", "echo ok > " + ws_ + "/in.txt", true},
      {"device file", "echo ok > /dev/null", true},
      {"outside", "echo x > " + outside_ + "/new", false},
      {"dot-dot", "echo x > " + ws_ + "/../outside/new", false},
      {"symlinked directory", "echo x > " + ws_ + "/dirlink/new", false},
      {"symlinked file", "echo x >> " + ws_ + "/filelink", false},
      {"hard link of an outside file", "ln " + outside_ + "/file " + ws_ + "/hard", false},
      {"move an outside file in", "mv " + outside_ + "/file " + ws_ + "/moved", false},
      {"remove outside", "rm " + outside_ + "/file", false},
      {"make a directory outside", "mkdir " + outside_ + "/d", false},
  };
  for (const Case& c : cases) {
    int status = RunConfined(policy, c.Script + " 2>/dev/null");
    EXPECT_EQ(status == 0, c.Allowed) << c.Name << ": exit " << status;
  }
  // A command started inside its write root writes there by relative path.
  EXPECT_EQ(RunConfined(policy, "echo ok > rel.txt", ws_), 0);
  EXPECT_EQ(Read(ws_ + "/rel.txt"), "ok\n");
  EXPECT_EQ(Read(ws_ + "/in.txt"), "ok\n");
  EXPECT_EQ(Read(outside_ + "/file"), "original");
  EXPECT_FALSE(fs::exists(outside_ + "/new"));
  EXPECT_FALSE(fs::exists(ws_ + "/hard"));
  EXPECT_FALSE(fs::exists(outside_ + "/d"));
}

TEST_F(ConfinementTest, ProtectedRootsStayReadOnlyInsideAWriteRoot) {
  fs::create_directories(ws_ + "/.state");
  ConfinementPolicy policy{.WriteRoots = {ws_}, .ProtectedRoots = {ws_ + "/.state"}};
  EXPECT_EQ(RunConfined(policy, "touch " + ws_ + "/ok"), 0);
  EXPECT_NE(RunConfined(policy, "touch " + ws_ + "/.state/x 2>/dev/null"), 0);
  EXPECT_FALSE(fs::exists(ws_ + "/.state/x"));
  EXPECT_TRUE(fs::exists(ws_ + "/ok"));
}

TEST_F(ConfinementTest, ForbiddenReadRootsAreHidden) {
  tmp_.WriteFile("ws/secret/token.txt", "s3cr3t");
  tmp_.WriteFile("outside/credentials", "key=abc");
  ConfinementPolicy policy{.WriteRoots = {ws_},
                           .ForbidRead = {ws_ + "/secret", outside_ + "/credentials"}};
  std::string out = ws_ + "/seen";
  EXPECT_EQ(RunConfined(policy, "{ ls " + ws_ + "/secret; cat " + ws_ + "/secret/token.txt; cat " +
                                    outside_ + "/credentials; } > " + out + " 2>/dev/null; true"),
            0);
  EXPECT_EQ(Read(out), "");
  EXPECT_EQ(Read(outside_ + "/file"), "original");
  // Hiding happened in a private namespace: the host still sees the files.
  EXPECT_EQ(Read(ws_ + "/secret/token.txt"), "s3cr3t");
}

// A listener on 127.0.0.1 for the network cases.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_.Get(), 8);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  int Port() const { return port_; }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

TEST_F(ConfinementTest, ClosedNetworkRefusesTcpAndUdp) {
  Listener listener;
  std::string tcp = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.Port());
  std::string udp = "exec 3<>/dev/udp/127.0.0.1/" + std::to_string(listener.Port());
  ConfinementPolicy closed{.WriteRoots = {ws_}, .Network = false};
  ConfinementPolicy open{.WriteRoots = {ws_}, .Network = true};
  auto bash = [](const std::string& script) { return "bash -c '" + script + "' 2>/dev/null"; };
  EXPECT_EQ(RunConfined(open, bash(tcp)), 0);
  EXPECT_EQ(RunConfined(open, bash(udp)), 0);
  EXPECT_NE(RunConfined(closed, bash(tcp)), 0);
  EXPECT_NE(RunConfined(closed, bash(udp)), 0);
}

// Runs argv (a confined argument list) and returns its exit status.
int Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Each field of the request the rest of the program passes in reaches the
// confined command: every field is shown once set and once not.
TEST_F(ConfinementTest, EveryRequestFieldReachesTheCommand) {
  Listener listener;
  const std::string tcp =
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.Port()) + " 2>/dev/null";
  const std::string other = root_ + "/other";
  const std::string session = root_ + "/session";
  fs::create_directories(other);
  fs::create_directories(session);
  fs::create_directories(ws_ + "/.state");
  tmp_.WriteFile("ws/secret/token", "s3cr3t");
  const std::string socket_path = outside_ + "/agent.sock";
  base::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket_path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listening.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listening.Get(), 1), 0);

  const Spec base{.Mode = "enforce", .WriteRoots = {ws_}};
  auto with = [&](auto change) {
    Spec spec = base;
    change(spec);
    return spec;
  };
  struct Row {
    const char* Name;
    Spec Request;
    std::string Script;
    bool Succeeds;
  } rows[] = {
      {"network closed", base, tcp, false},
      {"network open", with([](Spec& s) { s.Network = true; }), tcp, true},
      {"write root", base, "touch " + ws_ + "/w", true},
      {"not a write root", with([&](Spec& s) { s.WriteRoots = {other}; }), "touch " + ws_ + "/w",
       false},
      {"session temporary directory", with([&](Spec& s) { s.SessionTemp = session; }),
       "touch " + session + "/t", true},
      {"no read roots", base, "cat " + outside_ + "/file", true},
      {"read roots", with([&](Spec& s) { s.ReadRoots = {other}; }), "cat " + outside_ + "/file",
       false},
      {"read roots include it", with([&](Spec& s) { s.ReadRoots = {outside_}; }),
       "cat " + outside_ + "/file", true},
      {"no protected root", base, "touch " + ws_ + "/.state/p", true},
      {"protected root", with([&](Spec& s) { s.ProtectedWriteRoots = {ws_ + "/.state"}; }),
       "touch " + ws_ + "/.state/q", false},
      {"no forbidden read root", base, "cat " + ws_ + "/secret/token", true},
      {"forbidden read root", with([&](Spec& s) { s.ForbidReadRoots = {ws_ + "/secret"}; }),
       "cat " + ws_ + "/secret/token", false},
      {"socket not named", with([](Spec& s) { s.Network = true; }), "test -S " + socket_path,
       false},
      {"socket named", with([&](Spec& s) {
         s.Network = true;
         s.UnixSockets = {socket_path};
       }),
       "test -S " + socket_path, true},
  };
  shells::Shell bash{shells::ShellKind::kBash, "/bin/bash"};
  for (const Row& row : rows) {
    ConfinedCommand confined = Command(bash, row.Script + " >/dev/null 2>&1", row.Request);
    ASSERT_TRUE(confined.Confined) << row.Name << ": " << UnavailableReason(row.Request);
    EXPECT_EQ(Spawn(confined.Args) == 0, row.Succeeds) << row.Name;
  }
}

// With the network closed no socket can be made, of any family or type,
// nor through io_uring, and none reaches the command from the program;
// socket pairs stay.
TEST_F(ConfinementTest, ClosedNetworkRefusesEverySocket) {
  base::Result<std::string> python = proc::LookPath("python3");
  if (!python) GTEST_SKIP() << "the socket calls are made from Python, which is not installed";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // inherited across exec
  base::UniqueFd mine(pair[0]);
  base::UniqueFd leaked(pair[1]);
  struct Row {
    const char* Name;
    std::string Call;
    bool WithOpenNetwork;  // whether the call succeeds when the network is open
  } rows[] = {
      {"IPv4 stream", "socket.socket(socket.AF_INET, socket.SOCK_STREAM)", true},
      {"IPv4 datagram", "socket.socket(socket.AF_INET, socket.SOCK_DGRAM)", true},
      {"IPv6 stream", "socket.socket(socket.AF_INET6, socket.SOCK_STREAM)", true},
      {"IPv6 datagram", "socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)", true},
      {"IPv4 raw", "socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)", false},
      {"IPv6 raw", "socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)", false},
      {"Unix stream", "socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)", true},
      {"Unix datagram", "socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)", true},
      {"netlink", "socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)", true},
      {"vsock", "socket.socket(40, socket.SOCK_STREAM)", false},
      {"packet", "socket.socket(socket.AF_PACKET, socket.SOCK_RAW)", false},
      {"io_uring",
       "(lambda libc: libc.syscall(425, 1, (ctypes.c_char * 120)()) >= 0 or "
       "(_ for _ in ()).throw(OSError(ctypes.get_errno(), 'io_uring')))"
       "(ctypes.CDLL(None, use_errno=True))",
       true},
      {"Unix datagram pair", "socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)", true},
      {"Unix sequenced-packet pair", "socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)",
       true},
      {"inherited socket", "socket.socket(fileno=" + std::to_string(leaked.Get()) + ").send(b'x')",
       false},
  };
  // One confined program per setting runs every call in a process of its
  // own and writes each one's exit status (3: refused) to a file.
  const std::string results = ws_ + "/results";
  std::string script = "import ctypes, os, socket, sys\n";
  std::string names;
  for (size_t i = 0; i < std::size(rows); ++i) {
    script += fmt::format("def row_{}():\n    {}\n", i, rows[i].Call);
    names += fmt::format("row_{}, ", i);
  }
  script +=
      "def stream_pair():\n    socket.socketpair()\n"
      "out = open('" +
      results +
      "', 'w')\n"
      "for call in [" +
      names +
      "stream_pair]:\n"
      "    pid = os.fork()\n"
      "    if pid == 0:\n"
      "        try:\n"
      "            call()\n"
      "            code = 0\n"
      "        except OSError:\n"
      "            code = 3\n"
      "        except BaseException:\n"
      "            code = 1\n"
      "        os._exit(code)\n"
      "    out.write(str(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])) + '\\n')\n";
  for (bool network : {false, true}) {
    ConfinementPolicy policy{.WriteRoots = {ws_}, .Network = network};
    std::filesystem::remove(results);
    ASSERT_EQ(Spawn(ConfinedArgs(policy, {*python, "-c", script})), 0) << "network " << network;
    std::vector<int> statuses;
    std::istringstream lines(testing::ReadFile(results));
    for (int status = 0; lines >> status;) statuses.push_back(status);
    ASSERT_EQ(statuses.size(), std::size(rows) + 1) << "network " << network;
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (!network) {
        EXPECT_EQ(statuses[i], 3) << rows[i].Name << " with the network closed";
      } else if (rows[i].WithOpenNetwork) {
        EXPECT_EQ(statuses[i], 0) << rows[i].Name << " with the network open";
      }
    }
    // A stream socket pair reaches no one outside: it always works.
    EXPECT_EQ(statuses.back(), 0) << "stream socket pair, network " << network;
  }
  char byte = 0;
  EXPECT_EQ(::recv(mine.Get(), &byte, 1, MSG_DONTWAIT), -1) << "nothing arrived";
}

// A repository the command makes is disarmed however the command ends:
// by its entry when it ends normally, and from the record the entry leaves
// when the command is killed (the program then finishes it) or the program
// dies with it (the next command finds it).
TEST_F(ConfinementTest, RepositoriesOfAKilledCommandAreDisarmedFromItsRecord) {
  using namespace std::chrono_literals;
  enum class End { kNormally, kKilled, kProgramDied };
  const struct {
    const char* Name;
    End How;
  } cases[] = {{"ends normally", End::kNormally},
               {"killed", End::kKilled},
               {"program died", End::kProgramDied}};
  // Inside the write root, where only the sandbox keeps the command off it.
  const std::string records = ws_ + "/.records";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string repo = ws_ + "/" + c.Name + "/.git";
    const std::string ready = ws_ + "/ready";
    fs::remove(ready);
    const std::string record = NewGitRecordPath(records);
    ConfinementPolicy policy{.WriteRoots = {ws_}, .GitRecord = record};
    const std::string script =
        "mkdir -p '" + repo + "/objects' '" + repo + "/refs' '" + repo + "/hooks' && echo " +
        "'ref: refs/heads/main' > '" + repo + "/HEAD' && printf '[core]\n\tfsmonitor = /x\n' > '" +
        repo + "/config' && echo planted > '" + repo + "/hooks/post-index-change' && " +
        "{ rm -rf " + records + "/* 2>/dev/null; touch " + ready + "; " +
        (c.How == End::kNormally ? "true; }" : "exec sleep 300; }");
    std::vector<std::string> args = ConfinedArgs(policy, {"/bin/sh", "-c", script});
    auto cmd = proc::NewCommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    ASSERT_TRUE(cmd->Start());
    // The limit only guards against a hang.
    ASSERT_TRUE(testing::Eventually([&] { return fs::exists(ready); }, 120s));
    if (c.How != End::kNormally) proc::KillTree(*cmd);
    (void)cmd->Wait();
    if (c.How == End::kNormally) {
      EXPECT_FALSE(fs::exists(record)) << "the entry removes its record";
    } else {
      // The command could not remove it, and nothing was disarmed yet.
      ASSERT_TRUE(fs::exists(record));
      EXPECT_TRUE(fs::exists(repo + "/hooks/post-index-change"));
      if (c.How == End::kKilled) {
        FinishConfinedCommand(record);
      } else {
        EXPECT_EQ(LeftGitRecords(records), std::vector<std::string>{record});
        HonourLeftGitRecords(records);
      }
      EXPECT_FALSE(fs::exists(record));
    }
    EXPECT_FALSE(fs::exists(repo + "/hooks/post-index-change"));
    EXPECT_EQ(Read(repo + "/config").find("fsmonitor"), std::string::npos);
    EXPECT_TRUE(fs::exists(repo + "/HEAD")) << "disarmed, not removed";
    EXPECT_TRUE(LeftGitRecords(records).empty());
  }
}

TEST(ConfinedArgsTest, RoundTripsThePolicy) {
  ConfinementPolicy policy{.WriteRoots = {"/w", "/t"},
                           .ProtectedRoots = {"/w/.s"},
                           .ForbidRead = {"/w/secret"},
                           .ReadRoots = {},
                           .Network = true,
                           .GitRecord = "/r/1.git-record"};
  std::vector<std::string> args = ConfinedArgs(policy, {"bash", "-c", "--write"});
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], "__quillmar-sandbox-exec");
  std::vector<std::string> command;
  base::Result<ConfinementPolicy> parsed =
      detail::ParseConfinedArgs(std::vector<std::string>(args.begin() + 2, args.end()), &command);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ(parsed->WriteRoots, policy.WriteRoots);
  EXPECT_EQ(parsed->ProtectedRoots, policy.ProtectedRoots);
  EXPECT_EQ(parsed->ForbidRead, policy.ForbidRead);
  EXPECT_TRUE(parsed->Network);
  EXPECT_EQ(parsed->GitRecord, policy.GitRecord);
  EXPECT_EQ(command, (std::vector<std::string>{"bash", "-c", "--write"}));

  EXPECT_EQ(detail::ParseConfinedArgs({"--bogus"}, &command).error().Message(),
            "unknown option --bogus");
  EXPECT_EQ(detail::ParseConfinedArgs({"--write", "/w", "--"}, &command).error().Message(),
            "no command to run");
}

}  // namespace
}  // namespace quillmar::sandbox
