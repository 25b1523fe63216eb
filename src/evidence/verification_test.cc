#include "evidence/verification.h"

#include <gtest/gtest.h>

#include "evidence/effects.h"

namespace quillmar::evidence {
namespace {

struct LineCase {
  const char* Line;
  bool Verification;
  bool Full;
};

TEST(Verification, RecognisedAndFullCommands) {
  const LineCase cases[] = {
      {"go test ./...", true, true},
      {"tail -n +1 file | node --check -", true, false},
      {"go test ./... -coverprofile=c.out", false, false},
      {"go test -o t.test ./...", false, false},
      {"go test ./... -u", false, false},
      {"go test ./... -update", true, true},
      {"go TEST ./...", false, false},
      {"make -j4 test", false, false},
      {"make test", true, true},
      {"make test lint", true, false},
      {"npm run test", true, true},
      {"NPM TEST", true, true},
      {"npm run TEST", true, true},
      {"npm RUN test", false, false},
      {"tsc", false, false},
      {"tsc --noEmit false", false, false},
      {"tsc -p tsconfig.json --noEmit", true, false},
      {"tsc --noEmit --watch", false, false},
      {"npx jest@29.7.0", true, true},
      {"npx @scope/jest", false, false},
      {"npx ./node_modules/.bin/jest", false, false},
      {"npx prettier .", false, false},
      {"npx prettier --check .", true, true},
      {"node --check -", true, false},
      {"node --check --inspect app.js", false, false},
      {"node --test --test-reporter-destination=out.txt", false, false},
      {"python -m pytest", true, true},
      {"python -m pytest tests/", true, false},
      {"pytest tests/", true, true},
      {"go test ./... -count=0", true, false},
      {"go test ./... -count=1", true, true},
      {"go test ./... && echo ok", true, true},
      {"cd app && go test ./...", true, true},
      {"git diff --check", true, false},
      {"cargo test", true, true},
      {"mvn clean test", true, false},
      {"mvn test", true, true},
      {"", false, false},
      {"ls", false, false},
      {"sed -i s/a/b/ x.go && go test ./...", false, false},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(BashCommandIsVerification(c.Line), c.Verification) << c.Line;
    EXPECT_EQ(IsFullVerificationCommand(c.Line), c.Full) << c.Line;
  }
}

// A verifier whose exit status a later part of the line can hide, or that may
// not run at all while the line succeeds, proves nothing.
TEST(Verification, MaskedFailureIsNeverAVerification) {
  const char* masked[] = {
      "make test || true",
      "go test ./... ; true",
      "go test ./...; echo $?",
      "pytest | tail",
      "go test ./... | tail -20",
      "npm test | tee log.txt",
      "cargo test || echo failed",
      "true || make test",
      "go test ./... && echo ok || true",
      "go test ./... &",
      "node --check - | cat",
  };
  for (const char* line : masked) {
    EXPECT_FALSE(BashCommandIsVerification(line)) << line;
    EXPECT_FALSE(IsFullVerificationCommand(line)) << line;
  }
  // The recogniser still sees the verifier inside such lines.
  EXPECT_TRUE(BashContainsVerificationSegment("make test || true"));
}

TEST(Verification, ToolCallPredicates) {
  struct Case {
    const char* Args;
    bool Masks, Mixes, MixesMaskable, InlineAny, InlineNonTerminal;
  } cases[] = {
      // "echo $?" expands a variable, so it is not a known reader: the lines mix.
      {R"({"command":"go test ./...; echo $?"})", true, true, true, false, false},
      {R"({"command":"go test ./... && echo $?"})", true, true, false, false, false},
      {R"({"command":"echo $? ; go test ./..."})", false, true, true, false, false},
      {R"({"command":"sed -i s/a/b/ x.go && go test ./..."})", false, true, false, false, false},
      {R"({"command":"sed -i s/a/b/ x.go ; go test ./..."})", false, true, true, false, false},
      {R"({"command":"python3 -c 'print(1)' ; ls"})", false, false, false, true, true},
      {R"({"command":"ls && python3 -c 'print(1)'"})", false, false, false, true, false},
      {R"({"command":""})", false, false, false, false, false},
      {R"([1])", false, false, false, false, false},
      {R"({"cmd":"go test ./..."})", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    EXPECT_EQ(BashToolCallMasksVerificationExit(c.Args), c.Masks);
    EXPECT_EQ(BashToolCallMixesMutationAndVerification(c.Args), c.Mixes);
    EXPECT_EQ(BashToolCallMixesMutationAndMaskableVerification(c.Args), c.MixesMaskable);
    EXPECT_EQ(BashToolCallUsesOpaqueInlineInterpreter(c.Args), c.InlineAny);
    EXPECT_EQ(BashToolCallUsesNonTerminalInlineInterpreter(c.Args), c.InlineNonTerminal);
  }
  EXPECT_TRUE(BashMayMutate(""));
  EXPECT_FALSE(BashMayMutate("go test ./... | tail -5"));
}

TEST(Verification, CompleteStepCommandsAndSummary) {
  EXPECT_EQ(CompleteStepVerificationCommands(
                R"({"evidence":[{"kind":"verification","command":" go test ./... "},)"
                R"({"kind":"Verification","command":"make test"},)"
                R"({"kind":"verification ","command":"make"},)"
                R"({"kind":"verification","command":"  "}]})"),
            (std::vector<std::string>{"go test ./..."}));
  EXPECT_TRUE(CompleteStepVerificationCommands("nope").empty());
  std::string summary = VerificationCommandSummary();
  EXPECT_EQ(summary.rfind(
                "recommended recognized verification commands: go test ./..., go vet ./..., ", 0),
            0u);
  EXPECT_NE(summary.find("mvn test, gradle check. Read-only inspection"), std::string::npos);
  EXPECT_EQ(VerificationCommandRecommendations().size(), 17u);
}

}  // namespace
}  // namespace quillmar::evidence
