#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "base/time_format.h"
#include "target/approval_lease.h"
#include "target/facts.h"
#include "target/kinds.h"
#include "target/profile.h"
#include "target/target_json.h"

namespace quillmar::target {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

base::WallTime At(std::string_view text) { return base::ParseRfc3339(text)->Time; }

TEST(ParseKindTest, ExecutionPreferenceAndProvisionPolicy) {
  struct Case {
    std::string_view Input;
    bool Provision;  // ParseProvisionPolicy instead of ParseExecutionPreference
    std::string Want;
    std::string WantError;
  };
  const Case cases[] = {
      {"", false, "", ""},
      {"  ", false, "", ""},
      {" Helper ", false, "helper", ""},
      {"AUTO", false, "auto", ""},
      {"direct", false, "direct", ""},
      {"fast", false, "", "unknown execution preference \"fast\""},
      {" Fast\n", false, "", "unknown execution preference \" Fast\\n\""},
      {"ask", true, "ask", ""},
      {" Never", true, "never", ""},
      {"", true, "", ""},
      {"helper", true, "", "unknown provision policy \"helper\""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got =
        c.Provision ? ParseProvisionPolicy(c.Input) : ParseExecutionPreference(c.Input);
    if (c.WantError.empty()) {
      ASSERT_TRUE(got.has_value()) << c.Input << ": " << got.error().Message();
      EXPECT_EQ(*got, c.Want) << c.Input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.Input;
      EXPECT_EQ(got.error().Message(), c.WantError);
    }
  }
}

TEST(CanonicalSystemIdTest, SpellingsOfOneSystem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Mosscrest_AsusWRT", "asuswrt"}, {"pellom", "asuswrt"},
      {"OpenWrt", "openwrt"},           {" LEDE ", "openwrt"},
      {"ubuntu_core", "ubuntu-core"},   {"", ""},
      {"lede-17", "lede-17"},
  };
  for (auto [input, want] : cases) EXPECT_EQ(CanonicalSystemId(input), want) << input;
}

TEST(TargetFactsTest, FreshAt) {
  const base::WallTime now = At("2026-05-01T12:00:00Z");
  struct Case {
    const char* Name;
    base::WallTime Detected;
    base::Duration MaxAge;
    bool Want;
  };
  const Case cases[] = {
      {"an hour old, two allowed", now - 1h, 2h, true},
      {"an hour old, thirty minutes allowed", now - 1h, 30min, false},
      {"exactly the maximum age", now - 1h, 1h, true},
      {"detected now", now, 1s, true},
      {"never detected", base::kZeroTime, 1000h, false},
      {"detected in the future", now + 1s, 2h, false},
      {"zero maximum age", now, 0s, false},
      {"negative maximum age", now - 1s, -1h, false},
      {"centuries old", At("1700-01-01T00:00:00Z"), base::Duration::max(), false},
  };
  for (const Case& c : cases) {
    TargetFacts facts;
    facts.DetectedAt = c.Detected;
    EXPECT_EQ(facts.FreshAt(now, c.MaxAge), c.Want) << c.Name;
  }
}

TargetProfile FullProfile() {
  TargetProfile p;
  p.Id = "dev-1";
  p.Name = "Build box";
  p.Transport = kTransportSsh;
  p.Endpoint = "root@10.0.0.2:22";
  p.Password = "hunter2-secret";
  p.CredentialRef = "device:dev-1";
  p.WorkspaceRoot = "/srv/work";
  p.WorkspacePolicy = WorkspacePolicy{.Mode = std::string(kWorkspaceModeCustom),
                                      .CustomPath = "/srv/work",
                                      .MinimumFreeBytes = 1 << 20};
  WorkspaceCandidate candidate{.Path = "/srv/work",
                               .MountId = "m1",
                               .MountPoint = "/srv",
                               .FilesystemType = "ext4",
                               .AvailableBytes = 5,
                               .TotalBytes = 10,
                               .Persistent = true,
                               .Writable = true,
                               .RiskCodes = {"low_space"},
                               .Source = std::string(kSourceMountedDisk)};
  p.WorkspaceResolution = WorkspaceResolution{.State = std::string(kWorkspaceReady),
                                              .Selected = candidate,
                                              .Candidates = {candidate},
                                              .CheckedAt = At("2026-05-01T10:00:00.5Z")};
  p.ReadOnlyPaths = {"/etc"};
  p.HelperCommand = "quillmar helper";
  p.WorkspaceToolBackend = kBackendDaemonAuto;
  p.ExecutionPreference = kExecutionHelper;
  p.Scope = kTargetScopeWorkspace;
  p.ApprovalScope = kApprovalScopeLease;
  p.SystemOverride = "openwrt";
  TargetFacts facts;
  facts.OsFamily = "linux";
  facts.Distribution = "openwrt";
  facts.Confidence = kConfidenceExact;
  facts.Source = "user";
  facts.Evidence = {{"user-override", "openwrt"}};
  facts.DetectedAt = At("2026-05-01T09:30:00.123456789Z");
  facts.SystemPacks = {{"openwrt-base", "1"}};
  p.Facts = facts;
  return p;
}

TEST(ProfileJsonTest, GoldenFormLeavesOutEmptyMembersAndThePassword) {
  base::Result<std::string> text = MarshalProfile(FullProfile());
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(
      *text,
      R"({"ID":"dev-1","Name":"Build box","Transport":"ssh","Endpoint":"root@10.0.0.2:22",)"
      R"("credentialRef":"device:dev-1","WorkspaceRoot":"/srv/work",)"
      R"("workspacePolicy":{"mode":"custom","customPath":"/srv/work","minimumFreeBytes":1048576},)"
      R"("workspaceResolution":{"state":"ready","selected":{"path":"/srv/work","mountId":"m1",)"
      R"("mountPoint":"/srv","filesystemType":"ext4","availableBytes":5,"totalBytes":10,)"
      R"("persistent":true,"writable":true,"systemFilesystem":false,"temporary":false,)"
      R"("riskCodes":["low_space"],"source":"mounted_disk"},"candidates":[{"path":"/srv/work",)"
      R"("mountId":"m1","mountPoint":"/srv","filesystemType":"ext4","availableBytes":5,)"
      R"("totalBytes":10,"persistent":true,"writable":true,"systemFilesystem":false,)"
      R"("temporary":false,"riskCodes":["low_space"],"source":"mounted_disk"}],)"
      R"("checkedAt":"2026-05-01T10:00:00.5Z"},"readOnlyPaths":["/etc"],)"
      R"("HelperCommand":"quillmar helper","WorkspaceToolBackend":"daemon_auto",)"
      R"("executionPreference":"helper","HelperEndpoint":"","HelperInstallDir":"",)"
      R"("Scope":"workspace","ApprovalScope":"lease","systemOverride":"openwrt",)"
      R"("facts":{"osFamily":"linux","distribution":"openwrt","confidence":"exact",)"
      R"("source":"user","evidence":[{"source":"user-override","value":"openwrt"}],)"
      R"("detectedAt":"2026-05-01T09:30:00.123456789Z",)"
      R"("systemPacks":[{"id":"openwrt-base","version":"1"}]}})");
}

TEST(ProfileJsonTest, PasswordIsNeverWrittenNorRead) {
  TargetProfile p;
  p.Password = "hunter2-secret";
  base::Result<std::string> text = MarshalProfile(p);
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(*text, Not(HasSubstr("assword")));

  base::Result<TargetProfile> read =
      ParseProfile(R"({"ID":"x","Password":"hunter2","password":"hunter3"})");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->Id, "x");
  EXPECT_EQ(read->Password, "");
}

