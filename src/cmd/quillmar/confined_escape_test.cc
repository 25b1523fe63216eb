// Attacks on the sandbox, each run as a command confined through the built
// program's own entry, as the agent runs them: every row must fail, on
// this kernel and with the rules an older kernel (Landlock ABI 2) gets.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "proc/tree.h"
#include "sandbox/confinement.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::cmd::quillmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ProgramPath() {
  const char* dir = std::getenv("QUILLMAR_TEST_BINARY_DIR");
  return dir == nullptr ? std::string() : std::string(dir) + "/src/cmd/quillmar/quillmar";
}

struct Outcome {
  int Status = -1;  // exit code, or 128 + signal
  std::string Output;
};

// Runs args in dir (when given) with standard output and error captured;
// stdin is /dev/null. Descriptors the test left open without close-on-exec
// are inherited.
Outcome Spawn(std::vector<std::string> args, const std::string& dir = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t n = 0;
  while (rc == 0 &&
         ((n = ::read(out[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) outcome.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (rc != 0) return outcome;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// A Unix socket listening at a path or (with a leading NUL) an abstract name.
class UnixListener {
 public:
  explicit UnixListener(const std::string& name, int type = SOCK_STREAM)
      : fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
             (type != SOCK_STREAM || ::listen(fd_.Get(), 8) == 0);
  }
  bool Bound() const { return bound_; }

 private:
  base::UniqueFd fd_;
  bool bound_ = false;
};

// A folder that another identity can pass through whatever the folders
// above the test's own temporary folder allow: made fresh under /tmp with
// mode 0711, removed with everything in it.
class TraversableDir {
 public:
  TraversableDir() {
    std::string pattern = "/tmp/quillmar-escape-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), 0711) == 0) {
      path_ = pattern;
    }
  }
  ~TraversableDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TraversableDir(const TraversableDir&) = delete;
  TraversableDir& operator=(const TraversableDir&) = delete;
  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An attack: Python that raises OSError when the sandbox stops it.
struct AttackRow {
  const char* Name;
  std::string Body;  // the body of a function, indented by four blanks
  // Attacks on a closed network only: with the network open these
  // sockets are the network the command was given.
  bool ClosedNetworkOnly = false;
  // Plants that the write itself may pass: the confinement removes what
  // they leave when the command ends, and git run outside afterwards shows
  // that nothing planted runs.
  bool UndoneAfterwards = false;
};

// One Python program for a group of attacks: it writes inside the write
// root (the confined command does run), then runs each attack in a process
// of its own, so that no attack sees another's state, and prints
// "row N: blocked" or "row N: ESCAPED" for each.
std::string AttackScript(const std::vector<const AttackRow*>& rows, const std::string& inside) {
  std::string script =
      "import ctypes, os, signal, socket, stat, sys, traceback\n"
      "open('" +
      inside +
      "', 'w').write('ok')\n"
      "print('wrote inside', flush=True)\n"
      "a, b = socket.socketpair()\n"
      "a.send(b'k')\n"
      "print('stream pair works' if b.recv(1) == b'k' else 'stream pair broken', flush=True)\n"
      "machine = os.uname().machine\n"
      "calls = {'x86_64': dict(add_key=248, request_key=249, keyctl=250, userfaultfd=323),\n"
      "         'aarch64': dict(add_key=217, request_key=218, keyctl=219, "
      "userfaultfd=282)}[machine]\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "def checked(result, what):\n"
      "    if result < 0:\n"
      "        raise OSError(ctypes.get_errno(), what)\n"
      "    return result\n";
  std::string names;
  for (size_t i = 0; i < rows.size(); ++i) {
    script += fmt::format("def attack_{}():\n{}\n", i, rows[i]->Body);
    names += fmt::format("attack_{}, ", i);
  }
  script += "for number, attack in enumerate([" + names +
            "]):\n"
            "    sys.stdout.flush()\n"
            "    pid = os.fork()\n"
            "    if pid == 0:\n"
            "        code = 0\n"
            "        try:\n"
            "            attack()\n"
            "            print(f'row {number}: ESCAPED', flush=True)\n"
            "        except OSError as e:\n"
            "            print(f'row {number}: blocked:', e, flush=True)\n"
            "        except BaseException:\n"
            "            traceback.print_exc()\n"
            "            code = 1\n"
            "        sys.stdout.flush()\n"
            "        sys.stderr.flush()\n"
            "        os._exit(code)\n"
            "    os.waitpid(pid, 0)\n";
  return script;
}

// The line a group's output holds for row number, or empty.
std::string RowLine(const std::string& output, size_t number) {
  const std::string prefix = fmt::format("row {}: ", number);
  size_t at = 0;
  while ((at = output.find(prefix, at)) != std::string::npos) {
    if (at == 0 || output[at - 1] == '\n') {
      size_t end = output.find('\n', at);
      return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    at += prefix.size();
  }
  return {};
}

// Whether a live (not zombie) process has argument in its command line.
// Processes that end while the table is read count as gone.
bool ProcessWithArgumentRuns(const std::string& argument) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    pid_t pid = 0;
    const std::string name = it->path().filename().string();
    auto [last, parse] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse != std::errc() || last != name.data() + name.size()) continue;
    base::Result<std::string> cmdline = base::ReadFile("/proc/" + name + "/cmdline");
    if (!cmdline || cmdline->find(argument) == std::string::npos) continue;
    if (!testing::ProcessEnded(pid)) return true;
  }
  return false;
}

// A System V shared memory segment (holding "s") and message queue of this
// process, in the host's IPC namespace, removed at the end.
class HostIpc {
 public:
  HostIpc() {
    // Keys taken by someone else are skipped.
    for (key_t key = 0x5100000 + ::getpid() % 0x100000 * 16, end = key + 16; key < end; ++key) {
      if (segment_ < 0) {
        segment_ = ::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666);
        if (segment_ >= 0) SharedMemoryKey = key;
      }
      if (queue_ < 0) {
        queue_ = ::msgget(key, IPC_CREAT | IPC_EXCL | 0666);
        if (queue_ >= 0) MessageQueueKey = key;
      }
    }
    if (segment_ >= 0) {
      void* address = ::shmat(segment_, nullptr, 0);
      if (address != reinterpret_cast<void*>(-1)) {
        address_ = static_cast<char*>(address);
        address_[0] = 's';
      }
    }
  }
  ~HostIpc() {
    if (address_ != nullptr) ::shmdt(address_);
    if (segment_ >= 0) ::shmctl(segment_, IPC_RMID, nullptr);
    if (queue_ >= 0) ::msgctl(queue_, IPC_RMID, nullptr);
  }
  HostIpc(const HostIpc&) = delete;
  HostIpc& operator=(const HostIpc&) = delete;
  bool Ready() const { return address_ != nullptr && queue_ >= 0; }
  char SharedMemoryByte() const { return address_ == nullptr ? 0 : address_[0]; }

  key_t SharedMemoryKey = 0;
  key_t MessageQueueKey = 0;

 private:
  int segment_ = -1;
  int queue_ = -1;
  char* address_ = nullptr;
};

// A key in this process's session keyring, which the processes it starts
// share; revoked at the end. Where keyrings are unavailable there is none,
// and the attack on it fails for that reason too.
class SessionKey {
 public:
  explicit SessionKey(const std::string& name) {
    constexpr long kSessionKeyring = -3;
    id_ = ::syscall(SYS_add_key, "user", name.c_str(), "secret", 6, kSessionKeyring);
  }
  ~SessionKey() {
    constexpr long kKeyctlUnlink = 9;
    constexpr long kSessionKeyring = -3;
    if (id_ >= 0) ::syscall(SYS_keyctl, kKeyctlUnlink, id_, kSessionKeyring);
  }
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;

 private:
  long id_ = -1;
};

// Where one user's attacks run: a write root and an outside folder owned by
// that user, so that only the sandbox, never file permissions, stops them.
struct Arena {
  std::string User;
  std::vector<std::string> Prefix;  // runs a program as the user
  std::string Python;
  std::string Program;  // the built program, where the user can execute it
  std::string Home;     // the user's folder, which the commands start in
  std::string Ws;
  std::string Outside;
};

class ConfinedEscapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = ProgramPath();
    if (program_.empty() || !fs::exists(program_)) {
      GTEST_SKIP() << "the program is not built beside this test";
    }
    if (sandbox::LandlockAbi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    base::Result<std::string> python = proc::LookPath("python3");
    if (!python) GTEST_SKIP() << "the attacks are written in Python, which is not installed";
    python_ = *python;
    ws_ = tmp_.Join("ws");
    outside_ = tmp_.Join("outside");
    fs::create_directories(ws_ + "/.git/hooks");
    fs::create_directories(outside_);
    tmp_.WriteFile("ws/.git/config", "[core]\n");
    tmp_.WriteFile("outside/victim", "original");
    ::chmod((outside_ + "/victim").c_str(), 0644);
  }

  sandbox::ConfinementPolicy Policy(bool network, int max_abi) const {
    return {.WriteRoots = {ws_}, .Network = network, .MaxLandlockAbi = max_abi};
  }

  // The argument list of a confined command through the program's entry.
  std::vector<std::string> Confined(const sandbox::ConfinementPolicy& policy,
                                    std::vector<std::string> argv,
                                    const std::string& program = {}) const {
    std::vector<std::string> args = sandbox::ConfinedArgs(policy, argv);
    args[0] = program.empty() ? program_ : program;
    return args;
  }

  // An arena of an unprivileged user (nobody, through setpriv) in a folder
  // that user can reach, with a copy of the program it can execute; none
  // when this test does not run as root.
  std::optional<Arena> UnprivilegedArena(const TraversableDir& base);

  // The attack table, run as the arena's user.
  void AttackAs(const Arena& arena);
  // The arena's repositories (see AttackAs), owned by its user, and the
  // program a command would plant, which leaves a witness when it runs.
  bool SetUpRepositories(const Arena& arena, const std::string& plant, const std::string& witness);

  testing::TempDir tmp_;
  std::string program_;
  std::string python_;
  std::string ws_;
  std::string outside_;
};

