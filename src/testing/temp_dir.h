// A temporary directory for a test, removed with everything in it when the
// holder goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // path()/name as a string.
  std::string Join(std::string_view name) const;
  // Writes content to path()/name (creating parent folders) and returns the path.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace quillmar::testing
