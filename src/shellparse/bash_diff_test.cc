// Differential test against the real bash: for a corpus of command lines,
// our parser must accept exactly what `bash -n` accepts, and for every line
// that StaticFields reads as one static command, its fields must be the
// words bash itself passes to printf.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "shellparse/bash.h"

extern char** environ;

namespace quillmar::shellparse {
namespace {

struct ProcessResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs argv with empty input, collecting both outputs; killed after 10 s.
ProcessResult Run(const std::vector<std::string>& argv) {
  ProcessResult result;
  base::Result<base::PipeEnds> out_pipe = base::OpenPipe();
  base::Result<base::PipeEnds> err_pipe = base::OpenPipe();
  if (!out_pipe || !err_pipe) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->Write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->Write.Get(), 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_storage = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin",
                                          "HOME=/nonexistent"};
  std::vector<char*> env;
  for (std::string& entry : env_storage) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  out_pipe->Write.Reset();
  err_pipe->Write.Reset();
  if (spawned != 0) return result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  base::UniqueFd* ends[2] = {&out_pipe->Read, &err_pipe->Read};
  pollfd fds[2] = {{ends[0]->Get(), POLLIN, 0}, {ends[1]->Get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ends[k]->Reset();
        fds[k].fd = -1;
        --open_count;
      } else {
        (k == 0 ? result.Out : result.Err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // Closed before the wait: a child still writing then ends on SIGPIPE.
  out_pipe->Read.Reset();
  err_pipe->Read.Reset();
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// bash -n reports some errors (inside [[ ]]) on stderr while still exiting
// 0, and warns about here-documents cut short by the end of the text; any
// stderr line that is not a warning counts as a rejection.
bool BashAccepts(const std::string& line, std::string* why) {
  ProcessResult run = Run({"/bin/bash", "--norc", "--noprofile", "-O", "extglob", "-n", "-c", line});
  *why = run.Err;
  if (run.ExitCode != 0) return false;
  size_t start = 0;
  while (start < run.Err.size()) {
    size_t end = run.Err.find('\n', start);
    if (end == std::string::npos) end = run.Err.size();
    std::string_view err_line(run.Err.data() + start, end - start);
    if (!err_line.empty() && err_line.find("warning:") == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> BashWords(const std::string& line) {
  // No globbing and no brace expansion: static words are read as written.
  ProcessResult run = Run({"/bin/bash", "--norc", "--noprofile", "-c",
                           "set -f +B\nprintf '%s\\0' " + line});
  std::vector<std::string> words;
  size_t start = 0;
  while (start < run.Out.size()) {
    size_t end = run.Out.find('\0', start);
    if (end == std::string::npos) end = run.Out.size();
    words.push_back(run.Out.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Lines bash accepts. Kept realistic: what agents and users type, plus the
// corners of quoting, substitution and compound commands.
const char* const kValid[] = {
    "ls -la",
    "git status --porcelain",
    "echo 'a b' e\\ f",
    "echo \"a $HOME b\" '$HOME'",
    "printf '%s\\n' \"$(date +%s)\"",
    "echo $'a\\tb\\x41\\101\\u00e9'",
    "echo $\"translated\"",
    "echo a\\\nb",
    "echo a \\\n  b",
    "ec\\\nho split",
    "echo \"a\\\nb\"",
    "echo 'single \\ backslash'",
    "echo \"dq \\\" \\$ \\` \\\\ \\a\"",
    "echo `echo nested \\`echo deeper\\``",
    "echo \"`echo \\\"quoted\\\"`\"",
    "echo $(echo $(echo $(echo deep)))",
    "echo \"$(echo \")\")\"",
    "echo $((1 + 2 * (3 - 4)))",
    "echo $[1+2]",
    "(( i++ ))",
    "(( (1) + 2 ))",
    "echo $(( (1) ))",
    "echo $((echo a) )",
    "echo $((echo a); (echo b))",
    "((echo a) )",
    "echo ${HOME} ${#PATH} ${x:-default} ${x:=y} ${x:?msg} ${x:+alt}",
    "echo ${x#pre} ${x##pre} ${x%suf} ${x%%suf} ${x/a/b} ${x//a/b} ${x^^} ${x,,}",
    "echo ${a:-${b:-$(c)}}",
    "echo ${a:-\"}\"}",
    "echo \"${a:-\"}\"}\"",
    "echo ${a/\\}/x}",
    "echo ${a:-{}}",
    "echo ${arr[@]} ${arr[0]} ${!prefix*}",
    "diff <(sort a) <(sort b)",
    "tee >(wc -l) < in",
    "cat < <(ls)",
    "echo a<(true)",
    "echo {a,b,c} {1..5} {a..z..2} x{,y}z",
    "ls *.@(c|h) !(x) +(a) ?(b) *(c)",
    "echo @(a b)",
    "cmd > out 2>&1",
    "cmd >> out 2>> err",
    "cmd &> all &>> all2",
    "cmd < in <> rw >| clob",
    "cmd 3>&- 4<&0 {fd}>file",
    "exec {fd}>x",
    "cmd <<< \"here string\"",
    "cat <<EOF\nline $HOME\nEOF",
    "cat <<'EOF'\nliteral $HOME\nEOF",
    "cat <<-EOF\n\tindented\n\tEOF",
    "cat <<\"E F\"\nx\nE F",
    "cat <<A <<B\na\nA\nb\nB",
    "cat <<A; cat <<B\na\nA\nb\nB",
    "cat <<A |\nx\nA\ngrep x",
    "echo $(cat <<E\nx\nE\n)",
    "cat <<EOF",
    "cat <<'E'\n$(\nE",
    "cat <<\"E\"\n`\nE",
    "a && b || c",
    "a | b |& c",
    "a; b & c",
    "a &\nb",
    "a &! b",
    "! a",
    "! ! true",
    "!",
    "time",
    "time -p ls",
    "! time ls",
    "time ! ls",
    "a | time b",
    "a &&\n  b",
    "a |\n  b",
    "echo a && # comment\n b",
    "echo a\\\n&& echo b",
    "echo a &\\\n& echo b",
    "# only a comment",
    "ls # trailing comment",
    "echo a#b",
    "",
    "   ",
    "\n\n",
    "{ ls; }",
    "{ { a; } }",
    "{ ls; } > out",
    "( cd x && make )",
    "(a)",
    "if true; then echo y; fi",
    "if a; then b; elif c; then d; else e; fi",
    "i\\\nf true; then :; fi",
    "while read -r l; do echo \"$l\"; done < f",
    "until false; do break; done",
    "for f in *.go; do gofmt -l \"$f\"; done",
    "for x; do :; done",
    "for x do :; done",
    "for ((i=0;i<3;i++)); do echo $i; done",
    "for ((i=0;i<3;i++)) { :; }",
    "for i in 1 2; { echo $i; }",
    "for x\nin a b\ndo :; done",
    "select x in a b; do break; done",
    "case $1 in a) echo a;; b|c) echo bc;; *) ;; esac",
    "case a in (a|b) echo;; esac",
    "case a in a) echo; esac",
    "case a in esac",
    "case a\nin a) ;;\nesac",
    "case a in a) echo ;& b) ;;& esac",
    "echo $(case a in a) echo;; esac)",
    "f() { echo hi; }",
    "f ( ) { :; }",
    "f()\n{ :; }",
    "function f { :; }",
    "function f() ( : )",
    "f() ((1))",
    "f() [[ a ]]",
    "f() { :; } > out",
    "function a-b { :; }",
    "[[ -f x && ! -d y || $a == b* ]]",
    "[[ a =~ ^(a|b)+$ ]]",
    "[[ a =~ x|y ]]",
    "[[ a =~ ^(a b)$ ]]",
    "[[ a < b ]]",
    "[[ (a) ]]",
    "[[ -f -f ]]",
    "[[ ! -f a ]]",
    "[[ a &&\n b ]]",
    "[[ $(ls) ]]",
    "[[ \"]]\" ]]",
    "[[ x ]] >f",
    "declare -a x=(1 2) y",
    "export A=1 B",
    "local -r x=$(pwd)",
    "let i++ j=2",
    "a=(1 2 3)",
    "a=(1\n# c\n2)",
    "a+=(4)",
    "a[1]=x b[$i+1]+=y c",
    "a[1 ]=x",
    "a[x]",
    "FOO=1 BAR=\"x y\" make",
    "A= cmd",
    "coproc ls -l",
    "coproc x { :; }",
    "coproc { ls; }",
    "coproc x",
    "x=1 echo $x",
    "echo }",
    "echo {",
    "echo ]]",
    "echo \"a$\"",
    "echo $ a",
    "echo $% $",
    "echo \\$HOME",
    "echo a\\",
    "npm run build -- --watch",
    "go test ./... -run 'TestFoo|TestBar' -count=1",
    "find . -name '*.go' -exec grep -l foo {} +",
    "find . -type f -print0 | xargs -0 rm -f",
    "git log --oneline -n 5 | cat",
    "git commit -m \"fix: it's done\"",
    "curl -s https://example.com | jq '.a'",
    "python3 -c 'print(1)'",
    "bash -lc 'make test'",
    "awk '{print $1}' file | sort | uniq -c",
    "sed -i 's/a/b/g' file.txt",
    "docker run --rm -v \"$PWD\":/w img sh -c 'cd /w && make'",
    "echo \"$(printf '%s' \"$(echo inner)\")\"",
    "echo \"${x:-$(echo \"y\")}\"",
};

// Lines bash rejects.
const char* const kInvalid[] = {
    "echo 'open",
    "echo \"open",
    "echo $'open",
    "echo $\"open",
    "echo $(open",
    "echo `open",
    "echo ${open",
    "echo $((1+",
    "echo $[1+2",
    "echo @(a",
    "echo \"a\\",
    "(ls",
    "ls)",
    "( )",
    "{ }",
    "{ ls }",
    "{; ls; }",
    "if true; then",
    "if true; then fi",
    "if :; fi",
    "if true; then :; else fi",
    "while do done",
    "for x in a b; do",
    "case a",
    "case a in",
    "case a in a",
    "case a in a)",
    "case a in a) ;",
    "case a in a|) ;; esac",
    "case a in |a) ;; esac",
    "case a in ) ;; esac",
    "function f",
    "f() echo",
    "a &&",
    "a ||",
    "a |",
    "a | | b",
    "a && # c",
    ";",
    "&",
    "a;;",
    "a ;& b",
    "a &| b",
    "true | ! false",
    "echo a >",
    "echo a >&",
    "echo a >>| f",
    "cat <<",
    "cat << ;",
    "echo (a)",
    "echo a(b)",
    "echo x=(1 2)",
    "echo a=(",
    "a=(1 2",
    "a=(1 (2))",
    "a[x",
    "fi",
    "done",
    "}",
    "then",
    "]]",
    "x=1 if true; then :; fi",
    ">f if true; then :; fi",
    "[[ a == b",
    "[[ -f ]]",
    "[[ a b ]]",
    "[[ -f a b ]]",
    "[[ a && && b ]]",
    "[[ ( ) ]]",
    "[[ ( ]]",
    "[[ ) ]]",
    "[[ && ]]",
    "[[ a == ]]",
    "[[ -n a == b ]]",
    "[[ a\n ]]",
    "[[ a; ]]",
    "[[ a | b ]]",
    "[[ a >> b ]]",
    "[[ a =~ ) ]]",
    "[[ a =~ ]]",
    "[[ x ]] y",
    "{ ls; } foo",
    "( ls ) foo",
    "if true; then :; fi foo",
    "coproc",
    "((a)",
    "echo $((1)",
    "echo \"`echo \"`",
};

TEST(BashDiffTest, AcceptsWhatBashAccepts) {
  for (const char* line : kValid) {
    std::string why;
    ASSERT_TRUE(BashAccepts(line, &why)) << "corpus line bash rejects: " << line << "\n" << why;
    base::Result<File> file = ParseBash(line);
    EXPECT_TRUE(file.has_value()) << "rejected valid line: [" << line
                                  << "]: " << (file ? "" : file.error().Message());
  }
}

// Here-documents whose body does not parse. bash checks a body only when
// the command runs, and then runs every substitution before the fault, so
// these are refused though a syntax check passes them: kept as text, their
// earlier substitutions would go unseen.
const char* const kMalformedBodies[] = {
    "cat <<E\n$(\nE", "cat <<E\n$(rm x)\n$(\nE", "cat <<-E\n\t$(ls)\n\t$(\n\tE\nls",
    "cat <<E\n`\nE",  "cat <<E\n${\nE",          "cat <<A <<B\na\nA\n$(\nB",
};

TEST(BashDiffTest, RefusesHereDocumentBodiesThatDoNotParse) {
  for (const char* line : kMalformedBodies) {
    std::string why;
    ASSERT_TRUE(BashAccepts(line, &why)) << "corpus line bash rejects: " << line << "\n" << why;
    EXPECT_FALSE(ParseBash(line).has_value()) << "accepted malformed body: [" << line << "]";
  }
}

TEST(BashDiffTest, RejectsWhatBashRejects) {
  for (const char* line : kInvalid) {
    std::string why;
    ASSERT_FALSE(BashAccepts(line, &why)) << "corpus line bash accepts: " << line;
    EXPECT_FALSE(ParseBash(line).has_value()) << "accepted invalid line: [" << line << "]";
  }
}

// Words whose value depends on quoting, escapes and ANSI-C decoding.
const char* const kStaticLines[] = {
    "echo 'a b' e\\ f",
    "echo \"a\\b\" \"a\\$b\" \"a\\\\b\" \"a\\\"b\" \"a\\`b\"",
    "echo a\\\nb \"c\\\nd\"",
    "echo 'it'\\''s'",
    "echo \\r\\m r''m r\"\"m 'r'm \"r\"m",
    "echo $'\\x72m' $'\\162m' $'\\u0072m' $'r\\m' $'\\'' $'\\\\'",
    "echo $'a\\nb' $'\\t' $'\\e[0m' $'\\cA' $'\\c?' $'\\x' $'\\u' $'\\q'",
    "echo $'a\\0b' c$'d\\x00e'f",
    "echo $'\\U0001F600' $'\\u00e9' $'\\xff'",
    "echo $'\\uD800' $'\\uDBFF\\uDC00' $'a\\uDFFFb'",
    "echo $\"dollar quote\" $\"a\\$b\"",
    "echo '' \"\" x''",
    "echo a\\",
    "echo \\\\ \\' \\\"",
    "echo \"a'b\" 'a\"b'",
    "echo {a,b} {1..3}",
    "echo a*b? [x]",
    "echo '$HOME' \"\\$HOME\"",
    "/bin/rm -rf x",
    "echo -- -n --flag=value",
    "printf '%s' 'multi\nline'",
};

TEST(BashDiffTest, StaticWordsMatchBash) {
  for (const char* line : kStaticLines) {
    StaticFieldsResult ours = StaticFields(line);
    ASSERT_EQ(ours.Reason, "") << line;
    EXPECT_EQ(ours.Fields, BashWords(line)) << "line: " << line;
  }
}

}  // namespace
}  // namespace quillmar::shellparse