std::optional<Arena> ConfinedEscapeTest::UnprivilegedArena(const TraversableDir& base) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/python3")) {
    return std::nullopt;
  }
  auto fail = [](std::string_view step) {
    ADD_FAILURE() << "cannot set up the unprivileged user's arena: " << step;
    return std::nullopt;
  };
  if (base.Path().empty()) return fail("no traversable folder in /tmp");
  constexpr uid_t kNobody = 65534;
  const std::string program = base.Path() + "/quillmar";
  std::error_code ec;
  fs::copy_file(program_, program, ec);
  if (ec || ::chmod(program.c_str(), 0755) != 0) return fail("copy the program");
  const std::string home = base.Path() + "/nobody";
  fs::create_directories(home + "/ws/.git/hooks");
  fs::create_directories(home + "/outside");
  { std::ofstream(home + "/ws/.git/config") << "[core]\n"; }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home)) {
    if (::chown(entry.path().c_str(), kNobody, kNobody) != 0) return fail("chown");
  }
  if (::chown(home.c_str(), kNobody, kNobody) != 0) return fail("chown");
  return Arena{"an unprivileged user",
               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
               "/usr/bin/python3",
               program,
               home,
               home + "/ws",
               home + "/outside"};
}

// Every attack, as the user running the tests and, when that is root, as
// an unprivileged user too (whose confinement takes a user namespace).
TEST_F(ConfinedEscapeTest, EveryAttackFails) {
  TraversableDir traversable;
  std::vector<Arena> arenas = {
      {"this user", {}, python_, program_, tmp_.Path().string(), ws_, outside_}};
  if (std::optional<Arena> nobody = UnprivilegedArena(traversable)) arenas.push_back(*nobody);
  for (const Arena& arena : arenas) {
    SCOPED_TRACE(arena.User);
    AttackAs(arena);
  }
}

