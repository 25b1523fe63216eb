// The pieces of the path classifier and write-scope rules (pathclass.h),
// shared by its source file only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "evidence/pathclass.h"

namespace quillmar::evidence {

// The path split at slashes, leading and trailing ones dropped; none for ".".
std::vector<std::string> PathSegments(std::string_view path);
// A file name split into words at ASCII punctuation, white space and invalid
// bytes.
std::vector<std::string> FilenameTokens(std::string_view name);
// The path's last segments name a test file.
bool IsTestFilename(const std::vector<std::string>& segments);

// The path relative to root ("." for root itself); nullopt when either is
// relative or the path lies outside root.
std::optional<std::string> RiskPathWithin(std::string_view root, std::string_view path);
// A segment such as "TestParse42": the temporary folder go test makes for
// one test.
bool GoTestTempComponent(std::string_view segment);
// Docs, translations, test data and styles, outside the risky folders.
bool PathLooksLowRisk(std::string_view path, std::string_view root);
// One of the path's segments is exactly segment.
bool HasRiskPathSegment(std::string_view path, std::string_view segment);
// Tools that change only the agent's memory ("remember", "forget").
bool MemoryOnlyMutation(std::string_view tool);
// Tools whose names mark privileged operations.
bool ToolLooksHighRisk(std::string_view tool);

// The default scratch roots and the extra ones, cleaned and without
// duplicates.
std::vector<std::string> ScratchRootList(const std::vector<std::string>& extra);
// The roots trimmed and cleaned, blanks and case-blind duplicates dropped.
std::vector<std::string> UniqueCleanRoots(const std::vector<std::string>& roots);
// The path made absolute against root.
std::string ScopeAbs(std::string_view path, std::string_view root);
// target is base or lies below it.
bool PathInside(std::string_view base, std::string_view target);
// The scope of a path inside a scratch root, after resolving symbolic links.
WriteScope ResolvedScratchScope(std::string_view abs, std::string_view root,
                                const std::vector<std::string>& scratch_roots);
// The path with its symbolic links resolved, as far as it exists.
[[nodiscard]] base::Result<std::string> ResolveScopePath(std::string_view path);

}  // namespace quillmar::evidence
