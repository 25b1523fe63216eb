// Runs the official JSON-Schema-Test-Suite for drafts 3, 4, 6 and 7 (Debian
// package json-schema-test-suite) and for drafts 2019-09 and 2020-12 (the
// copy that Debian ships as data in libtest-json-schema-acceptance-perl).
// Every case must pass except the groups listed in kUnsupported, each with
// its reason; a listed group that passes completely fails the test so that
// the list stays honest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "jsonschema/schema.h"

namespace quillmar::jsonschema {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSuiteRoot = "/usr/share/json-schema-test-suite/tests";
constexpr const char* kSuitePackage = "json-schema-test-suite";
constexpr const char* kAcceptancePackage = "libtest-json-schema-acceptance-perl";
constexpr const char* kAcceptanceRoot =
    "/usr/share/perl5/auto/share/dist/Test-JSON-Schema-Acceptance/tests";

struct Unsupported {
  const char* Draft;  // directory below tests/
  const char* File;   // path below the draft directory
  const char* Group;  // description of the case group; "*" for the whole file
  const char* Reason;
};

constexpr Unsupported kUnsupported[] = {
    {"*", "refRemote.json", "*", "references to other documents are never fetched"},
    {"*", "ref.json", "remote ref, containing refs itself",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "definitions.json", "*",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "optional/jsregex.json", "*", "\"format\" is an annotation only, never asserted"},
    {"*", "optional/format/*", "*", "\"format\" is an annotation only, never asserted"},
    {"*", "optional/format.json", "*", "\"format\" is an annotation only, never asserted"},
    {"*", "optional/content.json", "*", "content keywords are annotations only"},
    {"*", "optional/ecmascript-regex.json", "*",
     "patterns run on RE2, whose syntax differs from ECMA-262 in corners"},
    // Drafts 2019-09 and 2020-12.
    {"*", "anchor.json", "invalid anchors",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "defs.json", "validate definition against metaschema",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "id.json", "Invalid use of fragments in location-independent $id",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "id.json", "Valid use of empty fragments in location-independent $id",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "id.json", "Unnormalized $ids are allowed but discouraged",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "ref.json", "URN base URI with f-component",
     "meta-schemas are not bundled, so a $ref to one is a remote reference"},
    {"*", "vocabulary.json",
     "schema that uses custom metaschema with with no validation vocabulary",
     "references to other documents are never fetched"},
    {"*", "vocabulary.json", "ignore unrecognized optional vocabulary",
     "references to other documents are never fetched"},
    {"*", "dynamicRef.json", "strict-tree schema, guards against misspelled properties",
     "references to other documents are never fetched"},
    {"*", "dynamicRef.json", "tests for implementation dynamic anchor and reference link",
     "references to other documents are never fetched"},
    {"*", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $defs first",
     "references to other documents are never fetched"},
    {"*", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $ref first",
     "references to other documents are never fetched"},
    {"*", "optional/cross-draft.json", "*", "references to other documents are never fetched"},
    {"*", "optional/format-assertion.json", "*", "references to other documents are never fetched"},
    {"*", "optional/dependencies-compatibility.json", "*",
     "\"dependencies\" belongs to the drafts before 2019-09, which replaced it with "
     "dependentRequired and dependentSchemas"},
};

bool Matches(std::string_view pattern, std::string_view value) {
  if (pattern == "*") return true;
  if (pattern.ends_with("/*")) return value.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == value;
}

const Unsupported* FindUnsupported(std::string_view draft, std::string_view file,
                                   std::string_view group) {
  for (const Unsupported& entry : kUnsupported) {
    if (Matches(entry.Draft, draft) && Matches(entry.File, file) && Matches(entry.Group, group)) {
      return &entry;
    }
  }
  return nullptr;
}

struct DraftSuite {
  const char* Root;
  const char* Package;  // the Debian package that ships Root
  const char* Directory;
  Draft Draft;
};

class SuiteTest : public testing::TestWithParam<DraftSuite> {};

TEST_P(SuiteTest, EverySupportedCasePasses) {
  const DraftSuite& suite = GetParam();
  fs::path directory = fs::path(suite.Root) / suite.Directory;
  ASSERT_TRUE(fs::is_directory(directory))
      << directory << " is missing: scripts/setup.sh installs " << suite.Package;

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  size_t total_passed = 0, total_cases = 0, total_skipped = 0;
  std::string report;
  for (const fs::path& path : files) {
    std::string file = fs::relative(path, directory).generic_string();
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    base::Result<json> groups = base::ParseJson(buffer.str());
    ASSERT_TRUE(groups.has_value()) << file << ": " << groups.error().Message();

    size_t passed = 0, cases = 0, skipped = 0;
    for (const json& group : *groups) {
      std::string group_name = group.at("description").get<std::string>();
      const Unsupported* unsupported = FindUnsupported(suite.Directory, file, group_name);
      CompileOptions options;
      options.DefaultDraft = suite.Draft;
      base::Result<Schema> schema = Schema::Compile(group.at("schema"), options);
      size_t group_failures = 0;
      for (const json& test : group.at("tests")) {
        std::string case_name = test.at("description").get<std::string>();
        bool want = test.at("valid").get<bool>();
        std::string problem;
        if (!schema) {
          problem = "compile: " + schema.error().Message();
        } else {
          bool got = schema->IsValid(test.at("data"));
          std::vector<ValidationError> errors = schema->Validate(test.at("data"));
          if (got != want) {
            problem = fmt::format("got valid={}, want {}", got, want);
          } else if (errors.empty() != want) {
            problem = fmt::format("IsValid and Validate disagree ({} errors)", errors.size());
          }
        }
        if (unsupported != nullptr) {
          ++skipped;
          if (!problem.empty()) ++group_failures;
          continue;
        }
        ++cases;
        if (problem.empty()) {
          ++passed;
        } else {
          ADD_FAILURE() << suite.Directory << "/" << file << ": " << group_name << ": " << case_name
                        << ": " << problem;
        }
      }
      if (unsupported != nullptr && std::string_view(unsupported->Group) != "*" &&
          group_failures == 0) {
        ADD_FAILURE() << suite.Directory << "/" << file << ": " << group_name
                      << ": listed as unsupported (" << unsupported->Reason
                      << ") but every case passes";
      }
    }
    report +=
        fmt::format("  {:<40} {:>4}/{:<4} passed, {} unsupported\n", file, passed, cases, skipped);
    total_passed += passed;
    total_cases += cases;
    total_skipped += skipped;
  }
  std::printf("%s: %zu/%zu cases passed, %zu unsupported\n%s", suite.Directory, total_passed,
              total_cases, total_skipped, report.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, SuiteTest,
    testing::Values(
        DraftSuite{kSuiteRoot, kSuitePackage, "draft3", Draft::kDraft3},
        DraftSuite{kSuiteRoot, kSuitePackage, "draft4", Draft::kDraft4},
        DraftSuite{kSuiteRoot, kSuitePackage, "draft6", Draft::kDraft6},
        DraftSuite{kSuiteRoot, kSuitePackage, "draft7", Draft::kDraft7},
        DraftSuite{kAcceptanceRoot, kAcceptancePackage, "draft2019-09", Draft::kDraft2019_09},
        DraftSuite{kAcceptanceRoot, kAcceptancePackage, "draft2020-12", Draft::kDraft2020_12}),
    [](const testing::TestParamInfo<DraftSuite>& info) {
      std::string name = info.param.Directory;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace quillmar::jsonschema
