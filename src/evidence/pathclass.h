// How dangerous a set of changes is, from paths and tool names alone: the
// class of a workspace path (docs, translations, tests, styles, schemas,
// migrations, auth, secrets, API, concurrency), the module a path belongs
// to, the mutation risk of the ledger's successful changes, and the write
// scope of a path (workspace, scratch or outside). Used by turn governance,
// the tool pipeline's delivery review gate and the job artifacts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "evidence/ledger.h"
#include "evidence/records.h"

namespace quillmar::evidence {

enum PathClass : uint8_t {
  kPathClassNone = 0,
  kPathClassDocs = 1,
  kPathClassLocale = 2,
  kPathClassTestData = 3,
  kPathClassStyle = 4,
  kPathClassSchema = 5,
  kPathClassMigration = 6,
  kPathClassAuth = 7,
  kPathClassSecret = 8,
  kPathClassApi = 9,
  kPathClassConcurrency = 10,
};

using RiskLevel = std::string;  // "low", "medium", "high"

PathClass ClassifyPath(std::string_view path, std::string_view root);
std::string PathModule(std::string_view path, std::string_view root);
std::vector<std::string> PathSegments(std::string_view path);
std::vector<std::string> FilenameTokens(std::string_view name);
bool IsTestFilename(const std::vector<std::string>& segments);

// The path relative to root ("." for root itself); nullopt when either is
// relative or the path lies outside root.
std::optional<std::string> RiskPathWithin(std::string_view root, std::string_view path);
std::string RiskRelevantPath(std::string_view path, std::string_view root);
bool GoTestTempComponent(std::string_view segment);
bool PathLooksLowRisk(std::string_view path, std::string_view root);
bool HasRiskPathSegment(std::string_view path, std::string_view segment);
bool MemoryOnlyMutation(std::string_view tool);
bool ToolLooksHighRisk(std::string_view tool);

RiskLevel ClassifyMutationRiskWithin(const std::vector<Receipt>& receipts, int64_t start,
                                     std::string_view root);
// Ledger wrappers; a missing ledger answers "low" or nothing.
RiskLevel MutationRiskAfterWithin(const Ledger* ledger, int64_t start, std::string_view root);
RiskLevel MutationRiskAfter(const Ledger* ledger, int64_t start);
RiskLevel MutationRisk(const Ledger* ledger);
RiskLevel MutationRiskWithin(const Ledger* ledger, std::string_view root);
std::vector<std::string> PathsSince(const Ledger* ledger, int64_t start);

WriteScope ClassifyWriteScope(std::string_view path, std::string_view root,
                              const std::vector<std::string>& extra_scratch_roots);
bool IsDeliveryMutation(std::string_view root, const std::vector<std::string>& extra_scratch_roots,
                        const Receipt& receipt);
std::vector<std::string> DefaultScratchRoots();
std::vector<std::string> ScratchRootList(const std::vector<std::string>& extra);
std::vector<std::string> UniqueCleanRoots(const std::vector<std::string>& roots);
std::string ScopeAbs(std::string_view path, std::string_view root);
bool PathInside(std::string_view base, std::string_view target);
WriteScope ResolvedScratchScope(std::string_view abs, std::string_view root,
                                const std::vector<std::string>& scratch_roots);
[[nodiscard]] base::Result<std::string> ResolveScopePath(std::string_view path);

}  // namespace quillmar::evidence
