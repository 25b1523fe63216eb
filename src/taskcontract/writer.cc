#include "taskcontract/writer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "evidence/pathclass.h"

namespace quillmar::taskcontract {

namespace {

struct DutyTable {
  std::vector<std::string_view> Preconditions;
  std::string_view Verification;  // "" for none
  std::vector<std::string_view> Reviews;
  Enforcement Level = kEnforcementAdvisory;
};

DutyTable WriterDutiesOf(WriterClass writer_class) {
  const std::vector<std::string_view> criteria = {kObligationTodo, kObligationAcceptanceCriteria};
  switch (writer_class) {
    case kWriterDocs:
      return {{}, kObligationTargetedVerification, {}, kEnforcementAdvisory};
    case kWriterProduction:
      return {{}, kObligationTargetedVerification, {kObligationDiffReview}, kEnforcementRequired};
    case kWriterMultiFile:
      return {
          criteria, kObligationTargetedVerification, {kObligationDiffReview}, kEnforcementRequired};
    case kWriterSchema:
      return {criteria,
              kObligationFullVerification,
              {kObligationDiffReview, kObligationIndependentReview, kObligationSignoff},
              kEnforcementStrict};
    case kWriterAuth:
      return {criteria,
              kObligationFullVerification,
              {kObligationSecurityReview, kObligationSignoff},
              kEnforcementStrict};
    case kWriterDestructive:
      return {criteria, kObligationActionReceipt, {kObligationDiffReview}, kEnforcementStrict};
    case kWriterOpaque:
      return {criteria,
              kObligationFullVerification,
              {kObligationDiffReview, kObligationSignoff},
              kEnforcementStrict};
    default:
      return {};
  }
}

std::vector<std::string_view> ApplyArchitectureReview(WriterClass writer_class,
                                                      std::string_view root,
                                                      std::vector<std::string_view> reviews,
                                                      const evidence::EffectProfile& profile) {
  if (writer_class == kWriterNone || writer_class == kWriterDocs || writer_class == kWriterAuth) {
    return reviews;
  }
  bool present =
      std::find(reviews.begin(), reviews.end(), kObligationIndependentReview) != reviews.end();
  if (ArchitectureWorthy(root, profile)) {
    if (!present) reviews.push_back(kObligationIndependentReview);
    return reviews;
  }
  if (writer_class == kWriterSchema) return reviews;
  std::erase(reviews, kObligationIndependentReview);
  return reviews;
}

Obligation NewObligation(std::string_view kind, Enforcement enforcement, std::string_view reason,
                         int64_t sequence, std::vector<evidence::TargetKey> targets) {
  Obligation obligation;
  obligation.Kind = std::string(kind);
  obligation.Enforcement = enforcement;
  obligation.Origin = std::string(reason);
  obligation.Since = sequence;
  obligation.Targets = std::move(targets);
  return obligation;
}

// Review duties are split per target so that a review of one file
// discharges that file's duty without waiting for the others.
void AppendScopedReviewObligations(std::vector<Obligation>& list, std::string_view kind,
                                   Enforcement enforcement, std::string_view reason,
                                   int64_t sequence, const std::vector<evidence::TargetKey>& keys) {
  bool per_key = (kind == kObligationDiffReview || kind == kObligationSecurityReview ||
                  kind == kObligationIndependentReview) &&
                 keys.size() > 1;
  if (!per_key) {
    list.push_back(NewObligation(kind, enforcement, reason, sequence, keys));
    return;
  }
  for (const evidence::TargetKey& key : keys) {
    list.push_back(NewObligation(kind, enforcement, reason, sequence, {key}));
  }
}

}  // namespace

std::string_view ReasonOf(WriterClass writer_class) {
  switch (writer_class) {
    case kWriterDocs:
      return kReasonDocsEdit;
    case kWriterProduction:
      return kReasonProductionEdit;
    case kWriterMultiFile:
      return kReasonMultiFile;
    case kWriterSchema:
      return kReasonSchemaPath;
    case kWriterAuth:
      return kReasonAuthPath;
    case kWriterDestructive:
      return kReasonDestructive;
    case kWriterOpaque:
      return kReasonOpaqueWriter;
    default:
      return "";
  }
}

bool IsScratchWriter(std::string_view root, const evidence::EffectProfile& profile) {
  if (profile.Reason == "scratch_write") return true;
  if (profile.Targets.empty()) return false;
  return std::all_of(profile.Targets.begin(), profile.Targets.end(), [&](const auto& target) {
    return !target.Path.empty() &&
           evidence::ClassifyWriteScope(target.Path, root, {}) == evidence::WriteScope::kScratch;
  });
}

WriterClass ClassifyWriter(std::string_view root, const evidence::EffectProfile& profile) {
  if (IsScratchWriter(root, profile)) return kWriterNone;
  if (profile.Reason == kReasonOpaqueWriter) return kWriterOpaque;
  bool drastic =
      profile.Destructive || profile.Irreversible || profile.ExternalState || profile.HostState;
  if (!profile.Known && !profile.ReadOnly) return drastic ? kWriterDestructive : kWriterProduction;
  if (profile.HostState && !profile.WorkspaceWrite && !profile.ExternalState &&
      !profile.Destructive) {
    return kWriterNone;
  }
  if (drastic) return kWriterDestructive;
  if (profile.Targets.empty()) {
    return (!profile.Known || profile.WorkspaceWrite || profile.RepoMetadata) ? kWriterProduction
                                                                              : kWriterDocs;
  }
  std::optional<WriterClass> candidate;
  bool ordinary = false;
  for (const evidence::Target& target : profile.Targets) {
    evidence::PathClass path_class =
        target.Path.empty() ? evidence::kPathClassNone : evidence::ClassifyPath(target.Path, root);
    switch (path_class) {
      case evidence::kPathClassAuth:
      case evidence::kPathClassSecret:
        candidate = kWriterAuth;
        break;
      case evidence::kPathClassSchema:
      case evidence::kPathClassMigration:
      case evidence::kPathClassApi:
        if (candidate != kWriterAuth) candidate = kWriterSchema;
        break;
      case evidence::kPathClassDocs:
      case evidence::kPathClassLocale:
      case evidence::kPathClassTestData:
      case evidence::kPathClassStyle:
        break;
      default:
        ordinary = true;
    }
  }
  if (candidate) return *candidate;
  if (!ordinary) return kWriterDocs;
  return profile.Targets.size() > 1 ? kWriterMultiFile : kWriterProduction;
}

bool ArchitectureWorthy(std::string_view root, const evidence::EffectProfile& profile) {
  int64_t with_path = 0;
  std::set<std::string> modules;
  for (const evidence::Target& target : profile.Targets) {
    if (target.Path.empty()) continue;
    ++with_path;
    evidence::PathClass path_class = evidence::ClassifyPath(target.Path, root);
    if (path_class == evidence::kPathClassSchema || path_class == evidence::kPathClassMigration ||
        path_class == evidence::kPathClassApi || path_class == evidence::kPathClassConcurrency) {
      return true;
    }
    std::string module = evidence::PathModule(target.Path, root);
    if (!module.empty()) modules.insert(std::move(module));
  }
  return with_path >= 8 || modules.size() >= 2;
}

WriterDuties MapWriter(int64_t sequence, std::string_view root, bool tests_forbidden,
                       const evidence::EffectProfile& profile) {
  WriterDuties duties;
  if (profile.Known && profile.ReadOnly && !profile.MutatesState()) return duties;
  std::vector<evidence::TargetKey> keys = profile.TargetKeys();
  WriterClass writer_class = ClassifyWriter(root, profile);
  DutyTable table = WriterDutiesOf(writer_class);
  std::vector<std::string_view> reviews =
      ApplyArchitectureReview(writer_class, root, table.Reviews, profile);
  std::string_view reason = ReasonOf(writer_class);
  Enforcement verification_level = tests_forbidden ? kEnforcementAdvisory : table.Level;

  for (std::string_view kind : table.Preconditions) {
    duties.Preconditions.push_back(
        NewObligation(kind, kEnforcementRequired, reason, sequence, keys));
  }
  if (!table.Verification.empty()) {
    duties.Obligations.push_back(
        NewObligation(table.Verification, verification_level, reason, sequence, keys));
  }
  bool strict_reviews = verification_level == kEnforcementStrict || writer_class == kWriterSchema ||
                        writer_class == kWriterAuth || writer_class == kWriterDestructive ||
                        writer_class == kWriterOpaque;
  for (std::string_view kind : reviews) {
    AppendScopedReviewObligations(duties.Obligations, kind,
                                  strict_reviews ? kEnforcementStrict : kEnforcementRequired,
                                  reason, sequence, keys);
  }
  return duties;
}

}  // namespace quillmar::taskcontract
