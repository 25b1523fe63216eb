// The evaluator walks the compiled nodes beside the instance. Annotations
// (which properties and items a subschema evaluated) are collected only where
// an enclosing unevaluatedProperties or unevaluatedItems needs them; errors
// are recorded only outside anyOf, oneOf, not and if, whose branches may fail
// without the whole failing.
#include "jsonschema/evaluator.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "jsonschema/exact_number.h"
#include "jsonschema/json_pointer.h"

namespace quillmar::jsonschema::detail {
namespace {

using nlohmann::json;

// What a subschema evaluated at one instance location.
struct Annotations {
  bool AllProperties = false;
  std::unordered_set<std::string_view> Properties;
  bool AllItems = false;
  std::vector<bool> Items;  // by index, sized lazily

  void MarkItem(size_t index, size_t size) {
    if (Items.size() < size) Items.resize(size, false);
    Items[index] = true;
  }
  void Merge(const Annotations& other) {
    AllProperties = AllProperties || other.AllProperties;
    Properties.insert(other.Properties.begin(), other.Properties.end());
    AllItems = AllItems || other.AllItems;
    if (Items.size() < other.Items.size()) Items.resize(other.Items.size(), false);
    for (size_t i = 0; i < other.Items.size(); ++i) {
      if (other.Items[i]) Items[i] = true;
    }
  }
};

std::string_view TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "number";
    default:
      return "unknown";
  }
}

bool MatchesType(const json& value, std::uint8_t types, Draft draft, const NumberTexts& texts) {
  switch (value.type()) {
    case json::value_t::null:
      return (types & kTypeNull) != 0;
    case json::value_t::boolean:
      return (types & kTypeBoolean) != 0;
    case json::value_t::object:
      return (types & kTypeObject) != 0;
    case json::value_t::array:
      return (types & kTypeArray) != 0;
    case json::value_t::string:
      return (types & kTypeString) != 0;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return (types & (kTypeNumber | kTypeInteger)) != 0;
    case json::value_t::number_float:
      if ((types & kTypeNumber) != 0) return true;
      if ((types & kTypeInteger) == 0 || !IsWholeNumber(value, texts)) return false;
      // Drafts 3 and 4 count 1.0 as a number only; an integer too large for
      // 64 bits is read as a float and still counts.
      return static_cast<int>(draft) >= static_cast<int>(Draft::kDraft6) ||
             std::fabs(value.get<double>()) >= 9.2e18;
    default:
      return false;
  }
}

// JSON equality in which 1 and 1.0 are equal, also inside containers.
bool JsonEqual(const json& a, const json& b, const NumberTexts& texts) {
  if (a.is_number() && b.is_number()) return CompareNumbers(a, b, texts) == 0;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!JsonEqual(a[i], b[i], texts)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !JsonEqual(value, *other, texts)) return false;
    }
    return true;
  }
  return a == b;
}

