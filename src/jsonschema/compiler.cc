// Compilation in two passes. Indexing walks every subschema of the document
// and records its base URI, dialect and JSON pointer, and the identifiers
// ($id, id, $anchor, $dynamicAnchor) that references may name. Compiling then
// turns every indexed subschema into a Node, resolving each reference to the
// node of its target; references form cycles freely because a node is
// registered before its keywords are compiled.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "base/ascii.h"
#include "jsonschema/compiled_schema.h"
#include "jsonschema/json_pointer.h"
#include "jsonschema/uri.h"

namespace quillmar::jsonschema::detail {
namespace {

using nlohmann::json;

bool AtLeast(Draft draft, Draft minimum) {
  return static_cast<int>(draft) >= static_cast<int>(minimum);
}

std::string Child(std::string_view pointer, std::string_view token) {
  std::string out(pointer);
  AppendPointerToken(out, token);
  return out;
}

bool IsIntegral(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

// Anchor names as the newer drafts allow them.
bool IsAnchorName(std::string_view name) {
  if (name.empty()) return false;
  if (!base::IsAsciiAlpha(name.front()) && name.front() != '_') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return base::IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
  });
}

struct Location {
  std::string Base;
  Draft Draft;
  std::string Pointer;
  Resource* Resource;
  int Depth;
};

struct PendingDynamicAnchor {
  Resource* Resource;
  std::string Name;
  const json* Schema;
};

class Compiler {
 public:
  explicit Compiler(CompiledSchema& compiled) : compiled_(compiled) {}

  base::Result<void> Run() {
    const json& root = compiled_.Document;
    Draft draft = compiled_.Options.DefaultDraft;
    if (root.is_object()) {
      auto it = root.find("$schema");
      if (it != root.end() && it->is_string()) {
        std::optional<Draft> declared = DraftFromMetaSchema(it->get_ref<const std::string&>());
        if (!declared) {
          return base::Fail(LoadError("", fmt::format("unknown $schema {}", it->dump())));
        }
        draft = *declared;
      }
    }
    compiled_.Draft = draft;
    std::string base(SplitFragment(compiled_.Options.BaseUri).Resource);
    Resource* resource = NewResource(base);
    resources_by_uri_[base] = &root;
    if (base::Result<void> indexed = Index(root, base, draft, "", resource, 0); !indexed) {
      return indexed;
    }

    Result<Node*> root_node = Compile(&root);
    if (!root_node) return base::Fail(root_node.error());
    compiled_.Root = *root_node;
    // Every indexed subschema is compiled, referenced or not, so that a
    // malformed definition is reported now rather than never.
    // References are bound after their node is compiled, from a work list, so
    // that a long chain of references does not nest compilation.
    if (base::Result<void> bound = BindReferences(); !bound) return bound;
    std::vector<std::pair<std::string, const json*>> rest;
    for (const auto& [schema, location] : locations_) rest.emplace_back(location.Pointer, schema);
    std::sort(rest.begin(), rest.end());
    for (const auto& [pointer, schema] : rest) {
      Result<Node*> node = Compile(schema);
      if (!node) return base::Fail(node.error());
      if (base::Result<void> bound = BindReferences(); !bound) return bound;
    }
    for (const PendingDynamicAnchor& anchor : dynamic_anchors_) {
      anchor.Resource->DynamicAnchors.emplace(anchor.Name, nodes_.at(anchor.Schema));
    }
    for (auto& resource_ptr : compiled_.Resources) {
      auto it = resource_roots_.find(resource_ptr.get());
      if (it != resource_roots_.end()) resource_ptr->Root = nodes_.at(it->second);
    }
    return {};
  }

 private:
  template <class T>
  using Result = base::Result<T>;

  base::Error LoadError(std::string_view pointer, std::string reason) {
    return base::Make<CompileError>(CompileError::CompileStage::kLoad, "#" + std::string(pointer),
                                    std::move(reason));
  }
  // keyword is a relative JSON pointer, already escaped.
  base::Error KeywordError(const Location& at, std::string_view keyword, std::string reason) {
    return base::Make<CompileError>(CompileError::CompileStage::kCompile,
                                    fmt::format("#{}/{}", at.Pointer, keyword), std::move(reason));
  }

  Resource* NewResource(std::string uri) {
    compiled_.Resources.push_back(std::make_unique<Resource>());
    compiled_.Resources.back()->Uri = std::move(uri);
    return compiled_.Resources.back().get();
  }

