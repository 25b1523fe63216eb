#include "transcript/tool_execution.h"

#include <gtest/gtest.h>

namespace quillmar::transcript {
namespace {

TEST(ToolExecutionTest, ShellExecutionJson) {
  struct Case {
    const char* Name;
    ToolExecution Execution;
    const char* Want;
  };
  const Case cases[] = {
      {"kind only", {.Kind = "shell"}, R"({"kind":"shell","supportsAndAnd":false})"},
      {"empty kind is still written", {}, R"({"kind":"","supportsAndAnd":false})"},
      {"exit code zero is written",
       {.Kind = "shell", .ExitCode = 0},
       R"({"kind":"shell","supportsAndAnd":false,"exitCode":0})"},
      {"every field",
       {.Kind = "shell",
        .Shell = "pwsh",
        .ShellVersion = "7+",
        .Platform = "windows",
        .SupportsAndAnd = true,
        .State = "failed",
        .FailurePhase = "execution",
        .ExitCode = 2,
        .OutputTail = "boom",
        .MutationRisk = "unknown",
        .Verification = "failed",
        .DurationMs = 1500},
       R"({"kind":"shell","shell":"pwsh","shellVersion":"7+","platform":"windows",)"
       R"("supportsAndAnd":true,"state":"failed","failurePhase":"execution","exitCode":2,)"
       R"("outputTail":"boom","mutationRisk":"unknown","verification":"failed","durationMs":1500})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = EncodeShellExecution(c.Execution);
    ASSERT_TRUE(got) << c.Name;
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::transcript
