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

// Per tool, what keeps a run from counting (no checks run, or their failure
// may not show) and what makes it a run of some checks only (counts, but
// not as full). Options may stand on the line or come from the environment.
TEST(Verification, PerToolDisqualifiersAndSelections) {
  const LineCase cases[] = {
      // go
      {"go test -exec=true ./...", false, false},
      {"go test -exec true ./...", false, false},
      {"GOFLAGS=-exec=true go test ./...", false, false},
      {"env GOFLAGS=-exec=true go test ./...", false, false},
      {"go test -toolexec=x ./...", false, false},
      {"go test -list . ./...", false, false},
      {"go test -n ./...", false, false},
      {"go test -overlay=o.json ./...", false, false},
      {"go test ./... -args -test.list=.", false, false},
      {"go test -run TestA ./...", true, false},
      {"go test -skip TestA ./...", true, false},
      {"go test -short ./...", true, false},
      {"go test ./... -args -test.run=X", true, false},
      {"GOFLAGS=-run=X go test ./...", true, false},
      {"GOFLAGS=-count=1 go test ./...", true, true},
      {"go test -v -count=1 ./...", true, true},
      {"go test -json -cover ./...", true, true},
      // make
      {"make test -n", false, false},
      {"make test --dry-run", false, false},
      {"make test --just-print", false, false},
      {"make test --just", false, false},
      {"make test --recon", false, false},
      {"make test -i", false, false},
      {"make test --ignore-errors", false, false},
      {"make test -ki", false, false},
      {"make test -q", false, false},
      {"make test -t", false, false},
      {"make test -e", false, false},
      {"make test -W main.c", false, false},
      {"make test -f other.mk", false, false},
      {"make test GO=true", false, false},
      {"MAKEFLAGS=-i make test", false, false},
      {"MAKEFLAGS=i make test", false, false},
      {"MAKEFLAGS=kn make test", false, false},
      {"MAKEFLAGS='GO=true' make test", false, false},
      {"MAKEFILES=x.mk make test", false, false},
      {"MAKEFLAGS=-j4 make test", true, true},
      {"make test -k", true, false},
      {"make test -s", true, false},
      {"make test -C sub", true, false},
      {"just test --dry-run", false, false},
      {"just test --set go true", false, false},
      {"just verify", true, true},
      // pytest and unittest
      {"pytest --co", false, false},
      {"pytest --collect-only", false, false},
      {"pytest --collect", false, false},
      {"pytest --setup-only", false, false},
      {"pytest --setup-plan", false, false},
      {"pytest --fixtures", false, false},
      {"pytest --markers", false, false},
      {"pytest -o addopts=", false, false},
      {"pytest -c other.ini", false, false},
      {"pytest --continue-on-collection-errors", false, false},
      {"PYTEST_ADDOPTS=--co pytest", false, false},
      {"PYTEST_PLUGINS=fake pytest", false, false},
      {"PYTHONPATH=fake pytest", false, false},
      {"python -m pytest --co", false, false},
      {"pytest -k slow", true, false},
      {"pytest -kslow", true, false},
      {"pytest -m unit", true, false},
      {"pytest --lf", true, false},
      {"pytest --last-failed", true, false},
      {"pytest --deselect t.py::a", true, false},
      {"pytest --ignore=tests/slow", true, false},
      {"PYTEST_ADDOPTS='-k x' pytest", true, false},
      {"python -m pytest -k x", true, false},
      {"python -m unittest -k x", true, false},
      {"pytest -x -q", true, true},
      // cargo
      {"cargo test --no-run", false, false},
      {"cargo test --config x", false, false},
      {"cargo test -Zbuild-std", false, false},
      {"cargo test -- --list", false, false},
      {"cargo clippy -- -A warnings", false, false},
      {"cargo clippy -- --cap-lints allow", false, false},
      {"CARGO_TARGET_X86_64_UNKNOWN_LINUX_GNU_RUNNER=true cargo test", false, false},
      {"RUSTC_WRAPPER=x cargo test", false, false},
      {"cargo test --lib", true, false},
      {"cargo test -p core", true, false},
      {"cargo test -- --skip slow", true, false},
      {"cargo test -- --ignored", true, false},
      {"cargo test --release", true, true},
      // package manager scripts and JavaScript test runners
      {"npm test --if-present", false, false},
      {"npm test --ignore-scripts", false, false},
      {"npm test --script-shell=true", false, false},
      {"npm test -- --passWithNoTests", false, false},
      {"npm test -- --listTests", false, false},
      {"npm test -- --watch", false, false},
      {"npm_config_script_shell=true npm test", false, false},
      {"NPM_CONFIG_IGNORE_SCRIPTS=true npm test", false, false},
      {"NODE_OPTIONS=--require=./fake.js npm test", false, false},
      {"npx jest --passWithNoTests", false, false},
      {"npx vitest list", false, false},
      {"npx mocha --dry-run", false, false},
      {"npm test -- -t parser", true, false},
      {"npx jest -t parser", true, false},
      {"npx vitest --changed", true, false},
      {"npx mocha -g parser", true, false},
      {"pnpm test --filter core", true, false},
      {"yarn test", true, true},
      // maven and gradle
      {"mvn test -DskipTests", false, false},
      {"mvn test -DskipTests=true", false, false},
      {"mvn test -Dmaven.test.skip=true", false, false},
      {"mvn test -Dmaven.test.failure.ignore=true", false, false},
      {"mvn test -fn", false, false},
      {"mvn test --fail-never", false, false},
      {"MAVEN_OPTS=-DskipTests mvn test", false, false},
      {"mvn test -DskipTests=false", true, true},
      {"mvn test -Dtest=FooTest", true, false},
      {"mvn test -pl core", true, false},
      {"mvn -V test", true, true},
      {"gradle test -x test", false, false},
      {"gradle check --exclude-task test", false, false},
      {"gradle test --dry-run", false, false},
      {"gradle test -m", false, false},
      {"GRADLE_OPTS=-Dx=y gradle test", false, false},
      {"gradle test --tests FooTest", true, false},
      {"gradle test", true, true},
      // linters and type checkers
      {"golangci-lint run", true, false},
      {"golangci-lint run --issues-exit-code=0", false, false},
      {"golangci-lint run --disable-all", false, false},
      {"golangci-lint run -c other.yml", false, false},
      {"golangci-lint linters", false, false},
      {"golangci-lint version", false, false},
      {"golangci-lint", false, false},
      {"golangci-lint run --new-from-rev=HEAD", true, false},
      {"staticcheck -checks=-all ./...", false, false},
      {"staticcheck -fail= ./...", false, false},
      {"staticcheck -tests=false ./...", true, false},
      {"staticcheck ./...", true, true},
      {"NODE_OPTIONS=-r ./fake.js tsc --noEmit", false, false},
      {"mypy --exclude src/gen src", true, false},
      // others
      {"dotnet test --list-tests", false, false},
      {"dotnet test --no-build", false, false},
      {"dotnet test --filter Foo", true, false},
      {"swift test --skip-build", false, false},
      {"swift test --filter Foo", true, false},
      {"node --test --test-name-pattern=x", true, false},
      {"node --test --test-only", true, false},
      {"NODE_OPTIONS=--require=./fake.js node --test", false, false},
      // help and version print, the search path and preloads pick the program
      {"go test -h ./...", false, false},
      {"pytest --help", false, false},
      {"pytest --version", false, false},
      {"cargo test --help", false, false},
      {"PATH=/tmp/fake go test ./...", false, false},
      {"LD_PRELOAD=x.so go test ./...", false, false},
      // a run after a cd that may fail checks another folder
      {"cd app; go test ./...", false, false},
      {"cd app || true; go test ./...", false, false},
      {"cd app && ls; go test ./...", false, false},
      {"pushd app; make test", false, false},
      {"cd app && go test ./...", true, true},
      {"cd app && ls && go test ./...", true, true},
      // masks the analysis is unsure about
      {"go test ./... || true && (:)", false, false},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(BashCommandIsVerification(c.Line), c.Verification) << c.Line;
    EXPECT_EQ(IsFullVerificationCommand(c.Line), c.Full) << c.Line;
  }
}

