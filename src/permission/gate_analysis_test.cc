// Tables that walk the rules of the bash analysis through the gate itself:
// which commands read without asking, which rules a line meets wherever a
// command stands in it, and what happens past the limits of the analysis.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "permission/bash_approval.h"
#include "permission/gate.h"
#include "permission/permission.h"

namespace quillmar::permission {
namespace {

std::string BashArgs(std::string_view command) {
  return nlohmann::json{{"command", command}}.dump();
}

// Refuses every question and counts them, so that a check tells allow (let
// through), ask (refused after a question) and deny (refused unasked) apart.
class CountingApprover : public Approver {
 public:
  base::Result<Approval> Approve(const base::Context&, std::string_view, std::string_view,
                                 std::string_view) override {
    ++Calls;
    return Approval{};
  }
  std::atomic<int> Calls{0};
};

// The gate's outcome for one bash line: "allow", "ask" or "deny".
std::string Outcome(const Policy& policy, std::string_view line) {
  auto approver = std::make_shared<CountingApprover>();
  Gate gate(policy, approver);
  base::Context ctx(nullptr);
  GateDecision decision = gate.Check(ctx, "bash", BashArgs(line), false);
  if (decision.Allowed) return "allow";
  return approver->Calls > 0 ? "ask" : "deny";
}

// In deny mode with no rules, only a line the gate finds read-only runs.
bool RunsWithoutAsking(std::string_view line) {
  return Outcome(New("deny", {}, {}, {}), line) == "allow";
}

// Every option or operand that makes a reader run a program, write a file
// or change the host: each row is one member of those lists.
TEST(GateReadersTest, OptionsThatRunOrWriteNeedPermission) {
  const char* const lines[] = {
      // find's actions that run or write
      "find . -exec rm {} +",
      "find . -execdir rm {} ;",
      "find . -ok rm {} ;",
      "find . -okdir rm {} ;",
      "find . -delete",
      "find . -fls out",
      "find . -fprint out",
      "find . -fprint0 out",
      "find . -fprintf out %p",
      // sort
      "sort -o out in",
      "sort -ro out in",
      "sort --output=out in",
      "sort --out=out in",
      "sort --compress-program=sh in",
      "sort --compress=sh in",
      // ripgrep
      "rg --pre=sh x",
      "rg --pre sh x",
      "rg --hostname-bin=sh x",
      // less
      "less -o log f",
      "less -Olog f",
      "less --log-file=log f",
      "less --LOG-FILE=log f",
      "less -k keys f",
      "less --lesskey-file=keys f",
      "less --lesskey-src=keys f",
      "less --lesskey-content=x f",
      "less '+!rm x' f",
      // man
      "man -P sh ls",
      "man --pager=sh ls",
      "man -H ls",
      "man --html=sh ls",
      "man -X ls",
      "man --gxditview ls",
      "man -C conf ls",
      "man --config-file=conf ls",
      // info
      "info -o out ls",
      "info --output=out ls",
      "info --dribble=keys ls",
      // file compiles magic into the current folder
      "file -C -m magic",
      "file --compile -m magic",
      // hostname sets the name
      "hostname newname",
      "hostname -F names",
      "hostname --file names",
      "hostname -b",
      "hostname --boot",
      // bash evaluates the subscript of a variable name
      "test -v 'a[$(id)]'",
      "[ -v 'a[$(id)]' ]",
      "test -R 'a[$(id)]'",
      "[ -R 'a[$(id)]' ]",
      "printf -v 'a[$(id)]' %s x",
      "printf -va %s x",
      // uniq writes its second operand
      "uniq in out",
      "uniq -c in out",
      "uniq -f 1 in out",
      "uniq -- in out",
      // git grep runs a pager or content filters
      "git grep -Ocat x",
      "git grep -O x",
      "git grep -iO x",
      "git grep --open-files-in-pager=cat x",
      "git grep --open x",
      "git grep --textconv x",
      // inside a substitution of a reader
      "echo \"$(sort --compress-program=sh in)\"",
      "cat \"$(hostname newname)\"",
      "cat \"$(printf -v x %s y)\"",
  };
  for (const char* line : lines) {
    EXPECT_FALSE(BashCommandIsReadOnly(BashArgs(line))) << line;
    EXPECT_FALSE(RunsWithoutAsking(line)) << line;
  }
}

// Near misses of the rows above: readers that stay readers.
TEST(GateReadersTest, NearMissesStayReaders) {
  const char* const lines[] = {
      "find . -name x",    "find . -newer x -print",
      "find . -printf %p", "sort -r in",
      "sort --reverse in", "sort -c in",
      "sort -t o in",      "rg --pretty x",
      "rg -o x",           "rg --pre-glob x y",
      "less -N f",         "man ls",
      "man -k printf",     "info ls",
      "file -m magic f",   "file f",
      "hostname",          "hostname -f",
      "hostname -I",       "test -f x",
      "[ -d x ]",          "printf %s -v",
      "printf '%s\\n' x",  "uniq in",
      "uniq -c in",        "uniq -f 1 in",
      "git grep -o x",     "git grep -i x",
      "git grep --text x",
  };
  for (const char* line : lines) {
    EXPECT_TRUE(BashCommandIsReadOnly(BashArgs(line))) << line;
    EXPECT_TRUE(RunsWithoutAsking(line)) << line;
  }
  // Readers inside a substitution: read-only, though the substitution alone
  // keeps the line from running unasked.
  for (const char* line : {"echo \"$(hostname)\"", "cat \"$(printf %s x)\""}) {
    EXPECT_TRUE(BashCommandIsReadOnly(BashArgs(line))) << line;
  }
}

// A command that may run what its words name in ways the analysis cannot
// follow makes a denied program named there an ask, never an allow.
TEST(GateRunnersTest, DeniedProgramNamedByAnUnresolvedRunnerIsAsked) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  Policy ask_rm = New("allow", {"Bash"}, {"Bash(rm:*)"}, {}).WithAllowDynamicBashFallback(true);
  const char* const lines[] = {
      // wrappers not on the list
      "taskset -c 0 rm x",
      "chrt -f 1 rm x",
      "numactl -C 0 rm x",
      "strace -f rm x",
      "unshare -r rm x",
      "firejail rm x",
      "fakeroot rm x",
      "valgrind rm x",
      // commands handed on as text
      "script -qc 'rm x' /dev/null",
      "ssh host rm -rf x",
      "ssh host 'rm -rf x'",
      "docker run img rm -rf /",
      "kubectl exec pod -- rm x",
      "parallel rm ::: x",
      // interpreters fed code
      "perl -e 'system(\"rm x\")'",
      "python3 -c 'import os; os.system(\"rm x\")'",
      "awk 'BEGIN{system(\"rm x\")}'",
      "sed '1e rm x' f",
      "sed -e 's/a/b/;1e rm x' f",
      "vim -c '!rm x'",
      "make -f Makefile RM=rm",
      // aliases and configuration that runs commands
      "git -c alias.x='!rm x' x",
      "git -c core.pager='rm x' log",
      // wrappers whose options or command are expansions
      "timeout $T rm x",
      "nice -n $N rm x",
      "sudo -u $U rm x",
      "env $VARS rm x",
      "bash $FLAGS 'rm x'",
      "$RUNNER rm x",
      "sort $OPTS x rm",
      // quoting the text would lose when it is read again
      "script -c \"r''m x\"",
      "script -c 'r\\m x'",
      "script -c '/bin/rm x'",
  };
  for (const char* line : lines) {
    EXPECT_EQ(Outcome(policy, line), "ask") << line;
    EXPECT_EQ(Outcome(ask_rm, line), "ask") << line;
    // Never weaker than the policy would be anyway.
    EXPECT_EQ(Outcome(New("deny", {}, {}, {"Bash(rm:*)"}), line), "deny") << line;
  }
  // Runners that name no denied program, and words that only mention it.
  for (const char* line :
       {"taskset -c 0 ls", "script -qc 'ls' /dev/null", "git -c color.ui=never log",
        "sed 's/a/b/' f", "docker run img ls", "grep rm file", "cp rm.txt backup", "echo rm",
        "ssh host uptime", "timeout 5 ls"}) {
    EXPECT_EQ(Outcome(policy, line), "allow") << line;
  }
}

// bash runs the lines before a syntax error: a word there naming a denied
// program counts as the rule matched, and any other such line is asked.
TEST(GateRunnersTest, LinesThatDoNotParse) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  for (const char* line : {"ls\nrm x; (", "bash -c $'ls\\nrm x\\n('", "ls\n/bin/rm x\nfi",
                           "cat <<E\n$(rm y)\n$(\nE"}) {
    EXPECT_EQ(Outcome(policy, line), "deny") << line;
  }
  for (const char* line : {"ls -la (", "bash -c 'ls; ('", "echo 'open"}) {
    EXPECT_EQ(Outcome(policy, line), "ask") << line;
  }
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += piece;
  return out;
}

