// The compiled form of a schema document: one Node per subschema with its
// keywords decoded, references resolved to nodes. Shared by the compiler
// and the evaluator; nothing outside this package sees it.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonschema/exact_number.h"
#include "jsonschema/schema.h"

namespace quillmar::jsonschema::detail {

// Bits of the "type" keyword.
enum TypeBit : std::uint8_t {
  kTypeNull = 1,
  kTypeBoolean = 2,
  kTypeObject = 4,
  kTypeArray = 8,
  kTypeNumber = 16,
  kTypeString = 32,
  kTypeInteger = 64,
  kTypeAny = 127,
};

struct Node;

// A schema resource: the subschema that carries an identifier (or the root).
struct Resource {
  std::string Uri;
  // $dynamicAnchor names defined in this resource.
  std::map<std::string, const Node*, std::less<>> DynamicAnchors;
  // $recursiveAnchor: true at the resource root.
  bool RecursiveAnchor = false;
  const Node* Root = nullptr;
};

// A numeric bound kept as written so that integers compare exactly.
struct Bound {
  const nlohmann::json* Value = nullptr;
  bool Exclusive = false;
  const char* Keyword = "";  // for the error's keyword location
};

struct Pattern {
  std::string Source;
  std::unique_ptr<RE2> Regex;
};

struct Node {
  std::string Location;  // JSON pointer of the subschema in the document
  const Resource* Resource = nullptr;
  Draft Draft = Draft::kDraft2020_12;
  std::optional<bool> Boolean;  // a boolean schema

  // In drafts up to 7 a $ref makes every sibling keyword inert.
  bool RefOnly = false;
  const Node* Ref = nullptr;
  // $dynamicRef / $recursiveRef: the statically resolved target, and the
  // anchor name to look up in the dynamic scope when the target bookends it.
  const Node* DynamicRef = nullptr;
  std::string DynamicAnchor;
  bool DynamicRefPresent = false;
  const Node* RecursiveRef = nullptr;

  bool HasType = false;
  std::uint8_t Types = 0;
  std::vector<const Node*> TypeSchemas;  // draft 3 union types
  std::uint8_t DisallowTypes = 0;        // draft 3
  std::vector<const Node*> DisallowSchemas;

  const nlohmann::json* EnumValues = nullptr;
  const nlohmann::json* ConstValue = nullptr;

  // Numbers.
  std::vector<Bound> Lower, Upper;
  const nlohmann::json* MultipleOf = nullptr;
  const char* MultipleOfKeyword = "multipleOf";

  // Strings.
  std::optional<std::uint64_t> MinLength, MaxLength;
  std::optional<detail::Pattern> Pattern;

  // Arrays.
  const Node* Items = nullptr;            // one schema for every element (after any prefix)
  std::vector<const Node*> PrefixItems;   // tuple form (legacy "items" array or prefixItems)
  bool LegacyTuple = false;               // "items" held an array
  const Node* AdditionalItems = nullptr;  // drafts before 2020-12, with a tuple
  std::optional<std::uint64_t> MinItems, MaxItems;
  bool UniqueItems = false;
  const Node* Contains = nullptr;
  std::optional<std::uint64_t> MinContains, MaxContains;
  const Node* UnevaluatedItems = nullptr;

  // Objects.
  std::vector<std::pair<std::string, const Node*>> Properties;  // sorted by name
  std::vector<std::pair<detail::Pattern, const Node*>> PatternProperties;
  const Node* AdditionalProperties = nullptr;
  std::optional<std::uint64_t> MinProperties, MaxProperties;
  std::vector<std::string> Required;
  std::vector<std::pair<std::string, std::vector<std::string>>> DependentRequired;
  std::vector<std::pair<std::string, const Node*>> DependentSchemas;
  const Node* PropertyNames = nullptr;
  const Node* UnevaluatedProperties = nullptr;

  // Applicators in place.
  std::vector<const Node*> AllOf, AnyOf, OneOf;
  const Node* NotSchema = nullptr;
  const Node* IfSchema = nullptr;
  const Node* ThenSchema = nullptr;
  const Node* ElseSchema = nullptr;

  // Whether evaluating this node needs the annotations of its in-place
  // subschemas (it has unevaluatedItems or unevaluatedProperties).
  bool NeedsAnnotations = false;

  const Node* FindProperty(std::string_view name) const;
};

struct CompiledSchema {
  nlohmann::json Document;
  // The texts of the document's numbers a double may not hold.
  NumberTexts Texts;
  CompileOptions Options;
  Draft Draft = Draft::kDraft2020_12;
  std::vector<std::unique_ptr<Node>> Nodes;
  std::vector<std::unique_ptr<Resource>> Resources;
  const Node* Root = nullptr;
};

// Compiles the document that compiled->document holds.
[[nodiscard]] base::Result<void> CompileDocument(CompiledSchema& compiled);

}  // namespace quillmar::jsonschema::detail