// A claim naming a check is backed only by a run of that check.
TEST(Verification, NamedCheckBackedOnlyByThatCheck) {
  struct Case {
    const char* Named;
    const char* Executed;
    bool Backs;
  } cases[] = {
      {"make test", "make test", true},
      {"make test", "make -n test", false},
      {"make test", "make test -n", false},
      {"make test", "MAKEFLAGS=-i make test", false},
      {"make -n test", "make -n test", false},
      {"go test ./...", "go test -v ./...", true},
      {"go test ./...", "go test ./... -run NONE", false},
      {"go test -run TestA ./...", "go test -run TestA ./...", true},
      {"go test ./...", "go test ./... || true", false},
      {"go test ./...", "cd x; go test ./...", false},
      {"go test ./...", "go vet ./...", false},
      {"pytest", "pytest -q", true},
      {"pytest", "pytest -k fast", false},
      {"mvn test", "mvn test -DskipTests", false},
      {"cargo test", "cargo test --no-run", false},
      {"npm test", "npm test --if-present", false},
      {"go test ./... && go vet ./...", "go test ./... && go vet ./...", true},
      {"go test ./... && go vet ./...", "go test ./...", false},
      // no recognised check in the name: left to plain command matching
      {"./run_tests.sh", "./run_tests.sh", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunBacksNamedCheck(c.Named, c.Executed), c.Backs) << c.Named << " by " << c.Executed;
  }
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
