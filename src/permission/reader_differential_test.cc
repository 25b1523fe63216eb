// Runs every line the analysis calls a reader, for real, in a scratch
// folder where planted programs record being run: a payload named by the
// line's options (./p, ./payload.py, a kubeconfig's exec plugin) and, ahead
// of the system folders on PATH, a recorder under the name of every common
// program (the line's own program passes through to the real one). A reader line must run nothing
// but the program it names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "permission/bash_approval.h"
#include "shellsafe/shellsafe.h"
#include "testing/temp_dir.h"

namespace quillmar::permission {
namespace {

namespace fs = std::filesystem;

bool IsReader(std::string_view line) {
  return BashCommandIsReadOnly(nlohmann::json{{"command", line}}.dump());
}

// Programs a reader could be led to run: shells, pagers, editors,
// browsers, interpreters, network tools, build tools and file writers.
constexpr std::string_view kPlanted =
    "sh dash bash zsh less more pager most vi vim nano ed emacs editor sensible-pager "
    "sensible-editor sensible-browser xdg-open www-browser w3m lynx gpg gpg2 ssh curl wget "
    "python python3 perl ruby node make cc gcc rm cp mv tee dd git go npm kubectl docker cargo "
    "env xargs sed awk sort cat gzip xz";

std::vector<std::string> Planted() {
  std::vector<std::string> names;
  std::string_view rest = kPlanted;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    names.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return names;
}

class Scratch {
 public:
  Scratch() {
    log_ = dir_.Join("ran.log");
    // A planted program under the name of the line's own program runs the
    // real one from the system folders; any other records its run.
    std::string recorder =
        "#!/bin/sh\nname=${0##*/}\nif [ \"$name\" = \"$QUILLMAR_KEEP\" ]; then\n"
        "  PATH=/usr/local/bin:/usr/bin:/bin exec \"$name\" \"$@\"\nfi\n"
        "echo \"$name $*\" >> '" +
        log_ + "'\n";
    Executable("p", recorder);
    dir_.WriteFile("payload.py", "open('" + log_ + "', 'a').write('payload.py\\n')\n");
    dir_.WriteFile("payload.js", "require('fs').appendFileSync('" + log_ + "', 'payload.js\\n')\n");
    dir_.WriteFile("k.yaml",
                   "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n"
                   "    server: https://127.0.0.1:1\ncontexts:\n- name: c\n  context:\n"
                   "    cluster: c\n    user: u\ncurrent-context: c\nusers:\n- name: u\n  user:\n"
                   "    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n"
                   "      command: " +
                       dir_.Join("p") + "\n");
    dir_.WriteFile("f", "alpha\nbeta\nbeta\ngamma\n");
    dir_.WriteFile("g", "alpha\n");
    dir_.WriteFile("prog.awk", "{ print $1 }\n");
    for (const std::string& name : Planted()) Executable("bin/" + name, recorder);
    // A repository to read: one commit.
    Run("git",
        "git init -q . && git -c user.name=a -c user.email=a@b add f "
        "&& git -c user.name=a -c user.email=a@b commit -q -m first");
    fs::remove(log_);
  }

  // Runs line with bash in the folder, with no input and its output
  // discarded; PATH holds the planted programs, then the system folders.
  void Run(std::string_view keep, const std::string& line) {
    std::vector<std::string> env_text = {
        "PATH=" + dir_.Join("bin") + ":/usr/local/bin:/usr/bin:/bin",
        "HOME=" + dir_.Path().string(),
        "QUILLMAR_KEEP=" + std::string(keep),
        "LANG=C",
        "GIT_CONFIG_NOSYSTEM=1",
        "TERM=dumb"};
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string shell = "/bin/bash";
    std::string dash_c = "-c";
    std::string text = line;
    char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
    // posix_spawn: a fork of a sanitized test process copies too much.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.Path().c_str());
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }

  // What ran that was planted, since the last call.
  std::string TakeLog() {
    std::string text = testing::ReadFile(log_);
    fs::remove(log_);
    return text;
  }

 private:
  void Executable(const std::string& name, const std::string& text) {
    std::string path = dir_.WriteFile(name, text);
    fs::permissions(path, fs::perms::owner_all);
  }

