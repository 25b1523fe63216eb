// The language-server tests start servers below a tree root through the
// test binary itself, as the program does through its own executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proc/tree_root.h"

int main(int argc, char** argv) {
  if (std::optional<int> code = quillmar::proc::RunTreeRootEntryIfRequested(argc, argv)) {
    return *code;
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
