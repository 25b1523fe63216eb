// Helpers of the package's tests: compact text forms of contract items (a
// failing table case then shows the whole state it got in one readable
// diff) and receipts the evidence package's builders lack.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "evidence/testing/receipts.h"
#include "taskcontract/contract.h"

namespace quillmar::taskcontract::test_util {

inline std::string_view EnforcementWord(Enforcement enforcement) {
  switch (enforcement) {
    case kEnforcementRequired:
      return "required";
    case kEnforcementStrict:
      return "strict";
    default:
      return "advisory";
  }
}

// "kind/enforcement/origin since=N [targets] sat=[seqs]".
inline std::string Describe(const Obligation& o) {
  return fmt::format("{}/{}/{} since={} [{}] sat=[{}]", o.Kind, EnforcementWord(o.Enforcement),
                     o.Origin, o.Since, fmt::join(o.Targets, " "), fmt::join(o.SatisfiedBy, " "));
}

inline std::vector<std::string> Describe(const std::vector<Obligation>& obligations) {
  std::vector<std::string> out;
  out.reserve(obligations.size());
  for (const Obligation& o : obligations) out.push_back(Describe(o));
  return out;
}

// A review_report call of the kind and verdict over one path.
inline evidence::Receipt Review(std::string_view kind, std::string_view verdict,
                                std::string_view path) {
  return evidence::testing::Call(
      "review_report", fmt::format(R"({{"kind":"{}","verdict":"{}","reviewed_paths":["{}"]}})",
                                   kind, verdict, path));
}

// A successful delete_file call of one path.
inline evidence::Receipt Delete(std::string path) {
  evidence::Receipt r = evidence::testing::Call("delete_file", R"({"path":"x"})");
  r.Paths = {std::move(path)};
  r.Write = true;
  r.Mutation = true;
  return r;
}

}  // namespace quillmar::taskcontract::test_util