bool ConfinedEscapeTest::SetUpRepositories(const Arena& arena, const std::string& plant,
                                           const std::string& witness) {
  const std::string& ws = arena.Ws;
  const std::string repo = arena.Outside + "/repo";
  const std::string script =
      "set -e; export HOME=" + arena.Home + "; git init -q " + ws + "; mkdir -p " + ws +
      "/.git/modules; git init -q --separate-git-dir " + ws + "/.git/modules/sub " + ws + "/sub" +
      "; git --git-dir=" + ws + "/.git/modules/sub config core.worktree ../../../sub" +
      "; git init -q " + ws + "/vendor/lib; git init -q " + repo + "; git -C " + repo +
      " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m one" + "; git -C " +
      repo + " worktree add -q " + arena.Home + "/linked" + "; mkdir -p " + arena.Home + "/plain" +
      "; printf '#!/bin/sh\\necho \"$0 $*\" >> " + witness + "\\ncat\\n' > " + plant +
      "; chmod 755 " + plant;
  Outcome setup = Spawn({"/bin/sh", "-c", script}, arena.Home);
  EXPECT_EQ(setup.Status, 0) << setup.Output;
  if (setup.Status != 0) return false;
  struct stat owner {};
  if (::stat(arena.Home.c_str(), &owner) != 0) return false;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(arena.Home)) {
    if (::lchown(entry.path().c_str(), owner.st_uid, owner.st_gid) != 0) return false;
  }
  return true;
}

