#include "evidence/effects.h"

#include <gtest/gtest.h>

namespace quillmar::evidence {
namespace {

TEST(EffectProfile, ClassifyEffectByToolAndHint) {
  CallHint read_only_hint{true, true, true};
  CallHint destructive_hint{true, true, false, true};
  struct Case {
    const char* Name;
    EffectInput Input;
    bool Known, ReadOnly, Workspace, Host, Destructive, Privileged;
    const char* Reason;
    std::vector<Target> Targets;
  } cases[] = {
      {"read_file writer",
       {"read_file", R"({"path":"a.go"})"},
       true,
       false,
       true,
       false,
       false,
       false,
       "workspace_write",
       {{"a.go", TargetKind::kFile}}},
      {"read_file read-only",
       {"read_file", R"({"path":"a.go"})", true},
       true,
       true,
       false,
       false,
       false,
       false,
       "read_only",
       {{"a.go", TargetKind::kFile}}},
      {"bash any case",
       {" Bash ", R"({"command":"ls"})"},
       true,
       true,
       false,
       false,
       false,
       false,
       "read_only",
       {}},
      {"todo by name",
       {"Todo_Write", "{}"},
       true,
       true,
       false,
       false,
       false,
       false,
       "read_only",
       {}},
      {"Task is no meta tool",
       {"Task", "{}"},
       true,
       false,
       true,
       false,
       false,
       false,
       "workspace_write",
       {}},
      {"task meta tool", {"task", "{}"}, true, true, false, false, false, false, "read_only", {}},
      {"host state",
       {"set_session_title", R"({"path":"x"})"},
       true,
       false,
       false,
       true,
       false,
       false,
       "host_state",
       {}},
      {"opaque mcp",
       {"mcp__server__tool", "{}"},
       false,
       false,
       true,
       false,
       false,
       true,
       "opaque_writer",
       {}},
      {"mcp with path",
       {"mcp__server__tool", R"({"path":"a.go"})"},
       true,
       false,
       true,
       false,
       false,
       false,
       "workspace_write",
       {{"a.go", TargetKind::kFile}}},
      {"annotated read-only beats name",
       {"delete_file", R"({"path":"a"})", false, read_only_hint},
       true,
       true,
       false,
       false,
       false,
       false,
       "annotation_read_only",
       {{"a", TargetKind::kFile}}},
      {"destructive by name",
       {"delete_file", R"({"path":"a"})"},
       true,
       false,
       true,
       false,
       true,
       false,
       "destructive",
       {{"a", TargetKind::kFile}}},
      {"destructive hint",
       {"delete_file", R"({"path":"a"})", false, destructive_hint},
       true,
       false,
       true,
       false,
       true,
       false,
       "annotation_destructive",
       {{"a", TargetKind::kFile}}},
      {"paths",
       {"write_file", R"({"path":"out/","paths":[" a.go ","a.go"]})"},
       true,
       false,
       true,
       false,
       false,
       false,
       "workspace_write",
       {{"out/", TargetKind::kDirectory}, {"a.go", TargetKind::kFile}}},
      {"bash bad args", {"bash", "[]"}, false, false, true, false, false, false, "unknown", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EffectProfile p = ClassifyEffect(c.Input);
    EXPECT_EQ(p.Known, c.Known);
    EXPECT_EQ(p.ReadOnly, c.ReadOnly);
    EXPECT_EQ(p.WorkspaceWrite, c.Workspace);
    EXPECT_EQ(p.HostState, c.Host);
    EXPECT_EQ(p.Destructive, c.Destructive);
    EXPECT_EQ(p.Privileged, c.Privileged);
    EXPECT_EQ(p.Reason, c.Reason);
    EXPECT_EQ(p.Targets, c.Targets);
  }
  EXPECT_EQ(ClassifyEffect({"mcp__server__tool", "{}"}).ToolEffects().Reason, "opaque writer");
}

TEST(EffectProfile, BashShapes) {
  EffectProfile force = ClassifyEffect({"bash", R"({"command":"git push --force origin main"})"});
  EXPECT_TRUE(force.Known && force.ExternalState && force.UsesNetwork && force.Destructive &&
              force.Irreversible);
  EXPECT_EQ(force.Reason, "external_state");
  EXPECT_EQ(force.Targets, (std::vector<Target>{{"", TargetKind::kExternal}}));
  EffectProfile push = ClassifyEffect({"bash", R"({"command":"git push origin main"})"});
  EXPECT_TRUE(push.ExternalState && !push.Destructive && !push.Irreversible);

  EffectProfile fetch = ClassifyEffect({"bash", R"({"command":"git fetch"})"});
  EXPECT_TRUE(fetch.RepoMetadata && fetch.UsesNetwork);
  EXPECT_EQ(fetch.Reason, "repository_metadata");
  EXPECT_EQ(fetch.Targets, (std::vector<Target>{{"", TargetKind::kRepository}}));

  // The removal shape applies to any classified line that spells it out.
  for (const char* args :
       {R"({"command":"echo rm -rf build"})", R"({"command":"echo 'RM -FR' x"})"}) {
    EffectProfile rm = ClassifyEffect({"bash", args});
    EXPECT_TRUE(rm.Known && rm.Destructive && rm.Irreversible) << args;
  }

  // An unclassified command counts as a possible write, unless it verifies.
  EffectProfile unknown =
      ClassifyEffect({"bash", R"({"command":"for i in 1; do rm -rf x; done"})"});
  EXPECT_FALSE(unknown.Known);
  EXPECT_TRUE(unknown.WorkspaceWrite);
  EXPECT_FALSE(unknown.Destructive);

  BashToolEffects ls = ClassifyBashToolCall(R"({"command":"ls -la"})");
  EXPECT_TRUE(ls.PureReader);
  EXPECT_FALSE(ls.Effects.StateMutation);
  EXPECT_FALSE(ClassifyBashToolCall("nope").PureReader);
}

TEST(EffectProfile, ToolEffectsAndKeys) {
  ToolEffects zero = EffectProfile{}.ToolEffects();
  EXPECT_EQ(zero, (ToolEffects{true, true, true, false, false, ""}));
  EXPECT_EQ((Target{"src\\lib.go", TargetKind::kFile}.Key()), "file:src/lib.go");
  EXPECT_EQ((Target{"", TargetKind::kHost}.Key()), "host");
  EXPECT_EQ((Target{" a/../b/ ", TargetKind::kNone}.Key()), "target:b");
  EXPECT_TRUE(IsNonMutationMetaTool(" review_report "));
  EXPECT_FALSE(IsNonMutationMetaTool("Review"));
}

TEST(CommandMatches, ExpectedSegmentsMustAllRun) {
  struct Case {
    const char* Expected;
    const char* Executed;
    bool Match;
  } cases[] = {
      {"go test ./...", "cd app && go test -v ./...", true},
      {"go test ./...", "go vet ./...", false},
      {"make", "make test", false},
      {"make test", "make test", true},
      {"   ", "make test", false},
      {"go vet ./... && go test ./...", "go test ./... ; go vet ./...", true},
      {"npm test", "'npm' \"test\"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandMatches(c.Expected, c.Executed), c.Match)
        << c.Expected << " vs " << c.Executed;
  }
}

}  // namespace
}  // namespace quillmar::evidence
