#include "evidence/verification.h"

#include <gtest/gtest.h>

#include "evidence/effects.h"

namespace quillmar::evidence {
namespace {

struct LineCase {
  const char* line;
  bool verification;
  bool full;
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
    EXPECT_EQ(bashCommandIsVerification(c.line), c.verification) << c.line;
    EXPECT_EQ(IsFullVerificationCommand(c.line), c.full) << c.line;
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
    EXPECT_FALSE(bashCommandIsVerification(line)) << line;
    EXPECT_FALSE(IsFullVerificationCommand(line)) << line;
  }
  // The recogniser still sees the verifier inside such lines.
  EXPECT_TRUE(bashContainsVerificationSegment("make test || true"));
}

TEST(Verification, ToolCallPredicates) {
  struct Case {
    const char* args;
    bool masks, mixes, mixes_maskable, inline_any, inline_non_terminal;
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
    SCOPED_TRACE(c.args);
    EXPECT_EQ(BashToolCallMasksVerificationExit(c.args), c.masks);
    EXPECT_EQ(BashToolCallMixesMutationAndVerification(c.args), c.mixes);
    EXPECT_EQ(BashToolCallMixesMutationAndMaskableVerification(c.args), c.mixes_maskable);
    EXPECT_EQ(BashToolCallUsesOpaqueInlineInterpreter(c.args), c.inline_any);
    EXPECT_EQ(BashToolCallUsesNonTerminalInlineInterpreter(c.args), c.inline_non_terminal);
  }
  EXPECT_TRUE(bashMayMutate(""));
  EXPECT_FALSE(bashMayMutate("go test ./... | tail -5"));
}

TEST(Verification, CompleteStepCommandsAndSummary) {
  EXPECT_EQ(completeStepVerificationCommands(
                R"({"evidence":[{"kind":"verification","command":" go test ./... "},)"
                R"({"kind":"Verification","command":"make test"},)"
                R"({"kind":"verification ","command":"make"},)"
                R"({"kind":"verification","command":"  "}]})"),
            (std::vector<std::string>{"go test ./..."}));
  EXPECT_TRUE(completeStepVerificationCommands("nope").empty());
  std::string summary = VerificationCommandSummary();
  EXPECT_EQ(summary.rfind(
                "recommended recognized verification commands: go test ./..., go vet ./..., ", 0),
            0u);
  EXPECT_NE(summary.find("mvn test, gradle check. Read-only inspection"), std::string::npos);
  EXPECT_EQ(verificationCommandRecommendations().size(), 17u);
}

}  // namespace
}  // namespace quillmar::evidence
