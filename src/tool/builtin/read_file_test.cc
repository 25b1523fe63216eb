#include "tool/builtin/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "fileutil/encoding/transcode.h"
#include "testing/temp_dir.h"
#include "tool/builtin/line_index.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;
namespace fs = std::filesystem;

std::string Read(const ReadFileTool& tool, std::string_view args) {
  auto out = tool.Execute(base::Background(), args);
  return out ? *out : "error: " + out.error().Message();
}

std::string Numbered(int from, int to, int width) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{:>{}}→line {}\n", i, width, i);
  return out;
}

std::string Lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

std::string Args(std::string_view path, std::string_view extra = "") {
  return fmt::format(R"({{"path":"{}"{}}})", path, extra);
}

// The page texts the model reads, byte for byte.
TEST(ReadFileToolTest, PagesAreNumberedAndCloseWithTheirTrailer) {
  testing::TempDir tmp;
  ReadFileTool tool({tmp.Path().string(), nullptr, {}, nullptr});
  tmp.WriteFile("2000.txt", Lines(2000));
  tmp.WriteFile("2001.txt", Lines(2001));
  tmp.WriteFile("200.txt", Lines(200));
  tmp.WriteFile("10.txt", Lines(10));
  tmp.WriteFile("crlf.txt", "a\r\nb\r\n");
  tmp.WriteFile("cr.txt", "a\r\r\nb\r");
  tmp.WriteFile("nolf.txt", "a\nb");
  tmp.WriteFile("empty.txt", "");
  tmp.WriteFile("bom.txt", "\xEF\xBB\xBF");
  tmp.WriteFile("bomtext.txt", "\xEF\xBB\xBFhello\n");
  tmp.WriteFile("lf.txt", "\n");
  tmp.WriteFile("nul10000.txt", std::string(10000, 'a') + '\0' + "\n");
  tmp.WriteFile("tab.txt", "\tx  \n");
  struct Case {
    std::string Name, Args, Want;
  };
  const std::vector<Case> cases = {
      {"exactly the default limit", Args("2000.txt"), Numbered(1, 2000, 4)},
      {"one line past the default", Args("2001.txt"),
       Numbered(1, 2000, 4) + "\n[more lines below; pass offset=2000 to continue]\n"},
      {"width of the last number shown", Args("200.txt", R"(,"offset":95,"limit":10)"),
       Numbered(96, 105, 3) + "\n[more lines below; pass offset=105 to continue]\n"},
      {"page that ends at the end", Args("200.txt", R"(,"offset":190,"limit":10)"),
       Numbered(191, 200, 3)},
      {"limit past the end", Args("10.txt", R"(,"offset":8,"limit":10)"), Numbered(9, 10, 2)},
      {"past the end", Args("10.txt", R"(,"offset":10)"),
       "(offset 10 is past EOF — file has 10 lines)"},
      {"far past the end", Args("10.txt", R"(,"offset":9000000000000000000)"),
       "(offset 9000000000000000000 is past EOF — file has 10 lines)"},
      {"negative offset reads from the start", Args("10.txt", R"(,"offset":-4,"limit":2)"),
       Numbered(1, 2, 1) + "\n[more lines below; pass offset=2 to continue]\n"},
      {"limit 0 means the default", Args("2001.txt", R"(,"limit":0)"),
       Numbered(1, 2000, 4) + "\n[more lines below; pass offset=2000 to continue]\n"},
      {"huge limit", Args("10.txt", R"(,"offset":9,"limit":9223372036854775807)"),
       Numbered(10, 10, 2)},
      {"CRLF shown without carriage returns", Args("crlf.txt"), "1→a\n2→b\n"},
      {"only one carriage return is dropped", Args("cr.txt"), "1→a\r\n2→b\n"},
      {"last line without a line feed", Args("nolf.txt"), "1→a\n2→b\n"},
      {"zero bytes", Args("empty.txt"), "(empty file)"},
      {"only a byte-order mark", Args("bom.txt"), "(empty file)"},
      {"byte-order mark dropped", Args("bomtext.txt"), "1→hello\n"},
      {"one line feed", Args("lf.txt"), "1→\n"},
      {"a NUL past the first 8 KiB", Args("nul10000.txt"),
       "1→" + std::string(10000, 'a') + '\0' + "\n"},
      {"blanks and tabs kept", Args("tab.txt"), "1→\tx  \n"},
      {"keys match without regard to case", R"({"PATH":"10.txt","Offset":9})", Numbered(10, 10, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(tool, c.Args), c.Want) << c.Name;
}

TEST(ReadFileToolTest, EveryEncodingIsShownAsUtf8) {
  testing::TempDir tmp;
  ReadFileTool tool({tmp.Path().string(), nullptr, {}, nullptr});
  const std::string text = "héllo wörld 中文\r\nzweite Zeile\n";
  const std::string want = "1→héllo wörld 中文\n2→zweite Zeile\n";
  for (enc::Kind kind :
       {enc::kKindUtf8, enc::kKindUtf8Bom, enc::kKindUtf16LeBom, enc::kKindUtf16BeBom,
        enc::kKindUtf16Le, enc::kKindUtf16Be, enc::kKindGb18030}) {
    SCOPED_TRACE(enc::KindName(kind));
    tmp.WriteFile("f.txt", enc::Encode(text, kind));
    EXPECT_EQ(Read(tool, Args("f.txt")), want);
  }
  // A GB18030 file whose first 256 KiB are ASCII but whose sample is cut at
  // a line feed is still read as GB18030 when its sample shows it.
  std::string big = std::string(200000, 'a') + "\n" + "中文\n";
  tmp.WriteFile("gb.txt", enc::Encode(big, enc::kKindGb18030));
  EXPECT_EQ(Read(tool, Args("gb.txt", R"(,"offset":1)")), "2→中文\n");
}

TEST(ReadFileToolTest, RefusalsNameTheFileAndSendTheModelElsewhere) {
  testing::TempDir tmp;
  const std::string w = tmp.Path().string();
  tmp.WriteFile("nul100.txt", std::string(100, 'a') + '\0');
  tmp.WriteFile("image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  tmp.WriteFile("secret/key.txt", "k");
  tmp.WriteFile("long.txt", "short\n" + std::string(kReadMaxLineBytes + 1, 'x') + "\nafter\n");
  fs::create_directories(w + "/dir");
  ASSERT_EQ(::mkfifo((w + "/fifo").c_str(), 0644), 0);
  ReadRules rules;
  rules.ForbidRoots = {fs::canonical(w + "/secret").string()};
  ReadFileTool tool({w, nullptr, rules, nullptr});
  struct Case {
    std::string Name, Args, Want;
  };
  const std::vector<Case> cases = {
      {"binary", Args("nul100.txt"),
       "error: binary file " + w +
           "/nul100.txt (NUL byte detected); use `bash hexdump` or another tool"},
      {"image", Args("image.png"),
       "error: binary file " + w +
           "/image.png (NUL byte detected); use `bash hexdump` or another tool"},
      {"directory", Args("dir"),
       "error: " + w +
           "/dir is a directory, not a file — use the ls tool to list it, or read a specific "
           "file inside it"},
      {"forbidden reads exactly as missing", Args("secret/key.txt"),
       "error: read " + w + "/secret/key.txt: open " + w +
           "/secret/key.txt: no such file or directory"},
      {"missing", Args("missing.txt"),
       "error: read " + w + "/missing.txt: open " + w + "/missing.txt: no such file or directory"},
      {"missing folder", Args("nodir/x.txt"),
       "error: read " + w + "/nodir/x.txt: open " + w + "/nodir/x.txt: no such file or directory"},
      {"a FIFO is refused, never waited on", Args("fifo"),
       "error: read " + w + "/fifo: " + w + "/fifo: not a regular file"},
      {"a device is refused", Args("/dev/zero"),
       "error: read /dev/zero: /dev/zero: not a regular file"},
      {"a shown line over 1 MiB", Args("long.txt"),
       "error: scan: source line exceeds the 1 MiB local safety limit: token too long"},
      {"empty path", R"({"path":""})", "error: path is required"},
      {"no path", "{}", "error: path is required"},
      {"wrong type", R"({"path":"a","offset":"3"})",
       "error: invalid args: json: cannot unmarshal string into args.offset of type int64"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(tool, c.Args), c.Want) << c.Name;
  // Lines before the page are counted, never held: a long line there does
  // not stop the model from reading past it.
  EXPECT_EQ(Read(tool, Args("long.txt", R"(,"offset":2)")), "3→after\n");
}

TEST(ReadFileToolTest, ExternalRootsAreNamedNeverLocated) {
  testing::TempDir tmp;
  const std::string ref = fs::canonical(tmp.Path()).string() + "/ref";
  tmp.WriteFile("ref/bin.dat", std::string("\0\1", 2));
  tmp.WriteFile("ref/ok.txt", "fine\n");
  auto paths = std::make_shared<PathResolver>();
  paths->RegisterReadRoot("__ext/abc", ref);
  ReadFileTool tool({tmp.Join("w"), paths, {}, nullptr});
  EXPECT_EQ(Read(tool, Args("@__ext/abc/ok.txt")), "1→fine\n");
  EXPECT_EQ(Read(tool, Args("__ext/abc/bin.dat")),
            "error: binary file __ext/abc/bin.dat (NUL byte detected); not shown by read_file");
  std::string missing = Read(tool, Args("__ext/abc/gone.txt"));
  EXPECT_TRUE(missing.starts_with("error: read __ext/abc/gone.txt: ")) << missing;
  EXPECT_EQ(missing.find(ref), std::string::npos) << missing;
  std::string dir = Read(tool, Args("__ext/abc"));
  EXPECT_EQ(dir,
            "error: __ext/abc is a directory, not a file — use the ls tool to list it, or read "
            "a specific file inside it");
}

// A page larger than 8 MiB ends early and says where to go on.
TEST(ReadFileToolTest, OversizedPageEndsWithTheSafetyTrailer) {
  testing::TempDir tmp;
  std::string line(600 * 1024, 'y');
  std::string text;
  for (int i = 0; i < 20; ++i) text += line + "\n";
  tmp.WriteFile("big.txt", text);
  ReadFileTool tool({tmp.Path().string(), nullptr, {}, nullptr});
  std::string got = Read(tool, Args("big.txt", R"(,"offset":2,"limit":15)"));
  // 13 lines of 600 KiB fit below 8 MiB, the 14th would not.
  std::string want;
  for (int i = 3; i <= 15; ++i) want += fmt::format("{:>2}→{}\n", i, line);
  want += "\n[read_file local safety page; next_offset=15 requested_end=17]\n";
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << got.substr(got.size() - 80);
}

class ServedText : public FileOverlay {
 public:
  std::optional<std::string> ReadTextFile(const base::Context&, const std::string& path) override {
    if (path.ends_with("/served.txt")) return std::string("from\nthe editor");
    return std::nullopt;
  }
  base::Result<bool> WriteTextFile(const base::Context&, const std::string&,
                                   std::string_view) override {
    return false;
  }
};

TEST(ReadFileToolTest, EditorBuffersStandInForTheDisk) {
  testing::TempDir tmp;
  tmp.WriteFile("served.txt", "on disk\n");
  tmp.WriteFile("secret/served.txt", "hidden\n");
  tmp.WriteFile("plain.txt", "plain\n");
  ReadRules rules;
  rules.ForbidRoots = {fs::canonical(tmp.Path()).string() + "/secret"};
  ReadFileTool tool({tmp.Path().string(), nullptr, rules, std::make_shared<ServedText>()});
  EXPECT_EQ(Read(tool, Args("served.txt")), "1→from\n2→the editor\n");
  EXPECT_EQ(Read(tool, Args("plain.txt")), "1→plain\n");
  // The read rules hold before the editor is asked.
  EXPECT_TRUE(Read(tool, Args("secret/served.txt")).starts_with("error: read ")) << "forbidden";
}

TEST(ReadFileToolTest, ObservesOnlyAnUnbrokenRunOfNumberedLines) {
  ReadFileTool tool({"/w", nullptr, {}, nullptr});
  std::string page;
  for (int i = 41; i <= 60; ++i) page += fmt::format("{:>2}→text {}\n", i, i);
  page += "\n[more lines below; pass offset=60 to continue]\n";
  auto seen = tool.ObserveModelText(R"({"path":"src/a.go"})", page);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Path, "/w/src/a.go");
  EXPECT_EQ(seen->StartLine, 41);
  ASSERT_EQ(seen->LineHashes.size(), 20u);
  EXPECT_EQ(seen->LineHashes[0], base::Sha256Hex("text 41"));
  EXPECT_EQ(seen->LineHashes[19], base::Sha256Hex("text 60"));

  struct Case {
    std::string Name, Args, Output;
  };
  const std::vector<Case> none = {
      {"numbers jump", R"({"path":"a"})", "45→a\n47→b\n"},
      {"no numbered lines", R"({"path":"a"})", "(empty file)"},
      {"blank path", R"({"path":"  "})", "1→a\n"},
      {"arguments do not decode", "[", "1→a\n"},
      {"zero is no line number", R"({"path":"a"})", "0→a\n"},
  };
  for (const auto& c : none) EXPECT_FALSE(tool.ObserveModelText(c.Args, c.Output)) << c.Name;
  auto last = tool.ObserveModelText(R"({"path":"a"})", "→x\n 7→\n8→y");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->StartLine, 7);
  EXPECT_EQ(last->LineHashes,
            (std::vector<std::string>{base::Sha256Hex(""), base::Sha256Hex("y")}));
}

// Pages of a large file read through remembered line starts are the same
// pages a fresh count from the start gives, and a changed file is never
// paged with the marks of its old version.
TEST(ReadFileToolTest, RememberedLineStartsGiveTheSamePages) {
  testing::TempDir tmp;
  std::string text;
  int lines = 0;
  while (text.size() < 3 * LineIndexCache::kStride) {
    ++lines;
    text += "row " + std::to_string(lines) + std::string(lines % 97, '.') +
            (lines % 5 == 0 ? "\r\n" : "\n");
  }
  const std::string path = tmp.WriteFile("rows.txt", text);
  ReadFileTool tool({tmp.Path().string(), nullptr, {}, nullptr});
  auto expect_page = [&](int offset, int limit) {
    std::string want;
    const int last = std::min(offset + limit, lines);
    const int width = static_cast<int>(std::to_string(last).size());
    for (int i = offset + 1; i <= last; ++i) {
      want += fmt::format("{:>{}}→row {}{}\n", i, width, i, std::string(i % 97, '.'));
    }
    if (offset + limit < lines) {
      want += fmt::format("\n[more lines below; pass offset={} to continue]\n", offset + limit);
    }
    if (offset >= lines)
      want = fmt::format("(offset {} is past EOF — file has {} lines)", offset, lines);
    return want;
  };
  const int offsets[] = {0, lines - 3, lines / 2, 7, lines, lines / 3, lines - 1, 1};
  for (int round = 0; round < 2; ++round) {
    for (int offset : offsets) {
      EXPECT_EQ(Read(tool, Args("rows.txt", fmt::format(R"(,"offset":{},"limit":5)", offset))),
                expect_page(offset, 5))
          << "round " << round << " offset " << offset;
    }
  }
  // Paging on from where a page ended starts at the line start it left.
  for (int offset = lines / 2; offset < lines / 2 + 40; offset += 5) {
    EXPECT_EQ(Read(tool, Args("rows.txt", fmt::format(R"(,"offset":{},"limit":5)", offset))),
              expect_page(offset, 5))
        << "paging on at " << offset;
  }
  // The same size, other lines: the old marks no longer apply.
  std::string changed = text;
  for (size_t i = 0; i < changed.size(); i += 7) {
    if (changed[i] != '\n' && changed[i] != '\r') changed[i] = '\n';
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << changed;
  }
  // Versions are told apart by their change times; a kernel with coarse
  // timestamps could give both writes the same one within a test's time.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ReadFileTool fresh({tmp.Path().string(), nullptr, {}, nullptr});
  tmp.WriteFile("copy.txt", changed);
  for (int offset : offsets) {
    std::string args = fmt::format(R"(,"offset":{},"limit":3)", offset);
    EXPECT_EQ(Read(tool, Args("rows.txt", args)), Read(fresh, Args("copy.txt", args)))
        << "offset " << offset;
  }
}

// A UTF-16 file is paged like a plain one: a page deep in it starts
// decoding at a remembered line start, not at the file's start, and shows
// the same lines a decode from the start gives.
TEST(ReadFileToolTest, Utf16FilesArePagedFromRememberedLineStarts) {
  testing::TempDir tmp;
  // Characters of one, two and (a surrogate pair) four bytes, CRLF endings.
  auto row = [](int i) {
    return "row " + std::to_string(i) + std::string(i % 41, '.') + (i % 3 == 0 ? "中" : "") +
           (i % 7 == 0 ? "\xF0\x9F\x98\x80" : "");
  };
  std::string text;
  int lines = 0;
  while (text.size() < 2 * LineIndexCache::kStride) {
    ++lines;
    text += row(lines) + (lines % 5 == 0 ? "\r\n" : "\n");
  }
  auto expect_page = [&](int offset, int limit) {
    std::string want;
    const int last = std::min(offset + limit, lines);
    const int width = static_cast<int>(std::to_string(last).size());
    for (int i = offset + 1; i <= last; ++i) want += fmt::format("{:>{}}→{}\n", i, width, row(i));
    if (offset + limit < lines) {
      want += fmt::format("\n[more lines below; pass offset={} to continue]\n", offset + limit);
    }
    return want;
  };
  ReadFileTool tool({tmp.Path().string(), nullptr, {}, nullptr});
  const int offsets[] = {lines / 2, 0, lines - 3, lines / 3, 1, (lines * 9) / 10};
  for (enc::Kind kind :
       {enc::kKindUtf16LeBom, enc::kKindUtf16BeBom, enc::kKindUtf16Le, enc::kKindUtf16Be}) {
    SCOPED_TRACE(enc::KindName(kind));
    const std::string name = fmt::format("wide{}.txt", static_cast<int>(kind));
    const std::string path = tmp.WriteFile(name, enc::Encode(text, kind));
    for (int round = 0; round < 2; ++round) {
      for (int offset : offsets) {
        EXPECT_EQ(Read(tool, Args(name, fmt::format(R"(,"offset":{},"limit":4)", offset))),
                  expect_page(offset, 4))
            << "round " << round << " offset " << offset;
      }
    }
    // The pages left line starts deep in the file, in raw byte positions
    // just after a line-feed code unit.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    auto known = LineIndexCache::Shared().Nearest(FileStamp::Of(st), lines - 3);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->Form, kind == enc::kKindUtf16BeBom || kind == enc::kKindUtf16Be
                               ? TextForm::kUtf16Be
                               : TextForm::kUtf16Le);
    EXPECT_GT(known->Start.Lines, lines / 2);
    EXPECT_EQ((known->Start.Pos - known->DataStart) % 2, 0);
  }
}

}  // namespace
}  // namespace quillmar::tool::builtin