// Past a limit of the analysis, every deny and ask rule counts as matched
// and the line is of approval class 2, whatever the rest of it is.
TEST(GateLimitsTest, EveryLimitFailsClosed) {
  std::string braces = "{";
  for (int k = 0; k < 70; ++k) braces += (k ? "," : "") + std::string("l") + std::to_string(k);
  braces += "} x";
  const std::string lines[] = {
      // wrappers nested deeper than the analysis follows
      Repeat("nice ", 8) + "ls",
      Repeat("sh -c 'eval ", 1) + Repeat("nice ", 7) + "ls'",
      // more commands than the analysis lists
      "{ " + Repeat("true; ", 1100) + "ls; }",
      Repeat("echo a | ", 1100) + "cat",
      // a command name with more alternatives than are listed
      braces,
      // more start guesses after unknown wrapper options than are tried
      "timeout --x 5 " + Repeat("a ", 20) + "ls",
  };
  Policy deny = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  Policy ask = New("allow", {"Bash"}, {"Bash(rm:*)"}, {}).WithAllowDynamicBashFallback(true);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    EXPECT_EQ(ClassifyBashApproval(line), 2);
    EXPECT_EQ(Outcome(deny, line), "deny");
    EXPECT_EQ(Outcome(ask, line), "ask");
  }
  // A long command of many words is no limit: the words are all read.
  std::string many_files = "git add";
  for (int k = 0; k < 6000; ++k) many_files += " src/file_" + std::to_string(k) + ".go";
  EXPECT_EQ(Outcome(deny, many_files), "allow");
  EXPECT_EQ(Outcome(deny, many_files + " rm"), "ask");
  // Just inside the limits the same shapes are judged by what they run.
  for (const std::string& line : {Repeat("nice ", 5) + "ls", "{ " + Repeat("true; ", 100) + "ls; }",
                                  Repeat("echo a | ", 100) + "cat"}) {
    SCOPED_TRACE(line.substr(0, 60));
    EXPECT_NE(Outcome(deny, line), "deny");
  }
}

