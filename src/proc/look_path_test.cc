#include "proc/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

TEST(LookPathTest, SearchesOnlyAbsoluteEntries) {
  testing::TempDir dir;
  std::string exe = dir.WriteFile("bin/tool", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  std::string plain = dir.WriteFile("bin/data", "x");
  ::chmod(plain.c_str(), 0644);
  dir.WriteFile("rel/tool", "#!/bin/sh\n");
  ::chmod(dir.Join("rel/tool").c_str(), 0755);

  // A relative entry, even one that holds the program, is never searched.
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  struct Case {
    std::string Name;
    std::string Path;
    std::string Want;  // empty: not found
  } cases[] = {
      {"tool", dir.Join("bin"), exe},
      {"tool", "rel:.::" + dir.Join("bin"), exe},
      {"tool", "rel:.:", ""},
      {"data", dir.Join("bin"), ""},
      {"bin", dir.Path().string(), ""},
      {"", dir.Join("bin"), ""},
      {exe, "", exe},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = LookPathIn(c.Name, c.Path);
    if (c.Want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.Name << " in " << c.Path;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.Name << " in " << c.Path << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want);
  }
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(LookPathIn("nope", "/nonexistent").error().Message(),
            "exec: \"nope\": executable file not found in $PATH");
}

}  // namespace
}  // namespace quillmar::proc
