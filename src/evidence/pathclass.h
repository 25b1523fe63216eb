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

// The class of a path, relative to root; the risky classes (auth, secrets,
// migrations, schemas, API) win over the harmless ones, and a path that
// looks low-risk but matches none counts as docs.
PathClass ClassifyPath(std::string_view path, std::string_view root);
// The module a path belongs to: its first folder, or its first two under
// cmd, docs, tools, desktop and internal; "" for root itself.
std::string PathModule(std::string_view path, std::string_view root);
// The path as risk rules see it: relative to root when inside it, and with
// a test's temporary folder (its numbered run folder) stripped.
std::string RiskRelevantPath(std::string_view path, std::string_view root);

// The mutation risk of the successful changes from receipt index start on:
// "high" for privileged tools, changes without paths, ten or more paths or a
// risky class; "medium" for a path that does not look low-risk; else "low".
RiskLevel ClassifyMutationRiskWithin(const std::vector<Receipt>& receipts, int64_t start,
                                     std::string_view root);
// Ledger wrappers; a missing ledger answers "low" or nothing.
RiskLevel MutationRiskAfterWithin(const Ledger* ledger, int64_t start, std::string_view root);
RiskLevel MutationRiskAfter(const Ledger* ledger, int64_t start);
RiskLevel MutationRisk(const Ledger* ledger);
RiskLevel MutationRiskWithin(const Ledger* ledger, std::string_view root);
// The distinct paths that successful writes and changes touched since start.
std::vector<std::string> PathsSince(const Ledger* ledger, int64_t start);

// Where a write lands: the workspace under root (a relative path without a
// root too), a scratch folder (the system's temporary folder or one of the
// extra roots), or outside.
WriteScope ClassifyWriteScope(std::string_view path, std::string_view root,
                              const std::vector<std::string>& extra_scratch_roots);
// A successful write or change that reaches beyond scratch folders (one
// without paths always does).
bool IsDeliveryMutation(std::string_view root, const std::vector<std::string>& extra_scratch_roots,
                        const Receipt& receipt);
// The system's temporary folder ("/tmp" when it cannot be found).
std::vector<std::string> DefaultScratchRoots();

}  // namespace quillmar::evidence