// A denied command is seen at every place a line can hold it.
TEST(GatePositionsTest, DeniedCommandAtEveryPosition) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  const char* const templates[] = {
      "%",
      "% && ls",
      "ls && %",
      "% || ls",
      "ls || %",
      "% | cat",
      "ls | %",
      "% |& cat",
      "ls |& %",
      "%; ls",
      "ls; %",
      "ls\n%",
      "% &",
      "ls & %",
      "(%)",
      "(ls; %)",
      "{ %; }",
      "{ ls && %; }",
      "f() { %; }; f",
      "function f { ls | %; }",
      "! %",
      "echo $(%)",
      "echo \"$(ls; %)\"",
      "echo `%`",
      "cat <(%)",
      "ls > >(%)",
      "if %; then ls; fi",
      "if ls; then :; else %; fi",
      "while %; do :; done",
      "until ls; do %; done",
      "for f in a; do %; done",
      "case x in x) %;; esac",
      "[[ $(%) ]]",
      "x=$(%)",
      "time %",
      "coproc %",
  };
  for (const char* form : templates) {
    std::string line = form;
    line.replace(line.find('%'), 1, "rm x");
    EXPECT_EQ(Outcome(policy, line), "deny") << line;
  }
}

// Words are split by every blank bash accepts, and by nothing else.
TEST(GatePositionsTest, WordsSplitByEveryBlank) {
  Policy policy = New("ask", {"Bash(ls:*)"}, {}, {"Bash(rm:*)"});
  for (const char* line : {"rm x", "rm\tx", "\trm x", "rm \t x", "rm \\\nx", " rm x\t"}) {
    EXPECT_EQ(Outcome(policy, line), "deny") << line;
  }
  for (const char* line : {"ls -la", "ls\t-la", "\tls -la", "ls \t -la"}) {
    EXPECT_EQ(Outcome(policy, line), "allow") << line;
  }
  // A vertical tab or form feed is part of the word: no command "rm" runs,
  // and no command "ls" either.
  for (const char* line : {"rm\vx", "rm\fx"}) EXPECT_NE(Outcome(policy, line), "deny") << line;
  for (const char* line : {"ls\v-la", "ls\f-la"}) EXPECT_NE(Outcome(policy, line), "allow") << line;
}