std::uint64_t CodePoints(const std::string& text) {
  std::uint64_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

class Evaluator {
 public:
  Evaluator(const CompiledSchema& schema, const NumberTexts& texts,
            std::vector<ValidationError>* errors, size_t max_errors)
      : schema_(schema), texts_(texts), errors_(errors), max_errors_(max_errors) {}

  bool Run(const json& instance) { return Eval(*schema_.Root, instance, nullptr); }

 private:
  // Scope guards for the instance path and the quiet (no errors) state.
  class PathSegment {
   public:
    PathSegment(std::string& path, std::string_view token) : path_(path), size_(path.size()) {
      AppendPointerToken(path, token);
    }
    PathSegment(std::string& path, size_t index) : path_(path), size_(path.size()) {
      path += '/';
      path += std::to_string(index);
    }
    ~PathSegment() { path_.resize(size_); }
    PathSegment(const PathSegment&) = delete;
    PathSegment& operator=(const PathSegment&) = delete;

   private:
    std::string& path_;
    size_t size_;
  };

  struct Quiet {
    explicit Quiet(int& depth) : Depth(depth) { ++Depth; }
    ~Quiet() { --Depth; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    int& Depth;
  };

  // Whether failures should stop evaluation at once: when nobody records
  // errors and nobody needs annotations of the rest.
  bool Recording() const {
    return errors_ != nullptr && quiet_ == 0 && (max_errors_ == 0 || errors_->size() < max_errors_);
  }

  void Fail(const Node& node, std::string_view keyword, std::string message) {
    if (!Recording()) return;
    std::string location = node.Location;
    if (!keyword.empty()) {
      location += '/';
      location += keyword;
    }
    errors_->push_back(
        {instance_path_.empty() ? "" : instance_path_, std::move(location), std::move(message)});
  }

  bool Eval(const Node& node, const json& instance, Annotations* annotations) {
    if (node.Boolean) {
      if (!*node.Boolean) Fail(node, "", "no value is allowed here");
      return *node.Boolean;
    }
    if (depth_ >= schema_.Options.MaxDepth) {
      Fail(node, "", fmt::format("evaluation deeper than {} levels", schema_.Options.MaxDepth));
      return false;
    }
    ++depth_;
    bool entered_resource = scope_.empty() || scope_.back() != node.Resource;
    if (entered_resource) scope_.push_back(node.Resource);
    bool valid = EvalKeywords(node, instance, annotations);
    if (entered_resource) scope_.pop_back();
    --depth_;
    return valid;
  }

  // Evaluates a subschema in place; its annotations join ours when it passes.
  bool EvalInPlace(const Node& child, const json& instance, Annotations* annotations) {
    if (annotations == nullptr) return Eval(child, instance, nullptr);
    Annotations local;
    bool valid = Eval(child, instance, &local);
    if (valid) annotations->Merge(local);
    return valid;
  }

  bool EvalKeywords(const Node& node, const json& instance, Annotations* outer) {
    // Own annotations are needed when an unevaluated* keyword here reads them
    // or when an enclosing one does.
    Annotations own;
    Annotations* annotations = outer != nullptr ? outer : (node.NeedsAnnotations ? &own : nullptr);
    bool valid = true;
    // Without recording, the first failure decides; with annotations needed
    // we still stop early because failed subschemas drop their annotations.
    auto stop = [&]() { return !valid && !Recording(); };

    if (node.Ref != nullptr) {
      valid = EvalInPlace(*node.Ref, instance, annotations) && valid;
      if (node.RefOnly || stop()) return valid;
    }
    if (node.DynamicRefPresent) {
      const Node* target = node.DynamicRef;
      if (!node.DynamicAnchor.empty()) {
        for (const Resource* resource : scope_) {
          auto it = resource->DynamicAnchors.find(node.DynamicAnchor);
          if (it != resource->DynamicAnchors.end()) {
            target = it->second;
            break;
          }
        }
      }
      valid = EvalInPlace(*target, instance, annotations) && valid;
      if (stop()) return valid;
    }
    if (node.RecursiveRef != nullptr) {
      const Node* target = node.RecursiveRef;
      if (target->Resource->RecursiveAnchor) {
        for (const Resource* resource : scope_) {
          if (resource->RecursiveAnchor && resource->Root != nullptr) {
            target = resource->Root;
            break;
          }
        }
      }
      valid = EvalInPlace(*target, instance, annotations) && valid;
      if (stop()) return valid;
    }

    if (node.HasType) {
      bool matched = MatchesType(instance, node.Types, node.Draft, texts_);
      for (size_t i = 0; !matched && i < node.TypeSchemas.size(); ++i) {
        Quiet quiet(quiet_);
        matched = Eval(*node.TypeSchemas[i], instance, nullptr);
      }
      if (!matched) {
        Fail(node, "type",
             fmt::format("got {}, want {}", TypeName(instance), TypeList(node.Types)));
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.DisallowTypes != 0 || !node.DisallowSchemas.empty()) {
      bool matched = MatchesType(instance, node.DisallowTypes, node.Draft, texts_);
      for (size_t i = 0; !matched && i < node.DisallowSchemas.size(); ++i) {
        Quiet quiet(quiet_);
        matched = Eval(*node.DisallowSchemas[i], instance, nullptr);
      }
      if (matched) {
        Fail(node, "disallow", fmt::format("{} is not allowed", TypeName(instance)));
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.EnumValues != nullptr) {
      bool found = false;
      for (const json& candidate : *node.EnumValues) {
        if (JsonEqual(candidate, instance, texts_)) {
          found = true;
          break;
        }
      }
      if (!found) {
        Fail(node, "enum", "value is not one of the allowed values");
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.ConstValue != nullptr && !JsonEqual(*node.ConstValue, instance, texts_)) {
      Fail(node, "const", "value is not the constant");
      valid = false;
      if (stop()) return valid;
    }

    switch (instance.type()) {
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        valid = EvalNumber(node, instance) && valid;
        break;
      case json::value_t::string:
        valid = EvalString(node, instance) && valid;
        break;
      case json::value_t::array:
        valid = EvalArray(node, instance, annotations) && valid;
        break;
      case json::value_t::object:
        valid = EvalObject(node, instance, annotations) && valid;
        break;
      default:
        break;
    }
    if (stop()) return valid;

    for (size_t i = 0; i < node.AllOf.size(); ++i) {
      valid = EvalInPlace(*node.AllOf[i], instance, annotations) && valid;
      if (stop()) return valid;
    }
    if (!node.AnyOf.empty()) {
      bool any = false;
      {
        Quiet quiet(quiet_);
        for (const Node* branch : node.AnyOf) {
          if (EvalInPlace(*branch, instance, annotations)) {
            any = true;
            // Every passing branch contributes annotations.
            if (annotations == nullptr) break;
          }
        }
      }
      if (!any) {
        Fail(node, "anyOf", "value matches none of the schemas");
        valid = false;
        if (stop()) return valid;
      }
    }
    if (!node.OneOf.empty()) {
      size_t matches = 0;
      Annotations matched;
      {
        Quiet quiet(quiet_);
        for (const Node* branch : node.OneOf) {
          if (EvalInPlace(*branch, instance, annotations != nullptr ? &matched : nullptr)) {
            if (++matches > 1) break;
          }
        }
      }
      if (matches != 1) {
        Fail(node, "oneOf",
             matches == 0 ? "value matches none of the schemas"
                          : "value matches more than one schema");
        valid = false;
        if (stop()) return valid;
      } else if (annotations != nullptr) {
        annotations->Merge(matched);
      }
    }
    if (node.NotSchema != nullptr) {
      bool matched;
      {
        Quiet quiet(quiet_);
        matched = Eval(*node.NotSchema, instance, nullptr);
      }
      if (matched) {
        Fail(node, "not", "value matches a schema it must not match");
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.IfSchema != nullptr) {
      bool condition;
      Annotations condition_annotations;
      {
        Quiet quiet(quiet_);
        condition = Eval(*node.IfSchema, instance,
                         annotations != nullptr ? &condition_annotations : nullptr);
      }
      if (condition && annotations != nullptr) annotations->Merge(condition_annotations);
      const Node* branch = condition ? node.ThenSchema : node.ElseSchema;
      if (branch != nullptr && !EvalInPlace(*branch, instance, annotations)) {
        valid = false;
        if (stop()) return valid;
      }
    }

    // Last, because they read what every other keyword here evaluated.
    if (node.UnevaluatedItems != nullptr && instance.is_array()) {
      valid = EvalUnevaluatedItems(node, instance, *annotations) && valid;
      if (stop()) return valid;
    }
    if (node.UnevaluatedProperties != nullptr && instance.is_object()) {
      valid = EvalUnevaluatedProperties(node, instance, *annotations) && valid;
    }
    return valid;
  }

  static std::string TypeList(std::uint8_t types) {
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {kTypeNull, "null"},      {kTypeBoolean, "boolean"}, {kTypeObject, "object"},
        {kTypeArray, "array"},    {kTypeNumber, "number"},   {kTypeString, "string"},
        {kTypeInteger, "integer"}};
    std::string out;
    for (const auto& [bit, name] : kNames) {
      if ((types & bit) == 0) continue;
      if (!out.empty()) out += " or ";
      out += name;
    }
    return out.empty() ? "another schema" : out;
  }

  bool EvalNumber(const Node& node, const json& instance) {
    bool valid = true;
    for (const Bound& bound : node.Lower) {
      int order = CompareNumbers(instance, *bound.Value, texts_);
      if (order < 0 || (bound.Exclusive && order == 0)) {
        Fail(node, bound.Keyword,
             fmt::format("{} is {} {}", instance.dump(), bound.Exclusive ? "not above" : "below",
                         bound.Value->dump()));
        valid = false;
        if (!Recording()) return false;
      }
    }
    for (const Bound& bound : node.Upper) {
      int order = CompareNumbers(instance, *bound.Value, texts_);
      if (order > 0 || (bound.Exclusive && order == 0)) {
        Fail(node, bound.Keyword,
             fmt::format("{} is {} {}", instance.dump(), bound.Exclusive ? "not below" : "above",
                         bound.Value->dump()));
        valid = false;
        if (!Recording()) return false;
      }
    }
    if (node.MultipleOf != nullptr && !IsMultipleOf(instance, *node.MultipleOf, texts_)) {
      Fail(node, node.MultipleOfKeyword,
           fmt::format("{} is not a multiple of {}", instance.dump(), node.MultipleOf->dump()));
      valid = false;
    }
    return valid;
  }

  bool EvalString(const Node& node, const json& instance) {
    const std::string& text = instance.get_ref<const std::string&>();
    bool valid = true;
    if (node.MinLength || node.MaxLength) {
      std::uint64_t length = CodePoints(text);
      if (node.MinLength && length < *node.MinLength) {
        Fail(node, "minLength", fmt::format("length {} is below {}", length, *node.MinLength));
        valid = false;
        if (!Recording()) return false;
      }
      if (node.MaxLength && length > *node.MaxLength) {
        Fail(node, "maxLength", fmt::format("length {} is above {}", length, *node.MaxLength));
        valid = false;
        if (!Recording()) return false;
      }
    }
    if (node.Pattern && !RE2::PartialMatch(text, *node.Pattern->Regex)) {
      Fail(node, "pattern",
           fmt::format("does not match pattern {}", json(node.Pattern->Source).dump()));
      valid = false;
    }
    return valid;
  }

  bool EvalArray(const Node& node, const json& instance, Annotations* annotations) {
    bool valid = true;
    size_t size = instance.size();
    if (node.MinItems && size < *node.MinItems) {
      Fail(node, "minItems", fmt::format("{} items, want at least {}", size, *node.MinItems));
      valid = false;
      if (!Recording()) return false;
    }
    if (node.MaxItems && size > *node.MaxItems) {
      Fail(node, "maxItems", fmt::format("{} items, want at most {}", size, *node.MaxItems));
      valid = false;
      if (!Recording()) return false;
    }
    if (node.UniqueItems) {
      for (size_t i = 1; i < size && valid; ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (JsonEqual(instance[i], instance[j], texts_)) {
            Fail(node, "uniqueItems", fmt::format("items {} and {} are equal", j, i));
            valid = false;
            break;
          }
        }
      }
      if (!valid && !Recording()) return false;
    }
    size_t prefix = std::min(size, node.PrefixItems.size());
    for (size_t i = 0; i < prefix; ++i) {
      PathSegment segment(instance_path_, i);
      if (!Eval(*node.PrefixItems[i], instance[i], nullptr)) {
        valid = false;
        if (!Recording()) return false;
      }
      if (annotations != nullptr) annotations->MarkItem(i, size);
    }
    const Node* rest = nullptr;
    if (node.LegacyTuple) {
      rest = node.AdditionalItems;
    } else {
      rest = node.Items;
    }
    if (rest != nullptr) {
      for (size_t i = prefix; i < size; ++i) {
        PathSegment segment(instance_path_, i);
        if (!Eval(*rest, instance[i], nullptr)) {
          valid = false;
          if (!Recording()) return false;
        }
      }
      if (annotations != nullptr) annotations->AllItems = true;
    }
    if (node.Contains != nullptr) {
      size_t matches = 0;
      {
        Quiet quiet(quiet_);
        for (size_t i = 0; i < size; ++i) {
          if (Eval(*node.Contains, instance[i], nullptr)) {
            ++matches;
            if (annotations != nullptr) annotations->MarkItem(i, size);
          }
        }
      }
      std::uint64_t minimum = node.MinContains.value_or(1);
      if (matches < minimum) {
        Fail(
            node, node.MinContains ? "minContains" : "contains",
            fmt::format("{} items match the contained schema, want at least {}", matches, minimum));
        valid = false;
        if (!Recording()) return false;
      }
      if (node.MaxContains && matches > *node.MaxContains) {
        Fail(node, "maxContains",
             fmt::format("{} items match the contained schema, want at most {}", matches,
                         *node.MaxContains));
        valid = false;
      }
    }
    return valid;
  }

  bool EvalObject(const Node& node, const json& instance, Annotations* annotations) {
    bool valid = true;
    size_t size = instance.size();
    if (node.MinProperties && size < *node.MinProperties) {
      Fail(node, "minProperties",
           fmt::format("{} properties, want at least {}", size, *node.MinProperties));
      valid = false;
      if (!Recording()) return false;
    }
    if (node.MaxProperties && size > *node.MaxProperties) {
      Fail(node, "maxProperties",
           fmt::format("{} properties, want at most {}", size, *node.MaxProperties));
      valid = false;
      if (!Recording()) return false;
    }
    for (const std::string& name : node.Required) {
      if (!instance.contains(name)) {
        Fail(node, "required", fmt::format("missing property {}", json(name).dump()));
        valid = false;
        if (!Recording()) return false;
      }
    }
    for (const auto& [name, names] : node.DependentRequired) {
      if (!instance.contains(name)) continue;
      for (const std::string& needed : names) {
        if (!instance.contains(needed)) {
          Fail(
              node, node.Draft >= Draft::kDraft2019_09 ? "dependentRequired" : "dependencies",
              fmt::format("property {} needs property {}", json(name).dump(), json(needed).dump()));
          valid = false;
          if (!Recording()) return false;
        }
      }
    }
    for (const auto& [name, dependent] : node.DependentSchemas) {
      if (!instance.contains(name)) continue;
      valid = EvalInPlace(*dependent, instance, annotations) && valid;
      if (!valid && !Recording()) return false;
    }
    for (const auto& [key, value] : instance.items()) {
      bool evaluated = false;
      PathSegment segment(instance_path_, key);
      if (const Node* property = node.FindProperty(key)) {
        evaluated = true;
        if (!Eval(*property, value, nullptr)) {
          valid = false;
          if (!Recording()) return false;
        }
      }
      for (const auto& [pattern, schema] : node.PatternProperties) {
        if (!RE2::PartialMatch(key, *pattern.Regex)) continue;
        evaluated = true;
        if (!Eval(*schema, value, nullptr)) {
          valid = false;
          if (!Recording()) return false;
        }
      }
      if (!evaluated && node.AdditionalProperties != nullptr) {
        evaluated = true;
        if (!Eval(*node.AdditionalProperties, value, nullptr)) {
          valid = false;
          if (!Recording()) return false;
        }
      }
      if (node.PropertyNames != nullptr) {
        json name(key);
        if (!Eval(*node.PropertyNames, name, nullptr)) {
          valid = false;
          if (!Recording()) return false;
        }
      }
      if (evaluated && annotations != nullptr) annotations->Properties.insert(key);
    }
    return valid;
  }

  bool EvalUnevaluatedItems(const Node& node, const json& instance, Annotations& annotations) {
    if (annotations.AllItems) return true;
    bool valid = true;
    for (size_t i = 0; i < instance.size(); ++i) {
      if (i < annotations.Items.size() && annotations.Items[i]) continue;
      PathSegment segment(instance_path_, i);
      if (!Eval(*node.UnevaluatedItems, instance[i], nullptr)) {
        valid = false;
        if (!Recording()) return false;
      }
    }
    annotations.AllItems = true;
    return valid;
  }

  bool EvalUnevaluatedProperties(const Node& node, const json& instance, Annotations& annotations) {
    if (annotations.AllProperties) return true;
    bool valid = true;
    for (const auto& [key, value] : instance.items()) {
      if (annotations.Properties.contains(key)) continue;
      PathSegment segment(instance_path_, key);
      if (!Eval(*node.UnevaluatedProperties, value, nullptr)) {
        valid = false;
        if (!Recording()) return false;
      }
    }
    annotations.AllProperties = true;
    return valid;
  }

  const CompiledSchema& schema_;
  const NumberTexts& texts_;
  std::vector<ValidationError>* errors_;
  size_t max_errors_;
  int quiet_ = 0;
  int depth_ = 0;
  std::string instance_path_;
  // Resources entered, outermost first: the dynamic scope.
  std::vector<const Resource*> scope_;
};

}  // namespace

bool Evaluate(const CompiledSchema& schema, const json& instance,
              const std::vector<base::JsonNumberText>& numbers,
              std::vector<ValidationError>* errors, size_t max_errors) {
  NumberTexts texts = BindNumberTexts(instance, numbers);
  texts.Also = &schema.Texts;
  Evaluator evaluator(schema, texts, errors, max_errors);
  return evaluator.Run(instance);
}

}  // namespace quillmar::jsonschema::detail
