#include <iostream>
#include <string_view>
#include <vector>

#include "cmd/quillmar/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return quillmar::cmd::quillmar::Run(args, std::cout, std::cerr);
}