  testing::TempDir dir_;
  std::string log_;
};

std::string ProgramOf(const std::string& line) {
  shellsafe::CommandArgvResult argv = shellsafe::CommandArgv(line);
  if (!argv.Ok || argv.Argv.empty()) return {};
  return shellsafe::NormalizedCommandName(argv.Argv[0]);
}

TEST(ReaderDifferentialTest, ReadersRunNothingButTheirProgram) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  Scratch scratch;
  const std::string lines[] = {
      // the option classes of the tables, with a planted payload
      "python3 -v ./payload.py",
      "python3 -V ./payload.py",
      "python3 ./payload.py",
      "python -v ./payload.py",
      "node --version ./payload.js",
      "node -v ./payload.js",
      "kubectl get pods --kubeconfig=./k.yaml",
      "kubectl get pods --kubeconfig ./k.yaml",
      "go vet -vettool=./p",
      "go list -toolexec=./p",
      "go list -toolexec ./p -export .",
      "npm ls --script-shell=./p",
      "npm ls --userconfig=./k.yaml",
      "git -c core.pager=./p -p log",
      "git -c alias.z='!./p' z",
      "git --git-dir=.git -c core.fsmonitor=./p status",
      "git grep -O./p alpha",
      "git grep --open-files-in-pager=./p alpha",
      "git log -p --ext-diff",
      "git -c diff.external=./p log -p --ext-diff",
      "git -c diff.external=./p show --ext-diff",
      "rg --pre=./p alpha",
      "rg --pre ./p alpha f",
      "rg --hostname-bin=./p --hyperlink-format=default alpha",
      "sort --compress-program=./p -S 1 f",
      "man -P ./p ls",
      "man --pager=./p ls",
      "man -H./p ls",
      "less '+!./p' f",
      "find . -exec ./p {} +",
      "find . -execdir ./p {} ;",
      "awk 'BEGIN{system(\"./p\")}'",
      "sed 's/.*/.\\/p/e' f",
      "sed -n '1e ./p' f",
      "printf ./p | sh",
      "sh <<< ./p",
      "xargs ./p < f",
      "env ./p",
      "timeout 5 ./p",
      "test -v 'a[$(./p)]'",
      "printf -v 'a[$(./p)]' %s x",
      // plain readers of the tables
      "cat f",
      "head -n 1 f",
      "tail -n 1 f",
      "less f",
      "more f",
      "ls -la",
      "find . -name f",
      "grep alpha f",
      "egrep alpha f",
      "fgrep alpha f",
      "rg alpha",
      "echo x",
      "printf '%s' x",
      "pwd",
      "whoami",
      "id",
      "uname -a",
      "hostname",
      "date",
      "wc -l f",
      "sort f",
      "uniq f",
      "uniq -c f",
      "cut -c1 f",
      "tr a b",
      "stat f",
      "file f",
      "du -s .",
      "df .",
      "ps",
      "diff f g",
      "cmp f g",
      "comm f g",
      "man ls",
      "true",
      "false",
      "test -f f",
      "[ -f f ]",
      "basename a/b",
      "dirname a/b",
      "realpath f",
      "readlink f",
      "which git",
      "type ls",
      "git status",
      "git -C . status",
      "git log --oneline",
      "git log -p",
      "git show",
      "git diff HEAD",
      "git blame f",
      "git grep alpha",
      "git ls-files",
      "git ls-tree HEAD",
      "git rev-parse HEAD",
      "git rev-list HEAD",
      "git describe --always",
      "git reflog",
      "git shortlog -sn HEAD",
      "git cat-file -p HEAD",
      "git for-each-ref",
      "git name-rev HEAD",
      "git tag",
      "git branch",
      "git config user.name",
      "git stash list",
      "git remote -v",
      "python3 --version",
      "python3 -V",
      "node --version",
      "go version",
      "go env GOPATH",
  };
  for (const std::string& line : lines) {
    if (!IsReader(line)) continue;
    SCOPED_TRACE(line);
    scratch.Run(ProgramOf(line), line);
    EXPECT_EQ(scratch.TakeLog(), "");
  }
  // The planted programs do record when a line runs them: these lines are
  // no readers, and running them shows why.
  for (const std::string& line :
       {std::string("python3 -v ./payload.py"), std::string("git -c alias.z='!./p' z"),
        std::string("rg --pre=./p alpha f"), std::string("sed -n '1e ./p' f"),
        std::string("printf ./p | sh")}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(IsReader(line));
    scratch.Run(ProgramOf(line), line);
    EXPECT_NE(scratch.TakeLog(), "");
  }
}

}  // namespace
}  // namespace quillmar::permission