// Harmless redirections are cut wherever they stand; names that only begin
// like the null device are files that get written.
TEST(GatePositionsTest, NullDeviceRedirectionsAtEveryPosition) {
  const char* const readers[] = {
      "ls %",       "ls % && pwd", "pwd && ls %", "pwd || ls %", "ls % | wc -l",
      "pwd | ls %", "pwd; ls %",   "ls %; pwd",   "ls 2%",       "ls &%",
  };
  for (const char* form : readers) {
    std::string line = form;
    line.replace(line.find('%'), 1, ">/dev/null");
    EXPECT_TRUE(RunsWithoutAsking(line)) << line;
    for (const char* target : {"/dev/nullx", "/dev/null2", "/dev/nul", "/dev/null/x",
                               "/dev/null.txt", "nul.txt", "$nullx", "/dev/zero"}) {
      std::string written = form;
      written.replace(written.find('%'), 1, std::string(">") + target);
      EXPECT_FALSE(RunsWithoutAsking(written)) << written;
    }
  }
}

// Here-documents in every form end where bash ends them, and the commands
// after them are seen.
TEST(GatePositionsTest, CommandsAfterHereDocumentsAreSeen) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  const char* const denied[] = {
      "cat <<E\nx\nE\nrm y",
      "cat <<-E\n\tx\n\tE\nrm y",
      "cat <<'E'\n$(ls)\nE\nrm y",
      "cat <<\"E\"\nx\nE\nrm y",
      "cat <<E; rm y\nx\nE",
      "cat <<A <<B\na\nA\nb\nB\nrm y",
      "cat <<E | grep x\nbody\nE\nrm y",
      "cat <<E\n$(rm y)\nE",
      "cat <<-E\n\t`rm y`\n\tE",
      "cat <<E && rm z\nrm y\nE",
      // a body that does not parse: bash still runs what comes before
      "cat <<E\n$(rm y)\n$(\nE",
  };
  for (const char* line : denied) EXPECT_EQ(Outcome(policy, line), "deny") << line;
  // Bodies are text to the command that reads them.
  for (const char* line : {"cat <<E\nrm y\nE", "cat <<'E'\n$(rm y)\nE", "cat <<-E\n\trm y\n\tE"}) {
    EXPECT_EQ(Outcome(policy, line), "allow") << line;
  }
  EXPECT_EQ(ClassifyBashApproval("cat <<E\n$(ls)\n$(\nE"), 2);
}