  base::Result<void> AddAnchor(const std::string& base, std::string_view name, const json* schema,
                               std::string_view pointer) {
    std::string key = fmt::format("{}#{}", base, name);
    auto [it, inserted] = anchors_.emplace(key, schema);
    if (!inserted && it->second != schema) {
      return base::Fail(LoadError(pointer, fmt::format("duplicate anchor \"{}\"", name)));
    }
    return {};
  }

  // Records the subschema at pointer and everything below it.
  base::Result<void> Index(const json& schema, std::string base, Draft draft, std::string pointer,
                           Resource* resource, int depth) {
    if (depth > compiled_.Options.MaxDepth) {
      return base::Fail(LoadError(pointer, fmt::format("schema nested deeper than {} levels",
                                                       compiled_.Options.MaxDepth)));
    }
    if (locations_.contains(&schema)) return {};
    if (!schema.is_object()) {
      locations_.emplace(&schema, Location{base, draft, pointer, resource, depth});
      return {};
    }

    const char* id_keyword = AtLeast(draft, Draft::kDraft6) ? "$id" : "id";
    auto id = schema.find(id_keyword);
    bool has_id = id != schema.end() && id->is_string();
    // Up to draft 7 a $ref hides its siblings, an identifier included.
    if (has_id && !AtLeast(draft, Draft::kDraft2019_09) && schema.contains("$ref")) has_id = false;
    if (has_id && !pointer.empty()) {
      auto declared = schema.find("$schema");
      if (declared != schema.end() && declared->is_string()) {
        std::optional<Draft> d = DraftFromMetaSchema(declared->get_ref<const std::string&>());
        if (!d) {
          return base::Fail(
              LoadError(pointer, fmt::format("unknown $schema {}", declared->dump())));
        }
        draft = *d;
      }
    }
    if (has_id) {
      const std::string& text = id->get_ref<const std::string&>();
      if (text.starts_with("#") && !AtLeast(draft, Draft::kDraft2019_09)) {
        // A plain-name fragment: a location-independent identifier.
        if (text.size() > 1) {
          if (base::Result<void> added =
                  AddAnchor(base, std::string_view(text).substr(1), &schema, pointer);
              !added) {
            return added;
          }
        }
      } else {
        std::string resolved = ResolveUri(base, text);
        SplitUri split = SplitFragment(resolved);
        if (split.HasFragment && !split.Fragment.empty()) {
          if (AtLeast(draft, Draft::kDraft2019_09)) {
            return base::Fail(
                LoadError(pointer, fmt::format("$id {} must not have a fragment", id->dump())));
          }
        }
        std::string new_base(split.Resource);
        auto [it, inserted] = resources_by_uri_.emplace(new_base, &schema);
        if (!inserted && it->second != &schema) {
          return base::Fail(
              LoadError(pointer, fmt::format("duplicate identifier {}", Quote(new_base))));
        }
        if (pointer.empty()) {
          resource->Uri = new_base;
        } else {
          resource = NewResource(new_base);
        }
        base = new_base;
        if (split.HasFragment && !split.Fragment.empty()) {
          if (base::Result<void> added = AddAnchor(base, split.Fragment, &schema, pointer);
              !added) {
            return added;
          }
        }
      }
    }
    if (pointer.empty() || has_id) resource_roots_[resource] = &schema;
    if (AtLeast(draft, Draft::kDraft2019_09)) {
      auto anchor = schema.find("$anchor");
      if (anchor != schema.end()) {
        if (!anchor->is_string() || !IsAnchorName(anchor->get_ref<const std::string&>())) {
          return base::Fail(LoadError(pointer, fmt::format("invalid $anchor {}", anchor->dump())));
        }
        if (base::Result<void> added =
                AddAnchor(base, anchor->get_ref<const std::string&>(), &schema, pointer);
            !added) {
          return added;
        }
      }
    }
    if (AtLeast(draft, Draft::kDraft2020_12)) {
      auto anchor = schema.find("$dynamicAnchor");
      if (anchor != schema.end()) {
        if (!anchor->is_string() || !IsAnchorName(anchor->get_ref<const std::string&>())) {
          return base::Fail(
              LoadError(pointer, fmt::format("invalid $dynamicAnchor {}", anchor->dump())));
        }
        const std::string& name = anchor->get_ref<const std::string&>();
        if (base::Result<void> added = AddAnchor(base, name, &schema, pointer); !added) {
          return added;
        }
        dynamic_anchors_.push_back({resource, name, &schema});
      }
    }
    if (draft == Draft::kDraft2019_09) {
      auto anchor = schema.find("$recursiveAnchor");
      if (anchor != schema.end() && anchor->is_boolean() && anchor->get<bool>() &&
          (pointer.empty() || has_id)) {
        resource->RecursiveAnchor = true;
      }
    }
    locations_.emplace(&schema, Location{base, draft, pointer, resource, depth});

    auto visit = [&](const json& child, const std::string& child_pointer) -> base::Result<void> {
      if (!child.is_object() && !child.is_boolean()) return {};
      return Index(child, base, draft, child_pointer, resource, depth + 1);
    };
    static constexpr const char* kSingle[] = {"additionalItems",
                                              "additionalProperties",
                                              "contains",
                                              "contentSchema",
                                              "else",
                                              "if",
                                              "items",
                                              "not",
                                              "propertyNames",
                                              "then",
                                              "unevaluatedItems",
                                              "unevaluatedProperties",
                                              "extends"};
    static constexpr const char* kArrays[] = {"allOf", "anyOf",   "oneOf", "prefixItems",
                                              "items", "extends", "type",  "disallow"};
    static constexpr const char* kMaps[] = {
        "$defs",      "definitions", "dependentSchemas", "patternProperties",
        "properties", "dependencies"};
    for (const char* keyword : kSingle) {
      auto it = schema.find(keyword);
      if (it == schema.end() || (!it->is_object() && !it->is_boolean())) continue;
      if (base::Result<void> visited = visit(*it, Child(pointer, keyword)); !visited) {
        return visited;
      }
    }
    for (const char* keyword : kArrays) {
      auto it = schema.find(keyword);
      if (it == schema.end() || !it->is_array()) continue;
      std::string at = Child(pointer, keyword);
      for (size_t i = 0; i < it->size(); ++i) {
        const json& element = (*it)[i];
        // Names in "type" and "disallow" are not schemas (draft 3 allows both).
        if (!element.is_object() && !element.is_boolean()) continue;
        bool names_only =
            std::string_view(keyword) == "type" || std::string_view(keyword) == "disallow";
        if (names_only && !element.is_object()) continue;
        if (base::Result<void> visited = visit(element, fmt::format("{}/{}", at, i)); !visited) {
          return visited;
        }
      }
    }
    for (const char* keyword : kMaps) {
      auto it = schema.find(keyword);
      if (it == schema.end() || !it->is_object()) continue;
      std::string at = Child(pointer, keyword);
      for (const auto& [name, member] : it->items()) {
        if (base::Result<void> visited = visit(member, Child(at, name)); !visited) return visited;
      }
    }
    return {};
  }

