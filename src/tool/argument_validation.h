// Checks a call's arguments against its tool's JSON Schema before the call
// runs, with the project's one JSON Schema validator (draft 2020-12, draft-07
// for schemas that only compile under it). The answer names the schema by
// fingerprint and lists at most kMaxArgumentViolations places where the
// arguments went wrong and what was expected there. Compiled schemas are
// shared process-wide by fingerprint in a bounded cache.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tool/call_records.h"
#include "tool/tool.h"

namespace quillmar::tool {

inline constexpr size_t kMaxArgumentViolations = 8;
// Compiled schemas kept at once; the least recently used goes first.
inline constexpr size_t kArgumentSchemaCacheCapacity = 1024;

struct ArgumentCheck {
  // Lower-case hex SHA-256 of the trimmed schema text.
  std::string Fingerprint;
  std::vector<ArgumentViolation> Violations;  // empty: valid
  // The schema did not compile and the tool is MCP-backed: the call goes to
  // its server unvalidated.
  bool Skipped = false;

  bool operator==(const ArgumentCheck&) const = default;
};

// Trimmed arguments; empty or "null" becomes "{}". Not parsed.
std::string NormalizeArguments(std::string_view args);

// The fingerprint of a schema text.
std::string SchemaFingerprint(std::string_view schema);

// Validates the normalised arguments against the tool's Schema, then, when
// the tool is an ArgumentValidator and room is left, appends its own
// violations. Fails when the schema itself is unusable ("invalid JSON
// schema: ...", "JSON schema root must be an object", "compile JSON schema:
// ..."), except for an MCP-backed tool, whose check is then Skipped. A
// caller naming the schema in that error takes SchemaFingerprint(Schema()).
[[nodiscard]] base::Result<ArgumentCheck> ValidateArguments(const Tool& tool,
                                                            std::string_view args);

// Validates one JSON document against one schema (never Skipped). A value
// that is not exactly one JSON document is the single violation with
// keyword "json".
[[nodiscard]] base::Result<ArgumentCheck> ValidateJsonSchemaValue(std::string_view schema,
                                                                  std::string_view value);

// Drops the named compiled schemas, so that changed schemas (an MCP server
// republishing its tools) compile afresh.
void InvalidateArgumentSchemas(const std::vector<std::string>& fingerprints);

}  // namespace quillmar::tool