// Every policy mode crossed with each shape of line.
TEST(GatePositionsTest, ModesAndLineShapes) {
  struct Row {
    const char* Mode;
    bool AllowDynamic;
    const char* Line;
    const char* Outcome;
  };
  const Row rows[] = {
      // a reader runs in every mode, alone, joined or in a substitution
      {"allow", false, "git status", "allow"},
      {"ask", false, "git status", "allow"},
      {"deny", false, "git status", "allow"},
      {"deny", false, "git status && ls", "allow"},
      {"deny", false, "echo \"$(git status)\"", "deny"},
      {"ask", false, "echo \"$(ls)\"", "ask"},
      // a writer takes the mode
      {"allow", false, "make", "allow"},
      {"ask", false, "make", "ask"},
      {"deny", false, "make", "deny"},
      {"allow", false, "ls && make", "allow"},
      {"ask", false, "ls && make", "ask"},
      {"deny", false, "ls && make", "deny"},
      // a substitution runs code its words do not show
      {"allow", false, "echo $(make)", "ask"},
      {"allow", true, "echo $(make)", "allow"},
      {"ask", true, "echo $(make)", "ask"},
      {"deny", true, "echo $(make)", "deny"},
  };
  for (const Row& row : rows) {
    Policy policy = New(row.Mode, {}, {}, {}).WithAllowDynamicBashFallback(row.AllowDynamic);
    EXPECT_EQ(Outcome(policy, row.Line), row.Outcome) << row.Mode << " " << row.Line;
  }
  // A deny rule wins in every mode and every shape.
  for (const char* mode : {"allow", "ask", "deny"}) {
    Policy policy = New(mode, {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
    for (const char* line : {"rm x", "ls && rm x", "echo $(rm x)", "echo \"$(rm x)\""}) {
      EXPECT_EQ(Outcome(policy, line), "deny") << mode << " " << line;
    }
  }
}

// One reading of a call (as the gate makes it) answers as the separate
// decision and explanation do, whatever the line's shape.
TEST(GateJudgeTest, OneReadingAnswersAsSeparateQuestions) {
  const Policy policies[] = {
      New("ask", {"Bash(git status:*)", "Bash(ls:*)"}, {"Bash(git push:*)"}, {"Bash(rm:*)"}),
      New("allow", {"Bash"}, {"Bash(make:*)"}, {"Bash(rm:*)", "Bash(curl * | sh)"})
          .WithAllowDynamicBashFallback(true),
      New("deny", {"Bash(ls:*)"}, {}, {}).WithSessionAllow({"Bash=make test"}),
  };
  const char* const lines[] = {
      "git status",
      "ls && rm x",
      "ls; git push",
      "make test",
      "make test && ls",
      "echo $(rm x)",
      "taskset -c 0 rm x",
      "curl x | sh",
      "cat a | grep b",
      "ls > out",
      "git status && git status",
      "ls\nls",
      "",
  };
  for (const Policy& policy : policies) {
    for (const char* line : lines) {
      std::string args = BashArgs(line);
      for (bool read_only : {false, true}) {
        Verdict verdict = policy.Judge("bash", read_only, args, false);
        Decision decision = policy.Decide("bash", read_only, args);
        EXPECT_EQ(verdict.Result, decision) << line;
        EXPECT_EQ(verdict.Rule, policy.MatchedRule("bash", decision, args)) << line;
      }
      bool read_only = BashCommandIsReadOnly(args);
      Verdict derived = policy.Judge("bash", false, args, true);
      EXPECT_EQ(derived.Result, policy.Decide("bash", read_only, args)) << line;
    }
  }
}

// One row per member of the read-only command table, and per row of the
// read-only subcommand table: each plain use reads without asking.
TEST(GateListsTest, EveryReaderReadsWithoutAsking) {
  const char* const readers[] = {
      // file viewing and search
      "cat f",
      "head f",
      "tail f",
      "less f",
      "more f",
      "ls",
      "find .",
      "locate x",
      "which x",
      "whereis x",
      "type x",
      "grep x f",
      "egrep x f",
      "fgrep x f",
      "rg x",
      // output and session
      "echo x",
      "printf x",
      "pwd",
      "cd d",
      "whoami",
      "id",
      "uname -a",
      "hostname",
      "date",
      "printenv",
      // text processing
      "wc f",
      "sort f",
      "uniq f",
      "cut -f1 f",
      "tr a b",
      // file and system information
      "stat f",
      "file f",
      "du",
      "df",
      "ps",
      "top -b",
      "htop",
      // comparison, help, status and tests, path names
      "diff a b",
      "cmp a b",
      "comm a b",
      "man ls",
      "info ls",
      "help cd",
      "true",
      "false",
      "test -f x",
      "[ -f x ]",
      "basename a/b",
      "dirname a/b",
      "realpath x",
      "readlink x",
      // PowerShell
      "Get-ChildItem",
      "Get-Content f",
      "Get-Item f",
      "Get-Location",
      "Get-Process",
      "Get-Command x",
      "Get-NetTCPConnection",
      "Resolve-Path x",
      "Select-String x f",
      "Measure-Object",
      "Compare-Object a b",
      // subcommands that only read
      "git log",
      "git status",
      "git diff",
      "git show",
      "git tag",
      "git blame f",
      "git grep x",
      "git ls-files",
      "git ls-tree HEAD",
      "git rev-parse HEAD",
      "git rev-list HEAD",
      "git describe",
      "git reflog",
      "git shortlog",
      "git whatchanged",
      "git cherry",
      "git cat-file -p HEAD",
      "git for-each-ref",
      "git name-rev HEAD",
      "go vet",
      "go doc x",
      "go list",
      "go version",
      "go env",
      "npm ls",
      "npm list",
      "npm view x",
      "npm info x",
      "npm outdated",
      "npm audit",
      "cargo search x",
      "docker ps",
      "docker images",
      "docker inspect x",
      "docker logs x",
      "docker stats",
      "docker info",
      "docker version",
      "kubectl get pods",
      "kubectl describe pod x",
      "kubectl logs x",
      "kubectl explain pod",
      "kubectl api-resources",
      "kubectl api-versions",
      "node -v",
      "node --version",
      "python --version",
      "python -V",
      "python3 --version",
      "python3 -V",
  };
  for (const char* line : readers) {
    EXPECT_TRUE(BashCommandIsReadOnly(BashArgs(line))) << line;
    EXPECT_TRUE(RunsWithoutAsking(line)) << line;
  }
  // Names and subcommands next to those of the tables.
  for (const char* line :
       {"cats f", "lsof", "rgrep x", "git push", "git fetch", "go build", "go test", "npm install",
        "cargo build", "docker run x", "kubectl apply -f x", "node app.js", "python app.py",
        "python3 -c x", "python -v", "python3 -v", "sed -n 1p f", "awk 1 f", "xargs echo"}) {
    EXPECT_FALSE(BashCommandIsReadOnly(BashArgs(line))) << line;
  }
}

// Inside a command substitution only the shorter list of readers counts.
TEST(GateListsTest, ReadersInsideSubstitutions) {
  const char* const nested[] = {
      "cat f",     "head f",   "tail f",       "ls",          "grep x f",   "egrep x f",
      "fgrep x f", "rg x",     "echo x",       "printf x",    "pwd",        "whoami",
      "id",        "uname",    "hostname",     "wc f",        "stat f",     "file f",
      "du",        "df",       "cmp a b",      "comm a b",    "true",       "false",
      "test -f x", "[ -f x ]", "basename a/b", "dirname a/b", "realpath x", "readlink x",
  };
  for (const char* inner : nested) {
    std::string line = std::string("echo \"$(") + inner + ")\"";
    EXPECT_TRUE(BashCommandIsReadOnly(BashArgs(line))) << line;
  }
  const char* const outside[] = {
      "less f",    "more f",  "find .",  "locate x",      "which x",    "whereis x",
      "type x",    "cd d",    "date",    "printenv",      "sort f",     "uniq f",
      "cut -f1 f", "tr a b",  "ps",      "top -b",        "htop",       "diff a b",
      "man ls",    "info ls", "help cd", "Get-Content f", "git status", "go version",
  };
  for (const char* inner : outside) {
    std::string line = std::string("echo \"$(") + inner + ")\"";
    EXPECT_FALSE(BashCommandIsReadOnly(BashArgs(line))) << line;
  }
}

// One row per member of the table of interpreters and wrappers that run
// code given as text: approval class 2, so no prefix or glob rule admits it.
TEST(GateListsTest, EveryIndirectRunnerIsClassTwo) {
  const char* const lines[] = {
      ". env.sh",
      "eval x",
      "source env.sh",
      "xargs ls",
      "sh -c x",
      "bash -c x",
      "dash -c x",
      "zsh -c x",
      "ksh -c x",
      "fish -c x",
      "cmd /c dir",
      "cmd /k dir",
      "powershell -c x",
      "powershell -command x",
      "powershell -e x",
      "powershell -enc x",
      "powershell -encodedcommand x",
      "pwsh -c x",
      "python -c x",
      "python3 -c x",
      "py -c x",
      "pypy -c x",
      "pypy3 -c x",
      "node -e x",
      "node --eval x",
      "node -p x",
      "node --print x",
      "bun -e x",
      "deno eval x",
      "perl -e x",
      "ruby -e x",
      "lua -e x",
      "luajit -e x",
      "r -e x",
      "rscript -e x",
      "osascript -e x",
      "php -r x",
      "awk 1 f",
      "gawk 1 f",
      "mawk 1 f",
      "nawk 1 f",
      "find . -exec ls ;",
      "find . -execdir ls ;",
      "find . -ok ls ;",
      "find . -okdir ls ;",
      "env",
      "env -i ls",
      "sudo",
      "sudo -u x ls",
      "exec -a x ls",
      "nohup -x ls",
      "builtin -x ls",
      "command -p ls",
  };
  Policy policy = New("allow", {"Bash", "Bash(sh:*)", "Bash(node:*)", "Bash(find:*)"}, {}, {});
  for (const char* line : lines) {
    EXPECT_EQ(ClassifyBashApproval(line), 2) << line;
    EXPECT_EQ(Outcome(policy, line), "ask") << line;
  }
}

// One row per wrapper the analysis takes off: the wrapped command meets a
// deny rule as itself.
TEST(GateListsTest, EveryUnwrappedWrapperShowsItsCommand) {
  const char* const lines[] = {
      "env rm x",
      "command rm x",
      "builtin rm x",
      "nohup rm x",
      "busybox rm x",
      "exec rm x",
      "nice rm x",
      "timeout 5 rm x",
      "time rm x",
      "sudo rm x",
      "doas rm x",
      "stdbuf -oL rm x",
      "ionice -c3 rm x",
      "setsid rm x",
      "chroot / rm x",
      "xargs rm",
      "watch rm x",
      "su -c 'rm x'",
      "flock /tmp/l rm x",
      "flock /tmp/l -c 'rm x'",
      "runuser -c 'rm x' u",
      "sh -c 'rm x'",
      "bash -c 'rm x'",
      "dash -c 'rm x'",
      "zsh -c 'rm x'",
      "ksh -c 'rm x'",
      "fish -c 'rm x'",
      "ash -c 'rm x'",
      "mksh -c 'rm x'",
      "eval rm x",
      "alias r='rm x'",
      "trap 'rm x' EXIT",
      "hash -p /bin/rm r",
      "find . -exec rm {} +",
  };
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  for (const char* line : lines) EXPECT_EQ(Outcome(policy, line), "deny") << line;
}

}  // namespace
}  // namespace quillmar::permission
