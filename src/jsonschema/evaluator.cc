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

namespace quillmar::jsonschema::detail {
namespace {

using nlohmann::json;

// What a subschema evaluated at one instance location.
struct Annotations {
  bool all_properties = false;
  std::unordered_set<std::string_view> properties;
  bool all_items = false;
  std::vector<bool> items;  // by index, sized lazily

  void MarkItem(size_t index, size_t size) {
    if (items.size() < size) items.resize(size, false);
    items[index] = true;
  }
  void Merge(const Annotations& other) {
    all_properties = all_properties || other.all_properties;
    properties.insert(other.properties.begin(), other.properties.end());
    all_items = all_items || other.all_items;
    if (items.size() < other.items.size()) items.resize(other.items.size(), false);
    for (size_t i = 0; i < other.items.size(); ++i) {
      if (other.items[i]) items[i] = true;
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

bool IsIntegerValue(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

bool MatchesType(const json& value, std::uint8_t types, Draft draft) {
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
      if ((types & kTypeInteger) == 0 || !IsIntegerValue(value)) return false;
      // Drafts 3 and 4 count 1.0 as a number only; an integer too large for
      // 64 bits is read as a float and still counts.
      return static_cast<int>(draft) >= static_cast<int>(Draft::kDraft6) ||
             std::fabs(value.get<double>()) >= 9.2e18;
    default:
      return false;
  }
}

// Three-way comparison of two JSON numbers, exact for integers.
int CompareNumbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned()) {
        auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
        return x < y ? -1 : x > y ? 1 : 0;
      }
      // One is unsigned (and above INT64_MAX or non-negative), the other signed.
      if (a.is_number_unsigned()) {
        std::int64_t y = b.get<std::int64_t>();
        if (y < 0) return 1;
        auto x = a.get<std::uint64_t>();
        auto yu = static_cast<std::uint64_t>(y);
        return x < yu ? -1 : x > yu ? 1 : 0;
      }
      std::int64_t x = a.get<std::int64_t>();
      if (x < 0) return -1;
      auto xu = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
      return xu < y ? -1 : xu > y ? 1 : 0;
    }
    auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y ? 1 : 0;
}

bool IsMultipleOf(const json& value, const json& divisor) {
  if (value.is_number_integer() && divisor.is_number_integer() && !value.is_number_unsigned() &&
      !divisor.is_number_unsigned()) {
    std::int64_t d = divisor.get<std::int64_t>();
    return value.get<std::int64_t>() % d == 0;
  }
  double x = value.get<double>(), d = divisor.get<double>();
  if (!std::isfinite(x)) return false;
  double quotient = x / d;
  if (!std::isfinite(quotient)) return false;
  // Decimal divisors such as 0.01 have no exact binary form: accept a
  // quotient within rounding distance of a whole number.
  double nearest = std::round(quotient);
  return std::fabs(quotient - nearest) <= 1e-9 * std::max(1.0, std::fabs(quotient));
}

// JSON equality in which 1 and 1.0 are equal, also inside containers.
bool JsonEqual(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) return CompareNumbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!JsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !JsonEqual(value, *other)) return false;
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

void AppendToken(std::string& path, std::string_view token) {
  path += '/';
  for (char c : token) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path += c;
    }
  }
}

class Evaluator {
 public:
  Evaluator(const CompiledSchema& schema, std::vector<ValidationError>* errors, size_t max_errors)
      : schema_(schema), errors_(errors), max_errors_(max_errors) {}

  bool Run(const json& instance) { return Eval(*schema_.root, instance, nullptr); }