TEST(ProfileJsonTest, RoundTripKeepsEveryMemberButThePassword) {
  TargetProfile want = FullProfile();
  base::Result<std::string> text = MarshalProfile(want);
  ASSERT_TRUE(text.has_value());
  base::Result<TargetProfile> back = ParseProfile(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  base::Result<std::string> again = MarshalProfile(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *text);
  EXPECT_EQ(back->Facts->DetectedAt, want.Facts->DetectedAt);
  EXPECT_EQ(back->WorkspaceResolution->Selected->RiskCodes,
            want.WorkspaceResolution->Selected->RiskCodes);
  EXPECT_EQ(back->Password, "");
}

TEST(ProfileJsonTest, UnsetTimesUseTheFirstInstantOfYearOne) {
  TargetFacts facts;
  base::JsonWriter w;
  WriteFactsJson(w, facts);
  base::Result<std::string> text = w.Finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"osFamily":"","distribution":"","confidence":"","source":"",)"
                   R"("detectedAt":"0001-01-01T00:00:00Z"})");
  base::Result<TargetFacts> back = ReadFactsJson(*base::ParseJson(*text));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->DetectedAt, base::kZeroTime);
}

TEST(ProfileJsonTest, BadMembersAreErrors) {
  const std::string_view cases[] = {
      R"({"facts":{"detectedAt":"yesterday"}})",
      R"({"facts":{"detectedAt":17}})",
      R"({"ID":5})",
      R"({"workspacePolicy":{"minimumFreeBytes":-1}})",
      R"([])",
  };
  for (std::string_view text : cases) {
    EXPECT_FALSE(ParseProfile(text).has_value()) << text;
  }
}

TEST(ResolvedTargetJsonTest, RoundTrip) {
  ResolvedTarget resolved{.Spec = FullProfile(), .Facts = *FullProfile().Facts};
  base::JsonWriter w;
  WriteResolvedTargetJson(w, resolved);
  base::Result<std::string> text = w.Finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, Not(HasSubstr("hunter2")));
  base::Result<ResolvedTarget> back = ReadResolvedTargetJson(*base::ParseJson(*text));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->Spec.Id, "dev-1");
  EXPECT_EQ(back->Facts.Distribution, "openwrt");
}

}  // namespace
}  // namespace quillmar::target
