#include "cmd/quillmar/entry.h"

#include <ostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/text.h"
#include "base/version.h"

namespace quillmar::cmd::quillmar {
namespace {

constexpr std::string_view kUsage =
    "usage: quillmar [--help] [--version]\n"
    "\n"
    "quillmar is a coding agent: it holds sessions between you and a language\n"
    "model about a software workspace.\n"
    "\n"
    "options:\n"
    "  -h, --help      show this help and exit\n"
    "  -v, --version   print the version and exit\n";

int UsageError(std::ostream& err, std::string_view message) {
  fmt::print(err, "error: {}\n{}", message, kUsage);
  return kExitUsage;
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    fmt::print(out, "{}", kUsage);
    return kExitOk;
  }
  std::string_view first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    fmt::print(out, "{}", kUsage);
    return kExitOk;
  }
  if (first == "--version" || first == "-v" || first == "version") {
    if (args.size() > 1) return UsageError(err, fmt::format("{} takes no arguments", first));
    fmt::print(out, "quillmar {}\n", base::kVersion);
    return kExitOk;
  }
  if (first.starts_with("-")) {
    return UsageError(err, fmt::format("unknown flag {}", base::Quote(first)));
  }
  return UsageError(err, fmt::format("unknown command {}", base::Quote(first)));
}

}  // namespace quillmar::cmd::quillmar
