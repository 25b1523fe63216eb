// Numbers compared as the decimals they were written as: a double cannot
// tell 0.1 from 0.10000000000000001, nor 2^64 - 1 from 2^64, and a schema's
// bounds and constants must.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json_numbers.h"

namespace quillmar::jsonschema::detail {

// The texts of a document's numbers that a double may not hold, by the node
// that holds each; a lookup falls through to Also (the schema's, for an
// instance's).
struct NumberTexts {
  std::unordered_map<const nlohmann::json*, std::string> ByNode;
  const NumberTexts* Also = nullptr;

  const std::string* Find(const nlohmann::json& node) const;
};

// Binds the texts base::ParseJsonKeepingNumbers gave to the nodes of root
// that hold them: the last text of a place wins, and a place that holds no
// such number in root is passed over.
NumberTexts BindNumberTexts(const nlohmann::json& root,
                            const std::vector<base::JsonNumberText>& numbers);

// Three-way comparison of two JSON numbers. Integers compare as they are; a
// number with a text as that decimal; one without as the shortest decimal
// that reads back as its double.
int CompareNumbers(const nlohmann::json& a, const nlohmann::json& b, const NumberTexts& texts);
// Whether value divided by divisor (above zero) is a whole number, exactly.
bool IsMultipleOf(const nlohmann::json& value, const nlohmann::json& divisor,
                  const NumberTexts& texts);
// Whether a number is a whole one (1.0 is, 1.0000000000000001 is not).
bool IsWholeNumber(const nlohmann::json& value, const NumberTexts& texts);

}  // namespace quillmar::jsonschema::detail
