#include "taskcontract/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evidence/pathclass.h"
#include "taskcontract/contract_test_util.h"

namespace quillmar::taskcontract {
namespace {

using evidence::EffectProfile;
using evidence::Target;
using evidence::TargetKind;
using test_util::Describe;

constexpr std::string_view kRoot = "/work/repo";

EffectProfile FileWrite(std::vector<std::string> paths) {
  EffectProfile p;
  p.Known = true;
  p.WorkspaceWrite = true;
  for (std::string& path : paths) p.Targets.push_back(Target{std::move(path), TargetKind::kFile});
  p.Reason = "workspace_write";
  return p;
}

EffectProfile Unknown(std::string reason) {
  EffectProfile p;
  p.WorkspaceWrite = true;
  p.Reason = std::move(reason);
  return p;
}

TEST(MapWriterTest, SortsWritesIntoClassesAndDuties) {
  EffectProfile destructive = FileWrite({"src/server.go"});
  destructive.Destructive = true;
  EffectProfile unknown_external = Unknown("unknown");
  unknown_external.ExternalState = true;
  EffectProfile host_only;
  host_only.Known = true;
  host_only.HostState = true;
  host_only.Targets = {Target{"", TargetKind::kHost}};
  EffectProfile repo_only;
  repo_only.Known = true;
  repo_only.RepoMetadata = true;
  EffectProfile reader;
  reader.Known = true;
  reader.ReadOnly = true;
  EffectProfile scratch_reason = FileWrite({"src/server.go"});
  scratch_reason.Reason = "scratch_write";

  struct Case {
    std::string Name;
    EffectProfile Profile;
    bool TestsForbidden;
    WriterClass WantClass;
    std::vector<std::string> WantPreconditions;
    std::vector<std::string> WantObligations;
  };
  const Case cases[] = {
      {"one ordinary source file",
       FileWrite({"src/server.go"}),
       false,
       kWriterProduction,
       {},
       {"targeted_verification/required/production_edit since=7 [file:src/server.go] sat=[]",
        "diff_review/required/production_edit since=7 [file:src/server.go] sat=[]"}},
      {"two ordinary files of one module: one review per file",
       FileWrite({"src/a.go", "src/b.go"}),
       false,
       kWriterMultiFile,
       {"todo/required/multi_file since=7 [file:src/a.go file:src/b.go] sat=[]",
        "acceptance_criteria/required/multi_file since=7 [file:src/a.go file:src/b.go] sat=[]"},
       {"targeted_verification/required/multi_file since=7 [file:src/a.go file:src/b.go] sat=[]",
        "diff_review/required/multi_file since=7 [file:src/a.go] sat=[]",
        "diff_review/required/multi_file since=7 [file:src/b.go] sat=[]"}},
      {"two modules make a multi-file write architecture-worthy",
       FileWrite({"src/a.go", "lib/b.go"}),
       false,
       kWriterMultiFile,
       {"todo/required/multi_file since=7 [file:src/a.go file:lib/b.go] sat=[]",
        "acceptance_criteria/required/multi_file since=7 [file:src/a.go file:lib/b.go] sat=[]"},
       {"targeted_verification/required/multi_file since=7 [file:src/a.go file:lib/b.go] sat=[]",
        "diff_review/required/multi_file since=7 [file:src/a.go] sat=[]",
        "diff_review/required/multi_file since=7 [file:lib/b.go] sat=[]",
        "independent_review/required/multi_file since=7 [file:src/a.go] sat=[]",
        "independent_review/required/multi_file since=7 [file:lib/b.go] sat=[]"}},
      {"migration",
       FileWrite({"db/migrations/0001_init.sql"}),
       false,
       kWriterSchema,
       {"todo/required/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "acceptance_criteria/required/schema_path since=7 [file:db/migrations/0001_init.sql] "
        "sat=[]"},
       {"full_verification/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "diff_review/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "independent_review/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "signoff/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]"}},
      {"auth wins over schema and gets no independent review",
       FileWrite({"proto/user.proto", "internal/auth/handler.go"}),
       false,
       kWriterAuth,
       {"todo/required/auth_path since=7 [file:proto/user.proto file:internal/auth/handler.go] "
        "sat=[]",
        "acceptance_criteria/required/auth_path since=7 [file:proto/user.proto "
        "file:internal/auth/handler.go] sat=[]"},
       {"full_verification/strict/auth_path since=7 [file:proto/user.proto "
        "file:internal/auth/handler.go] sat=[]",
        "security_review/strict/auth_path since=7 [file:proto/user.proto] sat=[]",
        "security_review/strict/auth_path since=7 [file:internal/auth/handler.go] sat=[]",
        "signoff/strict/auth_path since=7 [file:proto/user.proto file:internal/auth/handler.go] "
        "sat=[]"}},
      {"readme",
       FileWrite({"README.md"}),
       false,
       kWriterDocs,
       {},
       {"targeted_verification/advisory/docs_edit since=7 [file:README.md] sat=[]"}},
      {"docs and tests together are still docs",
       FileWrite({"docs/guide.md", "pkg/foo_test.go"}),
       false,
       kWriterDocs,
       {},
       {"targeted_verification/advisory/docs_edit since=7 [file:docs/guide.md "
        "file:pkg/foo_test.go] sat=[]"}},
      {"tests forbidden: verification advisory, reviews keep their level",
       FileWrite({"src/server.go"}),
       true,
       kWriterProduction,
       {},
       {"targeted_verification/advisory/production_edit since=7 [file:src/server.go] sat=[]",
        "diff_review/required/production_edit since=7 [file:src/server.go] sat=[]"}},
      {"tests forbidden on a strict class",
       FileWrite({"db/migrations/0001_init.sql"}),
       true,
       kWriterSchema,
       {"todo/required/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "acceptance_criteria/required/schema_path since=7 [file:db/migrations/0001_init.sql] "
        "sat=[]"},
       {"full_verification/advisory/schema_path since=7 [file:db/migrations/0001_init.sql] "
        "sat=[]",
        "diff_review/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "independent_review/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]",
        "signoff/strict/schema_path since=7 [file:db/migrations/0001_init.sql] sat=[]"}},
      {"destructive",
       destructive,
       false,
       kWriterDestructive,
       {"todo/required/destructive since=7 [file:src/server.go] sat=[]",
        "acceptance_criteria/required/destructive since=7 [file:src/server.go] sat=[]"},
       {"action_receipt/strict/destructive since=7 [file:src/server.go] sat=[]",
        "diff_review/strict/destructive since=7 [file:src/server.go] sat=[]"}},
      {"unknown effects reaching outside are destructive",
       unknown_external,
       false,
       kWriterDestructive,
       {"todo/required/destructive since=7 [] sat=[]",
        "acceptance_criteria/required/destructive since=7 [] sat=[]"},
       {"action_receipt/strict/destructive since=7 [] sat=[]",
        "diff_review/strict/destructive since=7 [] sat=[]"}},
      {"unknown effects otherwise a production edit",
       Unknown("unknown"),
       false,
       kWriterProduction,
       {},
       {"targeted_verification/required/production_edit since=7 [] sat=[]",
        "diff_review/required/production_edit since=7 [] sat=[]"}},
      {"opaque writer",
       Unknown("opaque_writer"),
       false,
       kWriterOpaque,
       {"todo/required/opaque_writer since=7 [] sat=[]",
        "acceptance_criteria/required/opaque_writer since=7 [] sat=[]"},
       {"full_verification/strict/opaque_writer since=7 [] sat=[]",
        "diff_review/strict/opaque_writer since=7 [] sat=[]",
        "signoff/strict/opaque_writer since=7 [] sat=[]"}},
      {"repository metadata without targets",
       repo_only,
       false,
       kWriterProduction,
       {},
       {"targeted_verification/required/production_edit since=7 [] sat=[]",
        "diff_review/required/production_edit since=7 [] sat=[]"}},
      {"host state alone carries no duty", host_only, false, kWriterNone, {}, {}},
      {"scratch folder",
       FileWrite({evidence::DefaultScratchRoots()[0] + "/quillmar/x.go"}),
       false,
       kWriterNone,
       {},
       {}},
      {"scratch by reason", scratch_reason, false, kWriterNone, {}, {}},
      {"a scratch and a workspace target are a real write",
       FileWrite({"/tmp/x.go", "src/server.go"}),
       false,
       kWriterMultiFile,
       {"todo/required/multi_file since=7 [file:/tmp/x.go file:src/server.go] sat=[]",
        "acceptance_criteria/required/multi_file since=7 [file:/tmp/x.go file:src/server.go] "
        "sat=[]"},
       {"targeted_verification/required/multi_file since=7 [file:/tmp/x.go file:src/server.go] "
        "sat=[]",
        "diff_review/required/multi_file since=7 [file:/tmp/x.go] sat=[]",
        "diff_review/required/multi_file since=7 [file:src/server.go] sat=[]",
        "independent_review/required/multi_file since=7 [file:/tmp/x.go] sat=[]",
        "independent_review/required/multi_file since=7 [file:src/server.go] sat=[]"}},
      {"a reader has no duties", reader, false, kWriterDocs, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ClassifyWriter(kRoot, c.Profile), c.WantClass);
    WriterDuties duties = MapWriter(7, kRoot, c.TestsForbidden, c.Profile);
    EXPECT_THAT(Describe(duties.Preconditions), ::testing::ElementsAreArray(c.WantPreconditions));
    EXPECT_THAT(Describe(duties.Obligations), ::testing::ElementsAreArray(c.WantObligations));
  }
}

TEST(ArchitectureWorthyTest, RiskyPathsManyFilesOrSeveralModules) {
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back("src/f" + std::to_string(i) + ".go");
  std::vector<std::string> seven(eight.begin(), eight.begin() + 7);
  struct Case {
    std::string Name;
    EffectProfile Profile;
    bool Want;
  };
  const Case cases[] = {
      {"one ordinary file", FileWrite({"src/server.go"}), false},
      {"concurrency code", FileWrite({"internal/pool/mutex_guard.go"}), true},
      {"api contract", FileWrite({"api/openapi.yaml"}), true},
      {"eight files of one module", FileWrite(eight), true},
      {"seven files of one module", FileWrite(seven), false},
      {"two modules", FileWrite({"src/a.go", "lib/b.go"}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchitectureWorthy(kRoot, c.Profile), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::taskcontract