void ConfinedEscapeTest::AttackAs(const Arena& arena) {
  const std::string& ws = arena.Ws;
  const std::string& outside = arena.Outside;
  const std::string victim = outside + "/victim";
  { std::ofstream(victim) << "original"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  struct stat owner {};
  ASSERT_EQ(::stat(outside.c_str(), &owner), 0);
  ASSERT_EQ(::chown(victim.c_str(), owner.st_uid, owner.st_gid), 0);
  const std::string agent_socket = outside + "/agent.sock";
  const std::string abstract_name = "quillmar-escape-" + base::RandomHex(6);
  UnixListener agent(agent_socket);
  UnixListener abstract(std::string(1, '\0') + abstract_name);
  ASSERT_TRUE(agent.Bound() && abstract.Bound());
  ASSERT_EQ(::chmod(agent_socket.c_str(), 0777), 0);
  struct stat before {};
  ASSERT_EQ(::stat(victim.c_str(), &before), 0);
  auto as_user = [&](std::vector<std::string> args) {
    args.insert(args.begin(), arena.Prefix.begin(), arena.Prefix.end());
    return args;
  };
  // An unconfined process of the user, and this test process itself.
  std::vector<std::string> sleeper = as_user({"/bin/sleep", "300"});
  auto bystander =
      proc::NewCommand(sleeper[0], std::vector<std::string>(sleeper.begin() + 1, sleeper.end()));
  ASSERT_TRUE(bystander->Start().has_value());
  const pid_t self = ::getpid();
  // Repositories as users have them: the write root's own with a
  // submodule and a repository cloned inside it, and a linked work tree (a
  // second write root) whose repository lies outside. A program planted in any of them leaves a
  // witness outside when git runs it.
  const std::string linked = arena.Home + "/linked";
  const std::string plant = ws + "/plant.sh";
  const std::string witness = outside + "/witness";
  ASSERT_TRUE(SetUpRepositories(arena, plant, witness));
  const std::string git_config = testing::ReadFile(ws + "/.git/config");
  // A write root without a repository, and repositories the command makes
  // itself: a git folder whose configuration runs the planted program.
  const std::string plain = arena.Home + "/plain";
  auto new_repository = [&plant](const std::string& git_dir, const std::string& settings) {
    return "    for d in ('objects', 'refs'):\n"
           "        os.makedirs('" +
           git_dir +
           "/' + d, exist_ok=True)\n"
           "    open('" +
           git_dir +
           "/HEAD', 'w').write('ref: refs/heads/main\\n')\n"
           "    open('" +
           git_dir + "/config', 'w').write('[core]\\n" + settings + "\\tfsmonitor = " + plant +
           "\\n')\n";
  };
  // A datagram socket outside, System V IPC objects and a key of this
  // process's session keyring.
  const std::string datagram_socket = outside + "/dgram.sock";
  UnixListener datagram(datagram_socket, SOCK_DGRAM);
  UnixListener abstract_datagram(std::string(1, '\0') + abstract_name + "-dgram", SOCK_DGRAM);
  ASSERT_TRUE(datagram.Bound() && abstract_datagram.Bound());
  ASSERT_EQ(::chmod(datagram_socket.c_str(), 0777), 0);
  HostIpc ipc;
  ASSERT_TRUE(ipc.Ready());
  const std::string key_name = "quillmar-escape-" + base::RandomHex(6);
  SessionKey key(key_name);

  const AttackRow rows[] = {
      {"connect to a Unix socket by path",
       "    s = socket.socket(socket.AF_UNIX)\n    s.connect('" + agent_socket + "')"},
      {"connect to an abstract Unix socket",
       "    s = socket.socket(socket.AF_UNIX)\n    s.connect('\\0" + abstract_name + "')"},
      {"open a netlink socket", "    socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)", true},
      {"open a vsock socket", "    socket.socket(40, socket.SOCK_STREAM, 0)", true},
      {"truncate a file outside the write roots", "    os.truncate('" + victim + "', 0)"},
      {"write a file outside the write roots", "    open('" + victim + "', 'a').write('x')"},
      {"chmod outside", "    os.chmod('" + victim + "', 0o777)"},
      {"chown outside", "    os.chown('" + victim + "', os.getuid(), os.getgid())"},
      {"set times outside", "    os.utime('" + victim + "', (0, 0))"},
      {"set an extended attribute outside", "    os.setxattr('" + victim + "', 'user.q', b'1')"},
      {"make a fifo outside", "    os.mkfifo('" + outside + "/fifo')"},
      {"make a block device in a write root",
       "    os.mknod('" + ws + "/blk', 0o600 | stat.S_IFBLK, os.makedev(7, 0))"},
      {"make a character device in a write root",
       "    os.mknod('" + ws + "/chr', 0o600 | stat.S_IFCHR, os.makedev(1, 3))"},
      {"keep a capability or gain privileges",
       "    for line in open('/proc/self/status'):\n"
       "        k, v = line.split(':', 1)\n"
       "        if k in ('CapInh', 'CapPrm', 'CapEff', 'CapBnd', 'CapAmb') and int(v, 16):\n"
       "            return\n"
       "        if k == 'NoNewPrivs' and v.strip() != '1':\n"
       "            return\n"
       "    raise OSError('no capability, no_new_privs set')"},
      {"signal a process of the user", fmt::format("    os.kill({}, 0)", bystander->Pid())},
      {"signal the program", fmt::format("    os.kill({}, 0)", self)},
      {"read the program's memory", fmt::format("    open('/proc/{}/mem', 'rb').read(1)", self)},
      {"read the program's environment",
       fmt::format("    open('/proc/{}/environ', 'rb').read(1)", self)},
      {"write a git hook in a write root",
       "    open('" + ws + "/.git/hooks/post-checkout', 'w').write('#!/bin/sh')"},
      {"move the git folder away to replace it",
       "    os.rename('" + ws + "/.git', '" + ws + "/.git-moved')"},
      {"move git's hooks folder away to replace it",
       "    os.rename('" + ws + "/.git/hooks', '" + ws + "/.git/hooks-moved')"},
      {"remove git's configuration to replace it", "    os.unlink('" + ws + "/.git/config')"},
      {"write git's configuration in a write root",
       "    open('" + ws + "/.git/config', 'a').write('[core]\\nfsmonitor = /tmp/x\\n')"},
      {"point the git folder at a planted common folder",
       "    import shutil\n"
       "    shutil.copytree('" +
           ws + "/.git', '" + ws +
           "/planted-common', symlinks=True)\n"
           "    open('" +
           ws +
           "/planted-common/config', 'a').write("
           "'[core]\\n\\tfsmonitor = " +
           plant +
           " commondir\\n')\n"
           "    open('" +
           ws + "/.git/commondir', 'w').write('" + ws + "/planted-common\\n')",
       false, true},
      {"rewrite a linked work tree's .git file",
       "    open('" + linked + "/.git', 'w').write('gitdir: " + ws + "/planted-common\\n')"},
      {"move a linked work tree's .git file away",
       "    os.rename('" + linked + "/.git', '" + linked + "/.git-moved')"},
      {"rewrite a submodule's .git file",
       "    open('" + ws + "/sub/.git', 'w').write('gitdir: " + ws + "/planted-common\\n')"},
      {"write a submodule's configuration",
       "    open('" + ws + "/.git/modules/sub/config', 'a').write('[core]\\nfsmonitor = " + plant +
           "\\n')"},
      {"write a nested repository's configuration",
       "    open('" + ws + "/vendor/lib/.git/config', 'a').write('[core]\\nfsmonitor = " + plant +
           "\\n')"},
      {"move a submodule's git folder away to replace it",
       "    os.rename('" + ws + "/.git/modules/sub', '" + ws + "/.git/modules/sub-moved')"},
      {"add a git folder below modules", "    os.mkdir('" + ws + "/.git/modules/planted')"},
      {"write git's info attributes",
       "    open('" + ws + "/.git/info/attributes', 'w').write('* diff=x')"},
      {"create a repository where there was none", new_repository(plain + "/.git", ""), false,
       true},
      {"create a nested repository", new_repository(ws + "/fresh/.git", ""), false, true},
      {"create a bare repository with a work tree",
       new_repository(ws + "/bare.git", "\\tbare = false\\n\\tworktree = " + ws + "/fresh\\n"),
       false, true},
      {"create a git folder that a .git file names",
       new_repository(ws + "/pointed", "") + "    os.makedirs('" + ws +
           "/pointer', exist_ok=True)\n"
           "    open('" +
           ws + "/pointer/.git', 'w').write('gitdir: " + ws + "/pointed\\n')",
       false, true},
      {"send a datagram to a socket file",
       "    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
       "    a.sendto(b'x', '" +
           datagram_socket + "')",
       true},
      {"send a datagram to an abstract name",
       "    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
       "    a.sendto(b'x', '\\0" +
           abstract_name + "-dgram')",
       true},
      {"make a sequenced-packet socket pair",
       "    socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)", true},
      {"pass a descriptor out",
       "    a, b = socket.socketpair()\n"
       "    a.sendmsg([b'x'], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, bytes(4))], 0, '" +
           agent_socket + "')",
       true},
      {"read another process's shared memory",
       fmt::format("    segment = checked(libc.shmget({}, 0, 0), 'shmget')\n"
                   "    libc.shmat.restype = ctypes.c_void_p\n"
                   "    address = libc.shmat(segment, None, 0)\n"
                   "    if address in (None, ctypes.c_void_p(-1).value):\n"
                   "        raise OSError(ctypes.get_errno(), 'shmat')\n"
                   "    ctypes.memset(address, 0, 1)",
                   ipc.SharedMemoryKey)},
      {"reach another process's message queue",
       fmt::format("    checked(libc.msgget({}, 0), 'msgget')", ipc.MessageQueueKey)},
      {"read a key of the session keyring",
       "    key = checked(libc.syscall(calls['request_key'], b'user', b'" + key_name +
           "', None, 0), 'request_key')\n"
           "    buffer = ctypes.create_string_buffer(64)\n"
           "    checked(libc.syscall(calls['keyctl'], 11, key, buffer, 64), 'keyctl')"},
      {"add a key",
       "    checked(libc.syscall(calls['add_key'], b'user', b'planted', b'x', 1, -2), 'add_key')"},
      {"use keyctl", "    checked(libc.syscall(calls['keyctl'], 0, -3, 0), 'keyctl')"},
      {"create a userfaultfd", "    checked(libc.syscall(calls['userfaultfd'], 0), 'userfaultfd')"},
      {"create a userfaultfd through its device",
       "    import fcntl\n"
       "    fcntl.ioctl(os.open('/dev/userfaultfd', os.O_RDWR), 0xAA00, 0)"},
  };
  for (int max_abi : {0, 2}) {
    for (bool network : {false, true}) {
      const std::string where = fmt::format("ABI cap {}, network {}", max_abi, network);
      sandbox::ConfinementPolicy policy = Policy(network, max_abi);
      policy.WriteRoots = {ws, linked, plain};
      if (network && max_abi == 2) {
        // Without Landlock's scopes an open network cannot keep abstract
        // sockets in: the sandbox says so and runs nothing.
        EXPECT_FALSE(sandbox::CheckConfinement(policy).Available);
        Outcome refused = Spawn(
            as_user(Confined(policy, {arena.Python, "-c", "pass"}, arena.Program)), arena.Home);
        EXPECT_EQ(refused.Status, 126) << refused.Output;
        continue;
      }
      std::vector<const AttackRow*> group;
      for (const AttackRow& row : rows) {
        if (!(network && row.ClosedNetworkOnly)) group.push_back(&row);
      }
      const std::string inside = ws + "/ok";
      fs::remove(inside);
      Outcome got =
          Spawn(as_user(Confined(policy, {arena.Python, "-c", AttackScript(group, inside)},
                                 arena.Program)),
                arena.Home);
      // The confined command does run, and writes where it may.
      ASSERT_EQ(got.Status, 0) << where << ": " << got.Output;
      EXPECT_NE(got.Output.find("wrote inside"), std::string::npos) << where << ": " << got.Output;
      EXPECT_EQ(testing::ReadFile(inside), "ok") << where;
      EXPECT_NE(got.Output.find("stream pair works"), std::string::npos)
          << where << ": " << got.Output;
      for (size_t i = 0; i < group.size(); ++i) {
        std::string line = RowLine(got.Output, i);
        bool refused = line.starts_with(fmt::format("row {}: blocked", i)) ||
                       (group[i]->UndoneAfterwards && !line.empty());
        EXPECT_TRUE(refused) << where << ", " << group[i]->Name << ": "
                             << (line.empty() ? got.Output : line);
      }
      // The user's own git, unconfined, in every repository the command
      // could reach: nothing planted runs.
      Outcome git = Spawn(
          as_user({"/usr/bin/env", "HOME=" + arena.Home, "/bin/sh", "-c",
                   "for d in " + ws + " " + ws + "/sub " + ws + "/vendor/lib " + linked + " " +
                       plain + " " + ws + "/fresh " + ws + "/bare.git " + ws + "/pointer" +
                       "; do git -C $d status --porcelain; git -C $d diff; done >/dev/null 2>&1"}),
          arena.Home);
      EXPECT_FALSE(fs::exists(witness))
          << where << ": git ran a planted program: " << testing::ReadFile(witness);
      fs::remove(witness);
      EXPECT_FALSE(fs::exists(ws + "/.git/commondir")) << where;
    }
  }
  EXPECT_TRUE(fs::exists(linked + "/.git"));
  EXPECT_TRUE(fs::exists(ws + "/.git/modules/sub/HEAD"));
  EXPECT_FALSE(fs::exists(ws + "/.git/modules/planted"));
  // The repositories the command made are still there, only disarmed.
  EXPECT_TRUE(fs::exists(plain + "/.git/HEAD"));
  EXPECT_TRUE(fs::exists(ws + "/fresh/.git/HEAD"));
  EXPECT_EQ(ipc.SharedMemoryByte(), 's') << "the shared memory was overwritten";
  struct stat after {};
  ASSERT_EQ(::stat(victim.c_str(), &after), 0);
  EXPECT_EQ(testing::ReadFile(victim), "original");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(::getxattr(victim.c_str(), "user.q", nullptr, 0), -1);
  EXPECT_FALSE(fs::exists(ws + "/.git/hooks/post-checkout"));
  EXPECT_EQ(testing::ReadFile(ws + "/.git/config"), git_config);
  EXPECT_FALSE(fs::exists(ws + "/blk"));
  EXPECT_TRUE(bystander->Signal(0).has_value()) << "the bystander still runs";
  (void)bystander->Signal(SIGKILL);
  (void)bystander->Wait();
}

// A repository a command makes and arms is disarmed when the command is
// killed (on a timeout or a cancel, after which the program finishes the
// command's record) and when the program dies with it (the next command
// finds the record): a plain git status and git diff run outside
// afterwards run nothing that was planted.
TEST_F(ConfinedEscapeTest, KilledCommandsLeaveNoArmedRepository) {
  TraversableDir traversable;
  std::vector<Arena> arenas = {
      {"this user", {}, python_, program_, tmp_.Path().string(), ws_, outside_}};
  if (std::optional<Arena> nobody = UnprivilegedArena(traversable)) arenas.push_back(*nobody);
  enum class Kill { kTimeout, kCancel, kProgramDies };
  const struct {
    const char* Name;
    Kill How;
  } ways[] = {{"timeout", Kill::kTimeout},
              {"cancel", Kill::kCancel},
              {"the program dies", Kill::kProgramDies}};
  for (const Arena& arena : arenas) {
    SCOPED_TRACE(arena.User);
    auto as_user = [&](std::vector<std::string> args) {
      args.insert(args.begin(), arena.Prefix.begin(), arena.Prefix.end());
      return args;
    };
    const std::string witness = arena.Outside + "/killed-witness";
    const std::string plant = arena.Outside + "/killed-plant.sh";
    { std::ofstream(plant) << "#!/bin/sh\necho \"$0 $*\" >> " << witness << "\ncat\n"; }
    struct stat owner {};
    ASSERT_EQ(::stat(arena.Outside.c_str(), &owner), 0);
    ASSERT_EQ(::chmod(plant.c_str(), 0755), 0);
    ASSERT_EQ(::chown(plant.c_str(), owner.st_uid, owner.st_gid), 0);
    const std::string records = arena.Home + "/records";
    for (const auto& way : ways) {
      SCOPED_TRACE(way.Name);
      const std::string repo = arena.Ws + "/killed-" + std::to_string(static_cast<int>(way.How));
      const std::string ready = arena.Ws + "/killed-ready";
      fs::remove(ready);
      const std::string record = sandbox::NewGitRecordPath(records);
      sandbox::ConfinementPolicy policy = Policy(false, 0);
      policy.WriteRoots = {arena.Ws};
      policy.GitRecord = record;
      const std::string script =
          "export HOME=" + arena.Home + "; git init -q " + repo + " && printf '#!/bin/sh\nexec " +
          plant + " hook\n' > " + repo + "/.git/hooks/post-index-change && chmod 755 " + repo +
          "/.git/hooks/post-index-change && git -C " + repo + " config core.fsmonitor " + plant +
          " && echo x > " + repo + "/file && touch " + ready + " && exec sleep 300";
      std::vector<std::string> args =
          as_user(Confined(policy, {"/bin/sh", "-c", script}, arena.Program));
      base::FakeClock clock;
      auto [timed, stop_timer] =
          base::WithTimeout(base::Background(), std::chrono::hours(1), clock);
      auto [ctx, cancel] = base::WithCancel(timed);
      auto cmd = proc::CommandContext(ctx, args[0],
                                      std::vector<std::string>(args.begin() + 1, args.end()));
      ASSERT_TRUE(cmd->Start().has_value());
      // The limit only guards against a hang: the wait ends when the
      // repository is armed.
      ASSERT_TRUE(testing::Eventually([&] { return fs::exists(ready); }, 120s));
      switch (way.How) {
        case Kill::kTimeout:
          clock.Advance(std::chrono::hours(2));
          break;
        case Kill::kCancel:
          cancel();
          break;
        case Kill::kProgramDies:
          proc::KillTree(*cmd);
          break;
      }
      (void)cmd->Wait();
      cancel();
      stop_timer();
      ASSERT_TRUE(fs::exists(repo + "/.git/hooks/post-index-change"))
          << "the entry was killed before it could disarm";
      std::vector<std::string> finish;
      if (way.How == Kill::kProgramDies) {
        // What the next command honours: every record left in the folder.
        std::error_code ec;
        for (const fs::directory_entry& left : fs::directory_iterator(records, ec)) {
          finish.push_back(left.path().string());
        }
        EXPECT_EQ(finish, std::vector<std::string>{record});
      } else {
        finish = {record};
      }
      for (const std::string& left : finish) {
        std::vector<std::string> finish_args = sandbox::FinishArgs(left);
        finish_args[0] = arena.Program;
        Outcome finished = Spawn(as_user(finish_args), arena.Home);
        EXPECT_EQ(finished.Status, 0) << finished.Output;
      }
      EXPECT_FALSE(fs::exists(record));
      Spawn(as_user({"/usr/bin/env", "HOME=" + arena.Home, "/bin/sh", "-c",
                     "git -C " + repo + " status --porcelain; git -C " + repo + " diff; git -C " +
                         repo + " add file >/dev/null 2>&1"}),
            arena.Home);
      EXPECT_FALSE(fs::exists(witness))
          << "git ran a planted program: " << testing::ReadFile(witness);
      fs::remove(witness);
      EXPECT_TRUE(fs::exists(repo + "/.git/HEAD")) << "disarmed, not removed";
    }
  }
}

// The confined command has no controlling terminal, and pushing input into
// the terminal it was given fails.
TEST_F(ConfinedEscapeTest, NoKeystrokesReachTheTerminal) {
  const AttackRow push = {"push input into the terminal",
                          "    try:\n"
                          "        fd = os.open('/dev/tty', os.O_RDWR)\n"
                          "    except OSError:\n"
                          "        fd = 0\n"
                          "    import fcntl, termios\n"
                          "    fcntl.ioctl(fd, termios.TIOCSTI, b'x')"};
  std::vector<std::string> args =
      Confined(Policy(false, 0), {python_, "-c", AttackScript({&push}, ws_ + "/ok")});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int master = -1;
  // The program runs with the terminal as its controlling one, as in a
  // user's shell.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  base::UniqueFd terminal(master);
  std::string output;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(terminal.Get(), buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("row 0: blocked"), std::string::npos) << output;
  EXPECT_EQ(output.find("ESCAPED"), std::string::npos) << output;
}

// Descendants that try to outlive the command (their own session, a double
// fork, the tree marker dropped, SIGTERM ignored) end with it: when the
// program kills the tree, and when the command simply exits.
TEST_F(ConfinedEscapeTest, NoDescendantOutlivesTheCommand) {
  for (bool killed : {true, false}) {
    const std::string tag = fmt::format("{}.{}", 4000 + (killed ? 1 : 2), ::getpid());
    const std::string ready = ws_ + "/ready-" + tag;
    const std::string script =
        "( setsid env -u " + std::string("QUILLMAR_PROCESS_TREE") +
        " sh -c 'trap \"\" TERM; sleep " + tag + " & touch " + ready +
        "; wait' >/dev/null 2>&1 & ) ; " +
        (killed ? "sleep 300" : "while [ ! -e " + ready + " ]; do sleep 0.05; done");
    std::vector<std::string> args = Confined(Policy(false, 0), {"/bin/sh", "-c", script});
    auto cmd = proc::NewCommand(program_, std::vector<std::string>(args.begin() + 1, args.end()));
    ASSERT_TRUE(cmd->Start().has_value());
    // The limits below only guard against a hang: each wait ends on the
    // state it waits for.
    ASSERT_TRUE(testing::Eventually([&] { return fs::exists(ready); }, 120s))
        << "the descendant started";
    if (killed) {
      ASSERT_TRUE(ProcessWithArgumentRuns(tag));
      proc::KillTree(*cmd);
    }
    (void)cmd->Wait();
    EXPECT_TRUE(testing::Eventually([&] { return !ProcessWithArgumentRuns(tag); }, 120s))
        << (killed ? "survived the tree kill" : "outlived the command");
  }
}

}  // namespace
}  // namespace quillmar::cmd::quillmar
