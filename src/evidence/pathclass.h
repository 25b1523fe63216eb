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
  PathClassNone = 0,
  PathClassDocs = 1,
  PathClassLocale = 2,
  PathClassTestData = 3,
  PathClassStyle = 4,
  PathClassSchema = 5,
  PathClassMigration = 6,
  PathClassAuth = 7,
  PathClassSecret = 8,
  PathClassAPI = 9,
  PathClassConcurrency = 10,
};

using RiskLevel = std::string;  // "low", "medium", "high"

PathClass ClassifyPath(std::string_view path, std::string_view root);
std::string PathModule(std::string_view path, std::string_view root);
std::vector<std::string> pathSegments(std::string_view path);
std::vector<std::string> filenameTokens(std::string_view name);
bool isTestFilename(const std::vector<std::string>& segments);

// The path relative to root ("." for root itself); nullopt when either is
// relative or the path lies outside root.
std::optional<std::string> riskPathWithin(std::string_view root, std::string_view path);
std::string riskRelevantPath(std::string_view path, std::string_view root);
bool goTestTempComponent(std::string_view segment);
bool pathLooksLowRisk(std::string_view path, std::string_view root);
bool hasRiskPathSegment(std::string_view path, std::string_view segment);
bool memoryOnlyMutation(std::string_view tool);
bool toolLooksHighRisk(std::string_view tool);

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
std::vector<std::string> scratchRootList(const std::vector<std::string>& extra);
std::vector<std::string> uniqueCleanRoots(const std::vector<std::string>& roots);
std::string scopeAbs(std::string_view path, std::string_view root);
bool pathInside(std::string_view base, std::string_view target);
WriteScope resolvedScratchScope(std::string_view abs, std::string_view root,
                                const std::vector<std::string>& scratch_roots);
[[nodiscard]] base::Result<std::string> resolveScopePath(std::string_view path);

}  // namespace quillmar::evidence
