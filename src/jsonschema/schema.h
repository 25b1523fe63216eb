// A JSON Schema validator for every schema the system checks: tool argument
// schemas from built-in tools, MCP servers and extensions, in drafts 3, 4, 6,
// 7, 2019-09 and 2020-12. A schema is compiled once and then validates any
// number of documents, from any thread.
//
// References resolve only inside the schema document ($ref, $defs,
// definitions, $id, $anchor, $dynamicRef): a reference to another document is
// a compile error, nothing is ever fetched. Schema nesting and evaluation
// depth are bounded, so a self-referencing schema or a deeply nested document
// gives an error rather than exhausting the stack. "format" is an annotation
// only and is never asserted.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_numbers.h"
#include "base/result.h"

namespace quillmar::jsonschema {

enum class Draft { kDraft3, kDraft4, kDraft6, kDraft7, kDraft2019_09, kDraft2020_12 };

// The draft of a "$schema" value ("http://json-schema.org/draft-07/schema#"
// and the like; the scheme and an empty trailing fragment do not matter).
// The unversioned meta-schema identifier means the newest draft.
std::optional<Draft> DraftFromMetaSchema(std::string_view uri);
// The canonical meta-schema identifier of a draft.
std::string_view MetaSchemaUri(Draft draft);

struct CompileOptions {
  // Identifier of the root resource; relative $id and $ref resolve against it.
  std::string BaseUri = "urn:quillmar:schema";
  // Dialect of a schema without "$schema".
  Draft DefaultDraft = Draft::kDraft2020_12;
  // Deepest nesting of subschemas in the document, and deepest chain of
  // subschema evaluations when validating.
  int MaxDepth = 200;
};

// Why a schema did not compile. kLoad: the document's identifiers do not make
// a consistent set of resources (bad or duplicate $id or anchor, nesting too
// deep, unknown "$schema"); kCompile: a keyword is malformed or a reference
// does not resolve.
class CompileError : public base::ErrorBase {
 public:
  enum class CompileStage { kLoad, kCompile };
  CompileError(CompileStage stage, std::string location, std::string reason)
      : stage_(stage), location_(std::move(location)), reason_(std::move(reason)) {}

  // "<location>: <reason>"; the location is a URI reference into the schema.
  std::string Message() const override;
  CompileStage Stage() const { return stage_; }
  const std::string& Location() const { return location_; }
  const std::string& Reason() const { return reason_; }

 private:
  CompileStage stage_;
  std::string location_;
  std::string reason_;
};

// One failed assertion. Locations are JSON pointers: into the document being
// validated, and into the schema document (through the keywords as written,
// a followed $ref shows the location of its target).
struct ValidationError {
  std::string InstanceLocation;
  std::string KeywordLocation;
  std::string Message;

  bool operator==(const ValidationError&) const = default;
};

namespace detail {
struct CompiledSchema;
}

class Schema {
 public:
  // Compiles a copy of the document. numbers, from
  // base::ParseJsonKeepingNumbers, are the texts of its numbers: bounds and
  // constants then compare as the decimals written (without a text, a
  // number is the shortest decimal of its double).
  [[nodiscard]] static base::Result<Schema> Compile(
      const nlohmann::json& document, const CompileOptions& options = {},
      const std::vector<base::JsonNumberText>& numbers = {});

  // True when the instance is valid; stops at the first failure.
  bool IsValid(const nlohmann::json& instance) const;
  // Every failed assertion (at most max_errors when not zero); empty when the
  // instance is valid. Failures inside anyOf, oneOf, not and if are reported
  // as one failure of that keyword. numbers are the texts of the instance's
  // numbers, as for Compile.
  std::vector<ValidationError> Validate(const nlohmann::json& instance, size_t max_errors = 0,
                                        const std::vector<base::JsonNumberText>& numbers = {}) const;
  // No error when valid; otherwise an error listing the failures, one per
  // line as "<instance location>: <message>" ("/" for the root).
  [[nodiscard]] base::Result<void> Check(const nlohmann::json& instance) const;

  Draft Draft() const;

 private:
  explicit Schema(std::shared_ptr<const detail::CompiledSchema> compiled);
  // Immutable after compilation, so copies share it.
  std::shared_ptr<const detail::CompiledSchema> compiled_;
};

}  // namespace quillmar::jsonschema