  static std::string Quote(std::string_view text) { return json(std::string(text)).dump(); }

  // The schema a reference names, indexing it first when the reference points
  // into a place the index walk does not visit.
  Result<const json*> Resolve(const Location& at, std::string_view keyword,
                              const std::string& reference) {
    std::string target = ResolveUri(at.Base, reference);
    SplitUri split = SplitFragment(target);
    auto resource = resources_by_uri_.find(std::string(split.Resource));
    if (resource == resources_by_uri_.end()) {
      if (DraftFromMetaSchema(split.Resource)) {
        return base::Fail(KeywordError(
            at, keyword, fmt::format("{}: meta-schemas are not available", Quote(reference))));
      }
      return base::Fail(KeywordError(
          at, keyword,
          fmt::format("{}: references to other documents are not followed", Quote(reference))));
    }
    const json* root = resource->second;
    if (split.Fragment.empty()) return root;
    std::optional<std::string> fragment = PercentDecode(split.Fragment);
    if (!fragment) {
      return base::Fail(
          KeywordError(at, keyword, fmt::format("{}: malformed fragment", Quote(reference))));
    }
    if (fragment->front() != '/') {
      auto anchor = anchors_.find(fmt::format("{}#{}", split.Resource, *fragment));
      if (anchor == anchors_.end()) {
        return base::Fail(
            KeywordError(at, keyword, fmt::format("{}: no such anchor", Quote(reference))));
      }
      return anchor->second;
    }
    const json* node = root;
    const Location& root_location = locations_.at(root);
    std::string pointer = root_location.Pointer;
    size_t pos = 1;
    while (pos <= fragment->size()) {
      size_t slash = fragment->find('/', pos);
      std::string token =
          fragment->substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
      std::string unescaped = UnescapePointerToken(token);
      const json* next = nullptr;
      if (node->is_object()) {
        auto it = node->find(unescaped);
        if (it != node->end()) next = &*it;
      } else if (node->is_array() && !unescaped.empty() &&
                 std::all_of(unescaped.begin(), unescaped.end(), base::IsAsciiDigit) &&
                 (unescaped.size() == 1 || unescaped.front() != '0') && unescaped.size() < 10) {
        size_t index = std::stoul(unescaped);
        if (index < node->size()) next = &(*node)[index];
      }
      if (next == nullptr) {
        return base::Fail(
            KeywordError(at, keyword, fmt::format("{}: does not resolve", Quote(reference))));
      }
      node = next;
      pointer = Child(pointer, unescaped);
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    if (!locations_.contains(node)) {
      if (!node->is_object() && !node->is_boolean()) {
        return base::Fail(
            KeywordError(at, keyword, fmt::format("{}: does not name a schema", Quote(reference))));
      }
      if (base::Result<void> indexed = Index(*node, root_location.Base, root_location.Draft,
                                             pointer, root_location.Resource, root_location.Depth);
          !indexed) {
        return base::Fail(indexed.error());
      }
    }
    return node;
  }

  Result<Node*> Compile(const json* schema) {
    auto memo = nodes_.find(schema);
    if (memo != nodes_.end()) return memo->second;
    auto location = locations_.find(schema);
    assert(location != locations_.end());
    const Location& at = location->second;
    compiled_.Nodes.push_back(std::make_unique<Node>());
    Node* node = compiled_.Nodes.back().get();
    nodes_.emplace(schema, node);
    node->Location = at.Pointer;
    node->Resource = at.Resource;
    node->Draft = at.Draft;
    if (schema->is_boolean()) {
      node->Boolean = schema->get<bool>();
      return node;
    }
    if (!schema->is_object()) {
      return base::Fail(base::Make<CompileError>(CompileError::CompileStage::kCompile, "#" + at.Pointer,
                                                 "a schema must be an object or a boolean"));
    }
    if (base::Result<void> compiled = CompileKeywords(*schema, at, *node); !compiled) {
      return base::Fail(compiled.error());
    }
    return node;
  }

  Result<Node*> Subschema(const json& schema, const Location& at, std::string_view keyword) {
    if (!schema.is_object() && !schema.is_boolean()) {
      return base::Fail(KeywordError(at, keyword, "must be a schema"));
    }
    if (!locations_.contains(&schema)) {
      if (base::Result<void> indexed =
              Index(schema, at.Base, at.Draft, fmt::format("{}/{}", at.Pointer, keyword),
                    at.Resource, at.Depth + 1);
          !indexed) {
        return base::Fail(indexed.error());
      }
    }
    return Compile(&schema);
  }

  base::Result<void> SchemaList(const json& value, const Location& at, std::string_view keyword,
                                std::vector<const Node*>& out) {
    if (!value.is_array() || value.empty()) {
      return base::Fail(KeywordError(at, keyword, "must be a non-empty array of schemas"));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      Result<Node*> child = Subschema(value[i], at, fmt::format("{}/{}", keyword, i));
      if (!child) return base::Fail(child.error());
      out.push_back(*child);
    }
    return {};
  }

  base::Result<void> SchemaMap(const json& value, const Location& at, std::string_view keyword,
                               std::vector<std::pair<std::string, const Node*>>& out) {
    if (!value.is_object()) {
      return base::Fail(KeywordError(at, keyword, "must be an object of schemas"));
    }
    for (const auto& [name, member] : value.items()) {
      Result<Node*> child = Subschema(member, at, Child(keyword, name));
      if (!child) return base::Fail(child.error());
      out.emplace_back(name, *child);
    }
    return {};
  }

  Result<std::optional<std::uint64_t>> Count(const json& schema, const Location& at,
                                             const char* keyword) {
    auto it = schema.find(keyword);
    if (it == schema.end()) return std::optional<std::uint64_t>();
    if (!IsIntegral(*it) || it->get<double>() < 0) {
      return base::Fail(KeywordError(at, keyword, "must be a non-negative integer"));
    }
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer()) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    }
    double d = it->get<double>();
    return std::optional<std::uint64_t>(d >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(d));
  }

