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
  std::string uri;
  // $dynamicAnchor names defined in this resource.
  std::map<std::string, const Node*, std::less<>> dynamic_anchors;
  // $recursiveAnchor: true at the resource root.
  bool recursive_anchor = false;
  const Node* root = nullptr;
};

// A numeric bound kept as written so that integers compare exactly.
struct Bound {
  const nlohmann::json* value = nullptr;
  bool exclusive = false;
  const char* keyword = "";  // for the error's keyword location
};

struct Pattern {
  std::string source;
  std::unique_ptr<RE2> regex;
};

struct Node {
  std::string location;  // JSON pointer of the subschema in the document
  const Resource* resource = nullptr;
  Draft draft = Draft::kDraft2020_12;
  std::optional<bool> boolean;  // a boolean schema

  // In drafts up to 7 a $ref makes every sibling keyword inert.
  bool ref_only = false;
  const Node* ref = nullptr;
  // $dynamicRef / $recursiveRef: the statically resolved target, and the
  // anchor name to look up in the dynamic scope when the target bookends it.
  const Node* dynamic_ref = nullptr;
  std::string dynamic_anchor;
  bool dynamic_ref_present = false;
  const Node* recursive_ref = nullptr;

  bool has_type = false;
  std::uint8_t types = 0;
  std::vector<const Node*> type_schemas;  // draft 3 union types
  std::uint8_t disallow_types = 0;        // draft 3
  std::vector<const Node*> disallow_schemas;

  const nlohmann::json* enum_values = nullptr;
  const nlohmann::json* const_value = nullptr;

  // Numbers.
  std::vector<Bound> lower, upper;
  const nlohmann::json* multiple_of = nullptr;
  const char* multiple_of_keyword = "multipleOf";

  // Strings.
  std::optional<std::uint64_t> min_length, max_length;
  std::optional<Pattern> pattern;

  // Arrays.
  const Node* items = nullptr;             // one schema for every element (after any prefix)
  std::vector<const Node*> prefix_items;   // tuple form (legacy "items" array or prefixItems)
  bool legacy_tuple = false;               // "items" held an array
  const Node* additional_items = nullptr;  // drafts before 2020-12, with a tuple
  std::optional<std::uint64_t> min_items, max_items;
  bool unique_items = false;
  const Node* contains = nullptr;
  std::optional<std::uint64_t> min_contains, max_contains;
  const Node* unevaluated_items = nullptr;

  // Objects.
  std::vector<std::pair<std::string, const Node*>> properties;  // sorted by name
  std::vector<std::pair<Pattern, const Node*>> pattern_properties;
  const Node* additional_properties = nullptr;
  std::optional<std::uint64_t> min_properties, max_properties;
  std::vector<std::string> required;
  std::vector<std::pair<std::string, std::vector<std::string>>> dependent_required;
  std::vector<std::pair<std::string, const Node*>> dependent_schemas;
  const Node* property_names = nullptr;
  const Node* unevaluated_properties = nullptr;

  // Applicators in place.
  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;

  // Whether evaluating this node needs the annotations of its in-place
  // subschemas (it has unevaluatedItems or unevaluatedProperties).
  bool needs_annotations = false;

  const Node* FindProperty(std::string_view name) const;
};

struct CompiledSchema {
  nlohmann::json document;
  CompileOptions options;
  Draft draft = Draft::kDraft2020_12;
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Resource>> resources;
  const Node* root = nullptr;
};

// Compiles the document that compiled->document holds.
[[nodiscard]] base::Result<void> CompileDocument(CompiledSchema& compiled);

}  // namespace quillmar::jsonschema::detail
