#include "target/target_json.h"

#include "base/json_fields.h"

namespace quillmar::target {

namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kEvidenceJson =
    JsonFields<FactEvidence>("FactEvidence", JsonMember("source", &FactEvidence::Source),
                             JsonMember("value", &FactEvidence::Value));

constexpr auto kPackJson =
    JsonFields<SystemPackRef>("SystemPackRef", JsonMember("id", &SystemPackRef::Id),
                              JsonMember("version", &SystemPackRef::Version));

constexpr auto kFactsJson = JsonFields<TargetFacts>(
    "TargetFacts", JsonMember("osFamily", &TargetFacts::OsFamily),
    JsonMember("distribution", &TargetFacts::Distribution),
    JsonOmitEmpty("variant", &TargetFacts::Variant),
    JsonOmitEmpty("version", &TargetFacts::Version),
    JsonOmitEmpty("architecture", &TargetFacts::Architecture),
    JsonOmitEmpty("initSystem", &TargetFacts::InitSystem),
    JsonOmitEmpty("packageManager", &TargetFacts::PackageManager),
    JsonOmitEmpty("features", &TargetFacts::Features),
    JsonMember("confidence", &TargetFacts::Confidence), JsonMember("source", &TargetFacts::Source),
    JsonOmitEmpty("evidence", &TargetFacts::Evidence, kEvidenceJson),
    JsonMember("detectedAt", &TargetFacts::DetectedAt),
    JsonOmitEmpty("systemPacks", &TargetFacts::SystemPacks, kPackJson));

constexpr auto kPolicyJson = JsonFields<WorkspacePolicy>(
    "WorkspacePolicy", JsonMember("mode", &WorkspacePolicy::Mode),
    JsonOmitEmpty("preferredMountId", &WorkspacePolicy::PreferredMountId),
    JsonOmitEmpty("customPath", &WorkspacePolicy::CustomPath),
    JsonOmitEmpty("minimumFreeBytes", &WorkspacePolicy::MinimumFreeBytes),
    JsonOmitEmpty("allowTemporaryFallback", &WorkspacePolicy::AllowTemporaryFallback));

constexpr auto kCandidateJson = JsonFields<WorkspaceCandidate>(
    "WorkspaceCandidate", JsonMember("path", &WorkspaceCandidate::Path),
    JsonMember("mountId", &WorkspaceCandidate::MountId),
    JsonMember("mountPoint", &WorkspaceCandidate::MountPoint),
    JsonMember("filesystemType", &WorkspaceCandidate::FilesystemType),
    JsonMember("availableBytes", &WorkspaceCandidate::AvailableBytes),
    JsonMember("totalBytes", &WorkspaceCandidate::TotalBytes),
    JsonMember("persistent", &WorkspaceCandidate::Persistent),
    JsonMember("writable", &WorkspaceCandidate::Writable),
    JsonMember("systemFilesystem", &WorkspaceCandidate::SystemFilesystem),
    JsonMember("temporary", &WorkspaceCandidate::Temporary),
    JsonOmitEmpty("network", &WorkspaceCandidate::Network),
    JsonOmitEmpty("removable", &WorkspaceCandidate::Removable),
    JsonOmitEmpty("requiresActivation", &WorkspaceCandidate::RequiresActivation),
    JsonOmitEmpty("riskCodes", &WorkspaceCandidate::RiskCodes),
    JsonMember("source", &WorkspaceCandidate::Source));

constexpr auto kResolutionJson = JsonFields<WorkspaceResolution>(
    "WorkspaceResolution", JsonMember("state", &WorkspaceResolution::State),
    JsonOmitEmpty("loginDirectory", &WorkspaceResolution::LoginDirectory),
    JsonOmitEmpty("selected", &WorkspaceResolution::Selected, kCandidateJson),
    JsonOmitEmpty("candidates", &WorkspaceResolution::Candidates, kCandidateJson),
    JsonMember("checkedAt", &WorkspaceResolution::CheckedAt),
    JsonOmitEmpty("messageCode", &WorkspaceResolution::MessageCode));

// Password has no entry: it is neither written nor read.
constexpr auto kProfileJson = JsonFields<TargetProfile>(
    "TargetProfile", JsonMember("ID", &TargetProfile::Id), JsonMember("Name", &TargetProfile::Name),
    JsonMember("Transport", &TargetProfile::Transport),
    JsonMember("Endpoint", &TargetProfile::Endpoint),
    JsonOmitEmpty("credentialRef", &TargetProfile::CredentialRef),
    JsonMember("WorkspaceRoot", &TargetProfile::WorkspaceRoot),
    JsonOmitEmpty("workspacePolicy", &TargetProfile::WorkspacePolicy, kPolicyJson),
    JsonOmitEmpty("workspaceResolution", &TargetProfile::WorkspaceResolution, kResolutionJson),
    JsonOmitEmpty("diagnosticOnly", &TargetProfile::DiagnosticOnly),
    JsonOmitEmpty("readOnlyPaths", &TargetProfile::ReadOnlyPaths),
    JsonOmitEmpty("taskClass", &TargetProfile::TaskClass),
    JsonOmitEmpty("taskLocatorFeatures", &TargetProfile::TaskLocatorFeatures),
    JsonOmitEmpty("taskEstimatedWriteBytes", &TargetProfile::TaskEstimatedWriteBytes),
    JsonMember("HelperCommand", &TargetProfile::HelperCommand),
    JsonMember("WorkspaceToolBackend", &TargetProfile::WorkspaceToolBackend),
    JsonOmitEmpty("executionPreference", &TargetProfile::ExecutionPreference),
    JsonOmitEmpty("provisionPolicy", &TargetProfile::ProvisionPolicy),
    JsonMember("HelperEndpoint", &TargetProfile::HelperEndpoint),
    JsonMember("HelperInstallDir", &TargetProfile::HelperInstallDir),
    JsonOmitEmpty("helperProvisionAllowed", &TargetProfile::HelperProvisionAllowed),
    JsonMember("Scope", &TargetProfile::Scope),
    JsonMember("ApprovalScope", &TargetProfile::ApprovalScope),
    JsonOmitEmpty("systemOverride", &TargetProfile::SystemOverride),
    JsonOmitEmpty("facts", &TargetProfile::Facts, kFactsJson));

constexpr auto kResolvedJson = JsonFields<ResolvedTarget>(
    "ResolvedTarget", JsonMember("spec", &ResolvedTarget::Spec, kProfileJson),
    JsonMember("facts", &ResolvedTarget::Facts, kFactsJson));

}  // namespace

void WriteProfileJson(base::JsonWriter& w, const TargetProfile& profile) {
  base::WriteJsonFields(w, profile, kProfileJson);
}

base::Result<TargetProfile> ReadProfileJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kProfileJson);
}

void WriteFactsJson(base::JsonWriter& w, const TargetFacts& facts) {
  base::WriteJsonFields(w, facts, kFactsJson);
}

base::Result<TargetFacts> ReadFactsJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kFactsJson);
}

void WriteResolvedTargetJson(base::JsonWriter& w, const ResolvedTarget& resolved) {
  base::WriteJsonFields(w, resolved, kResolvedJson);
}

base::Result<ResolvedTarget> ReadResolvedTargetJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kResolvedJson);
}

base::Result<std::string> MarshalProfile(const TargetProfile& profile) {
  return base::MarshalJsonFields(profile, kProfileJson);
}

base::Result<TargetProfile> ParseProfile(std::string_view text) {
  return base::ParseJsonRecord(text, kProfileJson);
}

}  // namespace quillmar::target
