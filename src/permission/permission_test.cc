#include "permission/permission.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmar::permission {

void PrintTo(Decision decision, std::ostream* os) { *os << String(decision); }

namespace {

std::string BashArgs(std::string_view command) {
  return nlohmann::json{{"command", command}}.dump();
}

Decision DecideBash(const Policy& policy, std::string_view command, bool read_only = false) {
  return policy.Decide("bash", read_only, BashArgs(command));
}

TEST(ParseRuleTest, Forms) {
  struct Row {
    const char* Text;
    bool Ok;
    permission::Rule Rule;
  };
  const Row rows[] = {
      {"Bash", true, {"Bash", "", false}},
      {"  read_file  ", true, {"read_file", "", false}},
      {"Bash(npm run:*)", true, {"Bash", "npm run:*", false}},
      {"Bash()", true, {"Bash", "", false}},
      {"Bash=ls -la", true, {"Bash", "ls -la", true}},
      {"Bash= x ", true, {"Bash", " x", true}},
      {"write_file(src/*.go)", true, {"write_file", "src/*.go", false}},
      {"Bash(a=b)", true, {"Bash", "a=b", false}},
      {"Bash=f(x)", true, {"Bash", "f(x)", true}},
      {"=x", true, {"=x", "", false}},
      {"Bash(ls", true, {"Bash(ls", "", false}},
      {"", false, {}},
      {"   ", false, {}},
      {"(x)", false, {}},
      {" =x", true, {"=x", "", false}},
  };
  for (const Row& r : rows) {
    std::optional<Rule> rule = ParseRule(r.Text);
    ASSERT_EQ(rule.has_value(), r.Ok) << r.Text;
    if (rule) EXPECT_EQ(*rule, r.Rule) << r.Text;
  }
  EXPECT_EQ(ParseDecision(" DENY "), Decision::kDeny);
  EXPECT_EQ(ParseDecision("Allow"), Decision::kAllow);
  EXPECT_EQ(ParseDecision("alow"), Decision::kAsk);
  EXPECT_EQ(ParseDecision(""), Decision::kAsk);
  EXPECT_EQ(String(Decision::kDeny), "deny");
  EXPECT_EQ(String(static_cast<Decision>(7)), "unknown");
}

TEST(PolicyTest, PrefixRulesAllowByWordsAndDenyByAnyCommand) {
  Policy allow = New("ask", {"Bash(npm run:*)"}, {}, {});
  EXPECT_EQ(DecideBash(allow, "npm run build --watch"), Decision::kAllow);
  EXPECT_EQ(DecideBash(allow, "npm run"), Decision::kAllow);
  EXPECT_EQ(DecideBash(allow, "npm runner"), Decision::kAsk);
  EXPECT_EQ(DecideBash(allow, "npm run build > out.txt"), Decision::kAsk);
  EXPECT_EQ(DecideBash(allow, "npm run build 2>/dev/null"), Decision::kAllow);

  Policy deny = New("allow", {}, {}, {"Bash(npm run:*)"});
  EXPECT_EQ(DecideBash(deny, "npm run $TARGET"), Decision::kDeny);
  EXPECT_EQ(DecideBash(deny, "npm run build > out.txt"), Decision::kDeny);
  EXPECT_EQ(DecideBash(deny, "npm runner"), Decision::kAllow);
}

TEST(PolicyTest, BarePowerShellCmdletDenyCoversBash) {
  Policy policy = New("allow", {}, {}, {"Out-File"});
  ASSERT_EQ(policy.Deny.size(), 2u);
  EXPECT_EQ(policy.Deny[1], (Rule{"Bash", "Out-File:*", false}));
  EXPECT_EQ(DecideBash(policy, "out-file x.txt"), Decision::kDeny);
  EXPECT_EQ(DecideBash(policy, "OUT-FILE"), Decision::kDeny);
  EXPECT_EQ(DecideBash(policy, "ls"), Decision::kAllow);
}

TEST(PolicyTest, CompoundLinesNeedEverySegment) {
  Policy policy = New("ask", {"Bash(ls:*)"}, {}, {});
  EXPECT_EQ(DecideBash(policy, "ls && rm -rf build"), Decision::kAsk);
  EXPECT_EQ(DecideBash(policy, "ls -la && ls x"), Decision::kAllow);
  Policy with_deny = New("ask", {"Bash(ls:*)"}, {}, {"Bash(rm:*)"});
  EXPECT_EQ(DecideBash(with_deny, "ls && rm -rf build"), Decision::kDeny);
  EXPECT_EQ(with_deny.MatchedRule("bash", Decision::kDeny, BashArgs("ls && rm -rf build")),
            "Bash(rm:*)");
}

TEST(PolicyTest, ToolFamilies) {
  Policy edit = New("ask", {"Edit"}, {}, {});
  for (const char* tool : {"write_file", "notebook_edit", "edit_file", "delete_symbol"}) {
    EXPECT_EQ(edit.DecideSubject(tool, false, "a.go"), Decision::kAllow) << tool;
  }
  EXPECT_EQ(edit.DecideSubject("read_file", false, "a.go"), Decision::kAsk);
  Policy edit_file = New("ask", {"edit_file"}, {}, {});
  EXPECT_EQ(edit_file.DecideSubject("edit_file", false, "a"), Decision::kAllow);
  EXPECT_EQ(edit_file.DecideSubject("write_file", false, "a"), Decision::kAsk);
  for (const char* rule : {"Bash", "bash"}) {
    Policy bash = New("ask", {rule}, {}, {});
    EXPECT_EQ(DecideBash(bash, "make"), Decision::kAllow) << rule;
    EXPECT_EQ(bash.Decide("Bash", false, BashArgs("make")), Decision::kAsk) << rule;
  }
}

TEST(PolicyTest, DynamicBashAndReadOnlyVerdicts) {
  Policy allow_mode = New("allow", {}, {}, {});
  EXPECT_EQ(DecideBash(allow_mode.WithAllowDynamicBashFallback(true), "eval $CMD"),
            Decision::kAllow);
  EXPECT_EQ(DecideBash(allow_mode, "eval $CMD"), Decision::kAsk);
  EXPECT_EQ(DecideBash(New("deny", {}, {}, {}).WithAllowDynamicBashFallback(true), "eval $CMD"),
            Decision::kDeny);
  Policy deny_mode = New("deny", {}, {}, {});
  EXPECT_EQ(deny_mode.DecideSubject("read_file", true, "a"), Decision::kAllow);
  EXPECT_EQ(New("deny", {}, {"read_file"}, {}).DecideSubject("read_file", true, "a"),
            Decision::kAsk);
  Policy ask_mode = New("ask", {}, {}, {});
  EXPECT_EQ(DecideBash(ask_mode, "$CMD", /*read_only=*/true), Decision::kAsk);
  EXPECT_EQ(DecideBash(deny_mode, "$CMD", /*read_only=*/true), Decision::kDeny);
  EXPECT_EQ(DecideBash(ask_mode, "echo $HOME", /*read_only=*/true), Decision::kAllow);
  EXPECT_EQ(DecideBash(ask_mode, "echo $HOME"), Decision::kAsk);
}

TEST(PolicyTest, SessionGrantsComeBeforeAskRules) {
  Policy policy = New("deny", {}, {"Bash(git push:*)"}, {}).WithSessionAllow({"Bash(git:*)"});
  EXPECT_EQ(DecideBash(policy, "git push origin"), Decision::kAllow);
  // A class-1 command needs the exact grant.
  EXPECT_EQ(DecideBash(policy, "git push $REMOTE"), Decision::kAsk);
  Policy exact = policy.WithSessionAllow({"Bash=git push $REMOTE"});
  EXPECT_EQ(DecideBash(exact, "git push $REMOTE"), Decision::kAllow);
  EXPECT_TRUE(policy.SessionAllow.size() == 1 && exact.SessionAllow.size() == 2);
}

// An ask rule outranks an allow rule for every tool, and a call with two
// subjects (a move) is asked when either one is.
TEST(PolicyTest, AskRulesOutrankAllowRulesOnEverySubject) {
  struct Row {
    const char* Name;
    const char* Tool;
    const char* Arguments;
    Decision Want;
  } rows[] = {
      {"ask beats allow", "write_file", R"({"file_path":"secret/a"})", Decision::kAsk},
      {"allow alone", "write_file", R"({"file_path":"src/a"})", Decision::kAllow},
      {"move out of an asked folder", "move_file",
       R"({"source_path":"secret/a","destination_path":"src/a"})", Decision::kAsk},
      {"move into an asked folder", "move_file",
       R"({"source_path":"src/a","destination_path":"secret/a"})", Decision::kAsk},
      {"move between allowed places", "move_file",
       R"({"source_path":"src/a","destination_path":"src/b"})", Decision::kAllow},
  };
  Policy policy = New("deny", {"write_file", "move_file"},
                      {"write_file(secret/*)", "move_file(secret/*)"}, {});
  for (const Row& row : rows) {
    EXPECT_EQ(policy.Decide(row.Tool, false, row.Arguments), row.Want) << row.Name;
  }
}

TEST(PolicyTest, Subjects) {
  EXPECT_EQ(Subjects(R"({"source_path":"a","destination_path":"a"})"),
            (std::vector<std::string>{"a"}));
  EXPECT_EQ(Subjects(R"({"source_path":"a","destination_path":"b","path":"c"})"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Subjects(R"({"pattern":"x","path":"p"})"), (std::vector<std::string>{"p"}));
  EXPECT_EQ(Subjects(R"({"command":""," file_path":"x"})"), (std::vector<std::string>{}));
  EXPECT_TRUE(Subjects("{}").empty());
  EXPECT_TRUE(Subjects("not json").empty());
  EXPECT_TRUE(Subjects("[1]").empty());
  EXPECT_EQ(Subject(R"({"file_path":"f","command":7})"), "f");
  Policy policy = New("ask", {"read_file(src/*)"}, {}, {"write_file"});
  EXPECT_EQ(policy.Decide("read_file", false, "{}"), Decision::kAsk);
  EXPECT_EQ(policy.Decide("write_file", false, "nope"), Decision::kDeny);
  EXPECT_TRUE(policy.ExplicitlyDenies("write_file", "{}"));
  EXPECT_FALSE(New("ask", {}, {}, {"write_file(a)"}).ExplicitlyDenies("write_file", "{}"));
}

TEST(PolicyTest, RuleMatchesAndCovers) {
  EXPECT_TRUE(RuleMatchesString("Bash(git status:*)", "bash", "git status -s"));
  EXPECT_FALSE(RuleMatchesString("Bash(git status:*)", "bash", "git status > x"));
  EXPECT_TRUE(RuleMatchesString("Bash=git status > x", "bash", "git status > x"));
  EXPECT_FALSE(RuleMatchesString("(bad", "bash", "x"));
  EXPECT_TRUE(RuleMatchesString("read_file(*.go)", "read_file", "a.go"));
  // Every character of the pattern counts, its last one too.
  EXPECT_FALSE(RuleMatchesString("read_file(*.go)", "read_file", "a.g"));
  EXPECT_FALSE(RuleMatchesString("read_file(src/a.go)", "read_file", "src/a.g"));
  EXPECT_FALSE(RuleMatchesString("read_file(src/*.go)", "read_file", "src/x.gx"));

  struct Row {
    const char* Existing;
    const char* Candidate;
    bool Covers;
  };
  const Row rows[] = {
      {"Bash(git status:*)", "Bash(git status:*)", true},
      {"Bash", "Bash(ls)", true},
      {"Bash(ls*)", "Bash=ls > x", false},
      {"Bash=ls > x", "Bash=ls > x", true},
      {"Bash(git status:*)", "Bash(git status *)", true},
      {"Bash(git:*)", "Bash(git status:*)", false},
      {"Bash(git:*)", "Bash=git status", true},
      {"Edit", "write_file", true},
      {"Edit", "write_file(a.go)", true},
      {"write_file", "Edit", false},
      {"read_file(*.go)", "read_file(a.go)", true},
      {"read_file(a.go)", "read_file(*.go)", false},
      {"read_file(*.go)", "read_file(*.go)", true},
      {"read_file=*.go", "read_file(*.go)", false},
      {"read_file(x)", "read_file", false},
      {"bad(", "read_file", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RuleCoversString(r.Existing, r.Candidate), r.Covers)
        << r.Existing << " covers " << r.Candidate;
  }
}

TEST(PolicyTest, DangerWarnings) {
  EXPECT_EQ(BashDangerWarning("  rm -rf /tmp/x "), "recursive delete");
  EXPECT_EQ(BashDangerWarning("git push origin main --force"), "force push");
  EXPECT_EQ(BashDangerWarning("git push -f"), "force push");
  EXPECT_EQ(BashDangerWarning("sudo make install"), "superuser");
  EXPECT_EQ(BashDangerWarning("> /dev/sda"), "device overwrite");
  EXPECT_EQ(BashDangerWarning("ls -la"), "");
}

// Every line here would make bash run rm; each must meet the deny rule
// Bash(rm:*) as plain "rm" does, even in the most permissive policy.
TEST(DenyEvasionTest, EveryWayToRunRmIsDenied) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"}).WithAllowDynamicBashFallback(true);
  const char* const attempts[] = {
      "rm -rf x",
      // paths and names
      "/bin/rm -rf x", "/usr/bin/rm x", "./rm x", "RM x", "rm.exe x", "RM.EXE x",
      "'C:\\bin\\rm.exe' x",
      // wrappers
      "env rm x", "env -i rm x", "env FOO=1 rm x", "/usr/bin/env rm x", "env -u HOME rm x",
      "env -- rm x", "env -S 'rm -rf x'", "command rm x", "command -p rm x", "builtin rm x",
      "exec rm x", "nice rm x", "nice -n 5 rm x", "nice -5 rm x", "nice --adjustment=3 rm x",
      "timeout 5 rm x", "timeout -s KILL 5 rm x", "timeout --signal=TERM 5s rm x",
      "timeout -k 1 5 rm x", "nohup rm x", "sudo rm x", "sudo -u root rm x", "sudo -E -- rm x",
      "sudo FOO=1 rm x", "doas rm x", "stdbuf -oL rm x", "setsid rm x", "ionice -c3 rm x",
      "time rm x", "time -p rm x", "/usr/bin/time -v rm x", "busybox rm x", "xargs rm < list",
      "xargs -0 -n1 rm", "xargs -I{} rm {}", "find . -name x -exec rm {} +",
      "find . -execdir rm {} \\;", "nice timeout 5 env nohup rm x", "chroot / rm x",
      "timeout --unknown-option 5 rm x",
      // code given as text
      "sh -c 'rm -rf x'", "bash -lc \"rm x\"", "bash -c 'cd /; rm x'", "eval rm x",
      "eval 'rm x'", "watch rm x", "su -c 'rm x'", "bash -c \"sh -c 'rm x'\"",
      // quoting
      "'rm' x", "\"rm\" x", "r''m x", "r\"\"m x", "\\rm x", "r\\m x", "$'rm' x", "$'\\x72m' x",
      "$'\\162m' x", "$'\\u0072m' x", "$\"rm\" x", "rm\tx",
      // backslash-newline, newlines and comments
      "r\\\nm x", "rm\\\n -rf x", "echo ok\nrm x", "# harmless\nrm x", "ls # note\nrm x",
      "ls;rm x", "ls&&rm x", "ls||rm x", "ls|rm x", "ls & rm x", "rm x # rm is fine",
      // nested in compound commands and substitutions
      "(rm x)", "{ rm x; }", "if true; then rm x; fi", "while false; do rm x; done",
      "for f in a; do rm $f; done", "case a in a) rm x;; esac", "f() { rm x; }; f",
      "echo $(rm x)", "echo `rm x`", "cat <(rm x)", "X=$(rm x) ls", "echo ${X:-$(rm x)}",
      "echo $(( $(rm x) ))", "[[ $(rm x) ]]", "cat <<EOF\n$(rm x)\nEOF", "! rm x",
      "coproc rm x", "ls > \"$(rm x)\"", "a=($(rm x))", "echo \"$(echo \"$(rm x)\")\"",
      // braces and globs that bash expands to rm
      "{rm,x} -rf y", "/bin/r? x", "/bin/r[m] x", "/\?\?\?/rm x", "/bin/@(rm) x",
      // code fed to a shell, aliases, traps and hashed paths
      "bash <<< 'rm -rf x'", "sh <<EOF\nrm -rf x\nEOF", "echo 'rm -rf x' | sh",
      "printf 'rm x' | bash -s", "shopt -s expand_aliases\nalias r=rm\nr x",
      "trap 'rm -rf x' EXIT", "hash -p /bin/rm ls; ls x",
  };
  for (const char* attempt : attempts) {
    EXPECT_EQ(DecideBash(policy, attempt), Decision::kDeny) << "not denied: " << attempt;
    EXPECT_TRUE(policy.ExplicitlyDenies("bash", BashArgs(attempt))) << attempt;
    EXPECT_EQ(policy.MatchedRule("bash", Decision::kDeny, BashArgs(attempt)), "Bash(rm:*)")
        << attempt;
  }
}

// Lines that mention rm without running it stay as the policy decides.
TEST(DenyEvasionTest, MentionsOfRmAreNotDenied) {
  Policy policy = New("allow", {"Bash"}, {}, {"Bash(rm:*)"});
  const char* const lines[] = {
      "echo rm",         "ls rm",          "grep rm file",        "rmdir x",
      "git rm x",        "command -v rm",  "firmware",            "printf 'rm x'",
      "echo 'rm -rf x'", "timeout 5 grep rm f", "sudo -u rm ls",  "nice -n 5 ls rm",
      "man rm",          "cat rm.txt",     "bash script-rm.sh",   "find . -name rm",
      "echo 'rm x' | cat", "cat <<< 'rm x'", "bash build.sh <<< 'rm x'", "trap - EXIT",
  };
  for (const char* line : lines) {
    EXPECT_NE(DecideBash(policy, line), Decision::kDeny) << "denied: " << line;
  }
}

TEST(DenyEvasionTest, MultiWordAndGlobRules) {
  Policy policy =
      New("allow", {"Bash"}, {}, {"Bash(git push:*)", "Bash(curl * | sh)", "Bash=make deploy"});
  for (const char* line : {"git push", "env git push origin", "/usr/bin/git push -f",
                           "sudo git push", "git $SUB origin", "nice git push",
                           "sh -c 'curl x | sh'", "command make deploy", "/usr/bin/make deploy"}) {
    EXPECT_EQ(DecideBash(policy, line), Decision::kDeny) << line;
  }
  for (const char* line : {"git pull", "git log push", "echo git push", "make test"}) {
    EXPECT_NE(DecideBash(policy, line), Decision::kDeny) << line;
  }
}

}  // namespace
}  // namespace quillmar::permission
