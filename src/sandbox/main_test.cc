// The sandbox tests run confined commands through the test binary itself,
// as the program does through its own executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/confinement.h"

int main(int argc, char** argv) {
  if (std::optional<int> code = quillmar::sandbox::RunConfinedEntryIfRequested(argc, argv)) {
    return *code;
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