 private:
  // Scope guards for the instance path and the quiet (no errors) state.
  class PathSegment {
   public:
    PathSegment(std::string& path, std::string_view token) : path_(path), size_(path.size()) {
      AppendToken(path, token);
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
    explicit Quiet(int& depth) : depth_(depth) { ++depth_; }
    ~Quiet() { --depth_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    int& depth_;
  };

  // Whether failures should stop evaluation at once: when nobody records
  // errors and nobody needs annotations of the rest.
  bool recording() const {
    return errors_ != nullptr && quiet_ == 0 && (max_errors_ == 0 || errors_->size() < max_errors_);
  }

  void Fail(const Node& node, std::string_view keyword, std::string message) {
    if (!recording()) return;
    std::string location = node.location;
    if (!keyword.empty()) {
      location += '/';
      location += keyword;
    }
    errors_->push_back(
        {instance_path_.empty() ? "" : instance_path_, std::move(location), std::move(message)});
  }

  bool Eval(const Node& node, const json& instance, Annotations* annotations) {
    if (node.boolean) {
      if (!*node.boolean) Fail(node, "", "no value is allowed here");
      return *node.boolean;
    }
    if (depth_ >= schema_.options.max_depth) {
      Fail(node, "", fmt::format("evaluation deeper than {} levels", schema_.options.max_depth));
      return false;
    }
    ++depth_;
    bool entered_resource = scope_.empty() || scope_.back() != node.resource;
    if (entered_resource) scope_.push_back(node.resource);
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
    Annotations* annotations = outer != nullptr ? outer : (node.needs_annotations ? &own : nullptr);
    bool valid = true;
    // Without recording, the first failure decides; with annotations needed
    // we still stop early because failed subschemas drop their annotations.
    auto stop = [&]() { return !valid && !recording(); };

    if (node.ref != nullptr) {
      valid = EvalInPlace(*node.ref, instance, annotations) && valid;
      if (node.ref_only || stop()) return valid;
    }
    if (node.dynamic_ref_present) {
      const Node* target = node.dynamic_ref;
      if (!node.dynamic_anchor.empty()) {
        for (const Resource* resource : scope_) {
          auto it = resource->dynamic_anchors.find(node.dynamic_anchor);
          if (it != resource->dynamic_anchors.end()) {
            target = it->second;
            break;
          }
        }
      }
      valid = EvalInPlace(*target, instance, annotations) && valid;
      if (stop()) return valid;
    }
    if (node.recursive_ref != nullptr) {
      const Node* target = node.recursive_ref;
      if (target->resource->recursive_anchor) {
        for (const Resource* resource : scope_) {
          if (resource->recursive_anchor && resource->root != nullptr) {
            target = resource->root;
            break;
          }
        }
      }
      valid = EvalInPlace(*target, instance, annotations) && valid;
      if (stop()) return valid;
    }

    if (node.has_type) {
      bool matched = MatchesType(instance, node.types, node.draft);
      for (size_t i = 0; !matched && i < node.type_schemas.size(); ++i) {
        Quiet quiet(quiet_);
        matched = Eval(*node.type_schemas[i], instance, nullptr);
      }
      if (!matched) {
        Fail(node, "type",
             fmt::format("got {}, want {}", TypeName(instance), TypeList(node.types)));
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.disallow_types != 0 || !node.disallow_schemas.empty()) {
      bool matched = MatchesType(instance, node.disallow_types, node.draft);
      for (size_t i = 0; !matched && i < node.disallow_schemas.size(); ++i) {
        Quiet quiet(quiet_);
        matched = Eval(*node.disallow_schemas[i], instance, nullptr);
      }
      if (matched) {
        Fail(node, "disallow", fmt::format("{} is not allowed", TypeName(instance)));
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.enum_values != nullptr) {
      bool found = false;
      for (const json& candidate : *node.enum_values) {
        if (JsonEqual(candidate, instance)) {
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
    if (node.const_value != nullptr && !JsonEqual(*node.const_value, instance)) {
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

    for (size_t i = 0; i < node.all_of.size(); ++i) {
      valid = EvalInPlace(*node.all_of[i], instance, annotations) && valid;
      if (stop()) return valid;
    }
    if (!node.any_of.empty()) {
      bool any = false;
      {
        Quiet quiet(quiet_);
        for (const Node* branch : node.any_of) {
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
    if (!node.one_of.empty()) {
      size_t matches = 0;
      Annotations matched;
      {
        Quiet quiet(quiet_);
        for (const Node* branch : node.one_of) {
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
    if (node.not_schema != nullptr) {
      bool matched;
      {
        Quiet quiet(quiet_);
        matched = Eval(*node.not_schema, instance, nullptr);
      }
      if (matched) {
        Fail(node, "not", "value matches a schema it must not match");
        valid = false;
        if (stop()) return valid;
      }
    }
    if (node.if_schema != nullptr) {
      bool condition;
      Annotations condition_annotations;
      {
        Quiet quiet(quiet_);
        condition = Eval(*node.if_schema, instance,
                         annotations != nullptr ? &condition_annotations : nullptr);
      }
      if (condition && annotations != nullptr) annotations->Merge(condition_annotations);
      const Node* branch = condition ? node.then_schema : node.else_schema;
      if (branch != nullptr && !EvalInPlace(*branch, instance, annotations)) {
        valid = false;
        if (stop()) return valid;
      }
    }

    // Last, because they read what every other keyword here evaluated.
    if (node.unevaluated_items != nullptr && instance.is_array()) {
      valid = EvalUnevaluatedItems(node, instance, *annotations) && valid;
      if (stop()) return valid;
    }
    if (node.unevaluated_properties != nullptr && instance.is_object()) {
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
    for (const Bound& bound : node.lower) {
      int order = CompareNumbers(instance, *bound.value);
      if (order < 0 || (bound.exclusive && order == 0)) {
        Fail(node, bound.keyword,
             fmt::format("{} is {} {}", instance.dump(), bound.exclusive ? "not above" : "below",
                         bound.value->dump()));
        valid = false;
        if (!recording()) return false;
      }
    }
    for (const Bound& bound : node.upper) {
      int order = CompareNumbers(instance, *bound.value);
      if (order > 0 || (bound.exclusive && order == 0)) {
        Fail(node, bound.keyword,
             fmt::format("{} is {} {}", instance.dump(), bound.exclusive ? "not below" : "above",
                         bound.value->dump()));
        valid = false;
        if (!recording()) return false;
      }
    }
    if (node.multiple_of != nullptr && !IsMultipleOf(instance, *node.multiple_of)) {
      Fail(node, node.multiple_of_keyword,
           fmt::format("{} is not a multiple of {}", instance.dump(), node.multiple_of->dump()));
      valid = false;
    }
    return valid;
  }

  bool EvalString(const Node& node, const json& instance) {
    const std::string& text = instance.get_ref<const std::string&>();
    bool valid = true;
    if (node.min_length || node.max_length) {
      std::uint64_t length = CodePoints(text);
      if (node.min_length && length < *node.min_length) {
        Fail(node, "minLength", fmt::format("length {} is below {}", length, *node.min_length));
        valid = false;
        if (!recording()) return false;
      }
      if (node.max_length && length > *node.max_length) {
        Fail(node, "maxLength", fmt::format("length {} is above {}", length, *node.max_length));
        valid = false;
        if (!recording()) return false;
      }
    }
    if (node.pattern && !RE2::PartialMatch(text, *node.pattern->regex)) {
      Fail(node, "pattern",
           fmt::format("does not match pattern {}", json(node.pattern->source).dump()));
      valid = false;
    }
    return valid;
  }

  bool EvalArray(const Node& node, const json& instance, Annotations* annotations) {
    bool valid = true;
    size_t size = instance.size();
    if (node.min_items && size < *node.min_items) {
      Fail(node, "minItems", fmt::format("{} items, want at least {}", size, *node.min_items));
      valid = false;
      if (!recording()) return false;
    }
    if (node.max_items && size > *node.max_items) {
      Fail(node, "maxItems", fmt::format("{} items, want at most {}", size, *node.max_items));
      valid = false;
      if (!recording()) return false;
    }
    if (node.unique_items) {
      for (size_t i = 1; i < size && valid; ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (JsonEqual(instance[i], instance[j])) {
            Fail(node, "uniqueItems", fmt::format("items {} and {} are equal", j, i));
            valid = false;
            break;
          }
        }
      }
      if (!valid && !recording()) return false;
    }
    size_t prefix = std::min(size, node.prefix_items.size());
    for (size_t i = 0; i < prefix; ++i) {
      PathSegment segment(instance_path_, i);
      if (!Eval(*node.prefix_items[i], instance[i], nullptr)) {
        valid = false;
        if (!recording()) return false;
      }
      if (annotations != nullptr) annotations->MarkItem(i, size);
    }
    const Node* rest = nullptr;
    if (node.legacy_tuple) {
      rest = node.additional_items;
    } else {
      rest = node.items;
    }
    if (rest != nullptr) {
      for (size_t i = prefix; i < size; ++i) {
        PathSegment segment(instance_path_, i);
        if (!Eval(*rest, instance[i], nullptr)) {
          valid = false;
          if (!recording()) return false;
        }
      }
      if (annotations != nullptr) annotations->all_items = true;
    }
    if (node.contains != nullptr) {
      size_t matches = 0;
      {
        Quiet quiet(quiet_);
        for (size_t i = 0; i < size; ++i) {
          if (Eval(*node.contains, instance[i], nullptr)) {
            ++matches;
            if (annotations != nullptr) annotations->MarkItem(i, size);
          }
        }
      }
      std::uint64_t minimum = node.min_contains.value_or(1);
      if (matches < minimum) {
        Fail(
            node, node.min_contains ? "minContains" : "contains",
            fmt::format("{} items match the contained schema, want at least {}", matches, minimum));
        valid = false;
        if (!recording()) return false;
      }
      if (node.max_contains && matches > *node.max_contains) {
        Fail(node, "maxContains",
             fmt::format("{} items match the contained schema, want at most {}", matches,
                         *node.max_contains));
        valid = false;
      }
    }
    return valid;
  }

  bool EvalObject(const Node& node, const json& instance, Annotations* annotations) {
    bool valid = true;
    size_t size = instance.size();
    if (node.min_properties && size < *node.min_properties) {
      Fail(node, "minProperties",
           fmt::format("{} properties, want at least {}", size, *node.min_properties));
      valid = false;
      if (!recording()) return false;
    }
    if (node.max_properties && size > *node.max_properties) {
      Fail(node, "maxProperties",
           fmt::format("{} properties, want at most {}", size, *node.max_properties));
      valid = false;
      if (!recording()) return false;
    }
    for (const std::string& name : node.required) {
      if (!instance.contains(name)) {
        Fail(node, "required", fmt::format("missing property {}", json(name).dump()));
        valid = false;
        if (!recording()) return false;
      }
    }
    for (const auto& [name, names] : node.dependent_required) {
      if (!instance.contains(name)) continue;
      for (const std::string& needed : names) {
        if (!instance.contains(needed)) {
          Fail(
              node, node.draft >= Draft::kDraft2019_09 ? "dependentRequired" : "dependencies",
              fmt::format("property {} needs property {}", json(name).dump(), json(needed).dump()));
          valid = false;
          if (!recording()) return false;
        }
      }
    }
    for (const auto& [name, dependent] : node.dependent_schemas) {
      if (!instance.contains(name)) continue;
      valid = EvalInPlace(*dependent, instance, annotations) && valid;
      if (!valid && !recording()) return false;
    }
    for (const auto& [key, value] : instance.items()) {
      bool evaluated = false;
      PathSegment segment(instance_path_, key);
      if (const Node* property = node.FindProperty(key)) {
        evaluated = true;
        if (!Eval(*property, value, nullptr)) {
          valid = false;
          if (!recording()) return false;
        }
      }
      for (const auto& [pattern, schema] : node.pattern_properties) {
        if (!RE2::PartialMatch(key, *pattern.regex)) continue;
        evaluated = true;
        if (!Eval(*schema, value, nullptr)) {
          valid = false;
          if (!recording()) return false;
        }
      }
      if (!evaluated && node.additional_properties != nullptr) {
        evaluated = true;
        if (!Eval(*node.additional_properties, value, nullptr)) {
          valid = false;
          if (!recording()) return false;
        }
      }
      if (node.property_names != nullptr) {
        json name(key);
        if (!Eval(*node.property_names, name, nullptr)) {
          valid = false;
          if (!recording()) return false;
        }
      }
      if (evaluated && annotations != nullptr) annotations->properties.insert(key);
    }
    return valid;
  }

  bool EvalUnevaluatedItems(const Node& node, const json& instance, Annotations& annotations) {
    if (annotations.all_items) return true;
    bool valid = true;
    for (size_t i = 0; i < instance.size(); ++i) {
      if (i < annotations.items.size() && annotations.items[i]) continue;
      PathSegment segment(instance_path_, i);
      if (!Eval(*node.unevaluated_items, instance[i], nullptr)) {
        valid = false;
        if (!recording()) return false;
      }
    }
    annotations.all_items = true;
    return valid;
  }

  bool EvalUnevaluatedProperties(const Node& node, const json& instance, Annotations& annotations) {
    if (annotations.all_properties) return true;
    bool valid = true;
    for (const auto& [key, value] : instance.items()) {
      if (annotations.properties.contains(key)) continue;
      PathSegment segment(instance_path_, key);
      if (!Eval(*node.unevaluated_properties, value, nullptr)) {
        valid = false;
        if (!recording()) return false;
      }
    }
    annotations.all_properties = true;
    return valid;
  }

  const CompiledSchema& schema_;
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
              std::vector<ValidationError>* errors, size_t max_errors) {
  Evaluator evaluator(schema, errors, max_errors);
  return evaluator.Run(instance);
}

}  // namespace quillmar::jsonschema::detail
