#include "testing/long_tests.h"

#include <cstdlib>
#include <string_view>

namespace quillmar::testing {

bool LongTests() {
  static const bool kLongTests = [] {
    const char* value = std::getenv("QUILLMAR_TEST_LONG");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
  }();
  return kLongTests;
}

}  // namespace quillmar::testing