  Result<Pattern> CompilePattern(const json& value, const Location& at, std::string_view keyword) {
    if (!value.is_string()) return base::Fail(KeywordError(at, keyword, "must be a string"));
    Pattern pattern;
    pattern.Source = value.get<std::string>();
    RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    pattern.Regex = std::make_unique<RE2>(pattern.Source, options);
    if (!pattern.Regex->ok()) {
      return base::Fail(KeywordError(at, keyword,
                                     fmt::format("invalid regular expression {}: {}",
                                                 Quote(pattern.Source), pattern.Regex->error())));
    }
    return pattern;
  }

  Result<std::uint8_t> TypeBits(const json& value, const Location& at, const char* keyword,
                                std::vector<const Node*>* schemas) {
    auto one = [&](const json& name, std::string_view element_keyword) -> Result<std::uint8_t> {
      if (!name.is_string()) {
        return base::Fail(KeywordError(at, element_keyword, "must name a type"));
      }
      const std::string& text = name.get_ref<const std::string&>();
      static constexpr std::pair<const char*, std::uint8_t> kNames[] = {
          {"null", kTypeNull},      {"boolean", kTypeBoolean}, {"object", kTypeObject},
          {"array", kTypeArray},    {"number", kTypeNumber},   {"string", kTypeString},
          {"integer", kTypeInteger}};
      for (const auto& [type_name, bit] : kNames) {
        if (text == type_name) return bit;
      }
      if (at.Draft == Draft::kDraft3 && text == "any") return kTypeAny;
      if (at.Draft == Draft::kDraft3) return 0;  // unknown draft-3 types match nothing
      return base::Fail(
          KeywordError(at, element_keyword, fmt::format("unknown type {}", name.dump())));
    };
    if (!value.is_array()) return one(value, keyword);
    std::uint8_t bits = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      std::string element_keyword = fmt::format("{}/{}", keyword, i);
      if (value[i].is_object() && at.Draft == Draft::kDraft3 && schemas != nullptr) {
        Result<Node*> child = Subschema(value[i], at, element_keyword);
        if (!child) return base::Fail(child.error());
        schemas->push_back(*child);
        continue;
      }
      Result<std::uint8_t> bit = one(value[i], element_keyword);
      if (!bit) return bit;
      bits |= *bit;
    }
    return bits;
  }

  base::Result<void> Bounds(const json& schema, const Location& at, Node& node) {
    bool old_exclusive = !AtLeast(at.Draft, Draft::kDraft6);
    struct Spec {
      const char* Keyword;
      const char* ExclusiveKeyword;
      std::vector<Bound>* Out;
    };
    Spec specs[] = {{"minimum", "exclusiveMinimum", &node.Lower},
                    {"maximum", "exclusiveMaximum", &node.Upper}};
    for (const Spec& spec : specs) {
      auto it = schema.find(spec.Keyword);
      auto exclusive = schema.find(spec.ExclusiveKeyword);
      if (it != schema.end()) {
        if (!it->is_number()) return base::Fail(KeywordError(at, spec.Keyword, "must be a number"));
        bool is_exclusive = false;
        if (old_exclusive && exclusive != schema.end()) {
          if (!exclusive->is_boolean()) {
            return base::Fail(KeywordError(at, spec.ExclusiveKeyword, "must be a boolean"));
          }
          is_exclusive = exclusive->get<bool>();
        }
        spec.Out->push_back({&*it, is_exclusive, spec.Keyword});
      }
      if (!old_exclusive && exclusive != schema.end()) {
        if (!exclusive->is_number()) {
          return base::Fail(KeywordError(at, spec.ExclusiveKeyword, "must be a number"));
        }
        spec.Out->push_back({&*exclusive, true, spec.ExclusiveKeyword});
      }
    }
    return {};
  }

  base::Result<void> StringList(const json& value, const Location& at, std::string_view keyword,
                                std::vector<std::string>& out) {
    if (!value.is_array()) {
      return base::Fail(KeywordError(at, keyword, "must be an array of strings"));
    }
    for (const json& element : value) {
      if (!element.is_string()) {
        return base::Fail(KeywordError(at, keyword, "must be an array of strings"));
      }
      out.push_back(element.get<std::string>());
    }
    return {};
  }

  base::Result<void> CompileKeywords(const json& schema, const Location& at, Node& node) {
    const Draft draft = at.Draft;
    auto find = [&](const char* keyword) -> const json* {
      auto it = schema.find(keyword);
      return it == schema.end() ? nullptr : &*it;
    };

    if (const json* ref = find("$ref")) {
      if (!ref->is_string()) return base::Fail(KeywordError(at, "$ref", "must be a string"));
      Result<const json*> target = Resolve(at, "$ref", ref->get<std::string>());
      if (!target) return base::Fail(target.error());
      pending_refs_.push_back({&node.Ref, *target});
      if (!AtLeast(draft, Draft::kDraft2019_09)) {
        node.RefOnly = true;
        return {};
      }
    }
    if (draft == Draft::kDraft2020_12) {
      if (const json* ref = find("$dynamicRef")) {
        if (!ref->is_string()) {
          return base::Fail(KeywordError(at, "$dynamicRef", "must be a string"));
        }
        const std::string& text = ref->get_ref<const std::string&>();
        Result<const json*> target = Resolve(at, "$dynamicRef", text);
        if (!target) return base::Fail(target.error());
        pending_refs_.push_back({&node.DynamicRef, *target});
        node.DynamicRefPresent = true;
        SplitUri split = SplitFragment(text);
        if (split.HasFragment && !split.Fragment.empty() && split.Fragment.front() != '/' &&
            (*target)->is_object()) {
          auto anchor = (*target)->find("$dynamicAnchor");
          if (anchor != (*target)->end() && anchor->is_string() &&
              anchor->get_ref<const std::string&>() == split.Fragment) {
            node.DynamicAnchor = std::string(split.Fragment);
          }
        }
      }
    }
    if (draft == Draft::kDraft2019_09) {
      if (const json* ref = find("$recursiveRef")) {
        if (!ref->is_string() || ref->get_ref<const std::string&>() != "#") {
          return base::Fail(KeywordError(at, "$recursiveRef", "must be \"#\""));
        }
        Result<const json*> target = Resolve(at, "$recursiveRef", "#");
        if (!target) return base::Fail(target.error());
        pending_refs_.push_back({&node.RecursiveRef, *target});
      }
    }

    if (const json* type = find("type")) {
      Result<std::uint8_t> bits = TypeBits(*type, at, "type", &node.TypeSchemas);
      if (!bits) return base::Fail(bits.error());
      node.Types = *bits;
      node.HasType = true;
    }
    if (draft == Draft::kDraft3) {
      if (const json* disallow = find("disallow")) {
        Result<std::uint8_t> bits = TypeBits(*disallow, at, "disallow", &node.DisallowSchemas);
        if (!bits) return base::Fail(bits.error());
        node.DisallowTypes = *bits;
      }
      if (const json* extends = find("extends")) {
        if (extends->is_array()) {
          for (size_t i = 0; i < extends->size(); ++i) {
            Result<Node*> child = Subschema((*extends)[i], at, fmt::format("extends/{}", i));
            if (!child) return base::Fail(child.error());
            node.AllOf.push_back(*child);
          }
        } else {
          Result<Node*> child = Subschema(*extends, at, "extends");
          if (!child) return base::Fail(child.error());
          node.AllOf.push_back(*child);
        }
      }
    }
    if (const json* values = find("enum")) {
      if (!values->is_array()) return base::Fail(KeywordError(at, "enum", "must be an array"));
      node.EnumValues = values;
    }
    if (AtLeast(draft, Draft::kDraft6)) {
      if (const json* value = find("const")) node.ConstValue = value;
    }

    if (base::Result<void> bounded = Bounds(schema, at, node); !bounded) return bounded;
    const char* multiple_keyword = draft == Draft::kDraft3 ? "divisibleBy" : "multipleOf";
    if (const json* multiple = find(multiple_keyword)) {
      if (!multiple->is_number() || multiple->get<double>() <= 0) {
        return base::Fail(KeywordError(at, multiple_keyword, "must be a number above zero"));
      }
      node.MultipleOf = multiple;
      node.MultipleOfKeyword = multiple_keyword;
    }

    Result<std::optional<std::uint64_t>> count = Count(schema, at, "minLength");
    if (!count) return base::Fail(count.error());
    node.MinLength = *count;
    if (!(count = Count(schema, at, "maxLength"))) return base::Fail(count.error());
    node.MaxLength = *count;
    if (const json* pattern = find("pattern")) {
      Result<Pattern> compiled = CompilePattern(*pattern, at, "pattern");
      if (!compiled) return base::Fail(compiled.error());
      node.Pattern = std::move(*compiled);
    }

    if (const json* items = find("items")) {
      if (items->is_array()) {
        if (draft == Draft::kDraft2020_12) {
          return base::Fail(KeywordError(at, "items", "must be a schema"));
        }
        for (size_t i = 0; i < items->size(); ++i) {
          Result<Node*> child = Subschema((*items)[i], at, fmt::format("items/{}", i));
          if (!child) return base::Fail(child.error());
          node.PrefixItems.push_back(*child);
        }
        node.LegacyTuple = true;
        if (const json* additional = find("additionalItems")) {
          Result<Node*> child = Subschema(*additional, at, "additionalItems");
          if (!child) return base::Fail(child.error());
          node.AdditionalItems = *child;
        }
      } else {
        Result<Node*> child = Subschema(*items, at, "items");
        if (!child) return base::Fail(child.error());
        node.Items = *child;
      }
    }
    if (draft == Draft::kDraft2020_12) {
      if (const json* prefix = find("prefixItems")) {
        if (base::Result<void> compiled = SchemaList(*prefix, at, "prefixItems", node.PrefixItems);
            !compiled) {
          return compiled;
        }
      }
    }
    if (!(count = Count(schema, at, "minItems"))) return base::Fail(count.error());
    node.MinItems = *count;
    if (!(count = Count(schema, at, "maxItems"))) return base::Fail(count.error());
    node.MaxItems = *count;
    if (const json* unique = find("uniqueItems")) {
      if (!unique->is_boolean()) {
        return base::Fail(KeywordError(at, "uniqueItems", "must be a boolean"));
      }
      node.UniqueItems = unique->get<bool>();
    }
    if (AtLeast(draft, Draft::kDraft6)) {
      if (const json* contains = find("contains")) {
        Result<Node*> child = Subschema(*contains, at, "contains");
        if (!child) return base::Fail(child.error());
        node.Contains = *child;
      }
    }
    if (AtLeast(draft, Draft::kDraft2019_09)) {
      if (!(count = Count(schema, at, "minContains"))) return base::Fail(count.error());
      node.MinContains = *count;
      if (!(count = Count(schema, at, "maxContains"))) return base::Fail(count.error());
      node.MaxContains = *count;
      if (const json* unevaluated = find("unevaluatedItems")) {
        Result<Node*> child = Subschema(*unevaluated, at, "unevaluatedItems");
        if (!child) return base::Fail(child.error());
        node.UnevaluatedItems = *child;
      }
      if (const json* unevaluated = find("unevaluatedProperties")) {
        Result<Node*> child = Subschema(*unevaluated, at, "unevaluatedProperties");
        if (!child) return base::Fail(child.error());
        node.UnevaluatedProperties = *child;
      }
    }

    if (const json* properties = find("properties")) {
      if (base::Result<void> compiled = SchemaMap(*properties, at, "properties", node.Properties);
          !compiled) {
        return compiled;
      }
      std::sort(node.Properties.begin(), node.Properties.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      if (draft == Draft::kDraft3) {
        for (const auto& [name, member] : properties->items()) {
          auto required = member.is_object() ? member.find("required") : member.end();
          if (member.is_object() && required != member.end() && required->is_boolean() &&
              required->get<bool>()) {
            node.Required.push_back(name);
          }
        }
      }
    }
    if (const json* patterns = find("patternProperties")) {
      if (!patterns->is_object()) {
        return base::Fail(KeywordError(at, "patternProperties", "must be an object of schemas"));
      }
      for (const auto& [source, member] : patterns->items()) {
        std::string keyword = Child("patternProperties", source);
        Result<Pattern> compiled = CompilePattern(json(source), at, keyword);
        if (!compiled) return base::Fail(compiled.error());
        Result<Node*> child = Subschema(member, at, keyword);
        if (!child) return base::Fail(child.error());
        node.PatternProperties.emplace_back(std::move(*compiled), *child);
      }
    }
    if (const json* additional = find("additionalProperties")) {
      Result<Node*> child = Subschema(*additional, at, "additionalProperties");
      if (!child) return base::Fail(child.error());
      node.AdditionalProperties = *child;
    }
    if (AtLeast(draft, Draft::kDraft4)) {
      if (!(count = Count(schema, at, "minProperties"))) return base::Fail(count.error());
      node.MinProperties = *count;
      if (!(count = Count(schema, at, "maxProperties"))) return base::Fail(count.error());
      node.MaxProperties = *count;
      if (const json* required = find("required")) {
        if (base::Result<void> listed = StringList(*required, at, "required", node.Required);
            !listed) {
          return listed;
        }
      }
    }
    if (!AtLeast(draft, Draft::kDraft2019_09)) {
      if (const json* dependencies = find("dependencies")) {
        if (!dependencies->is_object()) {
          return base::Fail(KeywordError(at, "dependencies", "must be an object"));
        }
        for (const auto& [name, member] : dependencies->items()) {
          std::string keyword = Child("dependencies", name);
          if (member.is_array()) {
            std::vector<std::string> names;
            if (base::Result<void> listed = StringList(member, at, keyword, names); !listed) {
              return listed;
            }
            node.DependentRequired.emplace_back(name, std::move(names));
          } else if (member.is_string() && draft == Draft::kDraft3) {
            node.DependentRequired.emplace_back(
                name, std::vector<std::string>{member.get<std::string>()});
          } else {
            Result<Node*> child = Subschema(member, at, keyword);
            if (!child) return base::Fail(child.error());
            node.DependentSchemas.emplace_back(name, *child);
          }
        }
      }
    } else {
      if (const json* dependent = find("dependentRequired")) {
        if (!dependent->is_object()) {
          return base::Fail(
              KeywordError(at, "dependentRequired", "must be an object of string arrays"));
        }
        for (const auto& [name, member] : dependent->items()) {
          std::vector<std::string> names;
          if (base::Result<void> listed =
                  StringList(member, at, Child("dependentRequired", name), names);
              !listed) {
            return listed;
          }
          node.DependentRequired.emplace_back(name, std::move(names));
        }
      }
      if (const json* dependent = find("dependentSchemas")) {
        if (base::Result<void> compiled =
                SchemaMap(*dependent, at, "dependentSchemas", node.DependentSchemas);
            !compiled) {
          return compiled;
        }
      }
    }
    if (AtLeast(draft, Draft::kDraft6)) {
      if (const json* names = find("propertyNames")) {
        Result<Node*> child = Subschema(*names, at, "propertyNames");
        if (!child) return base::Fail(child.error());
        node.PropertyNames = *child;
      }
    }

    if (AtLeast(draft, Draft::kDraft4)) {
      if (const json* all = find("allOf")) {
        if (base::Result<void> compiled = SchemaList(*all, at, "allOf", node.AllOf); !compiled) {
          return compiled;
        }
      }
      if (const json* any = find("anyOf")) {
        if (base::Result<void> compiled = SchemaList(*any, at, "anyOf", node.AnyOf); !compiled) {
          return compiled;
        }
      }
      if (const json* one = find("oneOf")) {
        if (base::Result<void> compiled = SchemaList(*one, at, "oneOf", node.OneOf); !compiled) {
          return compiled;
        }
      }
      if (const json* negated = find("not")) {
        Result<Node*> child = Subschema(*negated, at, "not");
        if (!child) return base::Fail(child.error());
        node.NotSchema = *child;
      }
    }
    if (AtLeast(draft, Draft::kDraft7)) {
      if (const json* condition = find("if")) {
        Result<Node*> child = Subschema(*condition, at, "if");
        if (!child) return base::Fail(child.error());
        node.IfSchema = *child;
        if (const json* then = find("then")) {
          Result<Node*> then_child = Subschema(*then, at, "then");
          if (!then_child) return base::Fail(then_child.error());
          node.ThenSchema = *then_child;
        }
        if (const json* otherwise = find("else")) {
          Result<Node*> else_child = Subschema(*otherwise, at, "else");
          if (!else_child) return base::Fail(else_child.error());
          node.ElseSchema = *else_child;
        }
      }
    }
    node.NeedsAnnotations =
        node.UnevaluatedItems != nullptr || node.UnevaluatedProperties != nullptr;
    return {};
  }

  base::Result<void> BindReferences() {
    while (!pending_refs_.empty()) {
      PendingRef pending = pending_refs_.back();
      pending_refs_.pop_back();
      Result<Node*> target = Compile(pending.Target);
      if (!target) return base::Fail(target.error());
      *pending.Slot = *target;
    }
    return {};
  }

  struct PendingRef {
    const Node** Slot;
    const json* Target;
  };

  CompiledSchema& compiled_;
  std::vector<PendingRef> pending_refs_;
  std::unordered_map<const json*, Location> locations_;
  std::map<std::string, const json*, std::less<>> resources_by_uri_;
  std::map<std::string, const json*, std::less<>> anchors_;
  std::map<Resource*, const json*> resource_roots_;
  std::vector<PendingDynamicAnchor> dynamic_anchors_;
  std::unordered_map<const json*, Node*> nodes_;
};

}  // namespace

base::Result<void> CompileDocument(CompiledSchema& compiled) {
  Compiler compiler(compiled);
  return compiler.Run();
}

const Node* Node::FindProperty(std::string_view name) const {
  auto it =
      std::lower_bound(Properties.begin(), Properties.end(), name,
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (it == Properties.end() || it->first != name) return nullptr;
  return it->second;
}

}  // namespace quillmar::jsonschema::detail
