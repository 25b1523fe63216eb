// The native grep walk. One head buffer and one line buffer serve every file
// of a call; files are read in pieces so that the call's deadline is checked
// inside a large file as well as between files.
#include "tool/builtin/grep_native.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/path.h"
#include "base/time_format.h"
#include "base/unique_fd.h"
#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/stream_decoder.h"
#include "search/line_feed.h"
#include "tool/builtin/walk_ignorer.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;
using search::LineFeed;

constexpr size_t kHeadSize = 8192;
constexpr size_t kPieceSize = 64 * 1024;

// A UTF-8 sequence cut at the end of a full head would make the head look
// like another encoding; detection sees the head without it.
std::string_view WithoutCutSequence(std::string_view head) {
  size_t n = head.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(head[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) return head.substr(0, n - back);
    break;
  }
  return head;
}

class Searcher {
 public:
  Searcher(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
           const ReadRules& rules)
      : ctx_(ctx), re_(re), path_(path), rules_(rules), head_(kHeadSize, '\0') {}

  // false when the search must end (match limit or context ended).
  bool SearchFile(const std::string& file) {
    if (ConfineRead(rules_, file) != ReadVerdict::kAllowed) return true;
    // Non-blocking, so that opening a FIFO never waits for a writer; only
    // regular files are read.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return true;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    size_t head_len = 0;
    while (head_len < kHeadSize) {
      ssize_t n = ::read(fd.Get(), head_.data() + head_len, kHeadSize - head_len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head_len += static_cast<size_t>(n);
    }
    std::string_view head(head_.data(), head_len);
    std::unique_ptr<enc::StreamDecoder> decoder;
    if (head.size() >= 3 && head.starts_with("\xEF\xBB\xBF")) {
      head.remove_prefix(3);
    } else if (head.starts_with("\xFF\xFE")) {
      decoder = enc::Decoder(enc::kKindUtf16LeBom);
    } else if (head.starts_with("\xFE\xFF")) {
      decoder = enc::Decoder(enc::kKindUtf16BeBom);
    } else if (auto utf16 = enc::DetectUtf16NoBom(head)) {
      decoder = enc::Decoder(*utf16);
    } else if (head.find('\0') != std::string_view::npos) {
      return true;  // binary
    } else {
      std::string_view probe = head_len == kHeadSize ? WithoutCutSequence(head) : head;
      decoder = enc::Decoder(enc::Detect(probe));
    }
    std::string display = path_.DisplayFor(file);
    line_no_ = 0;
    feed_.Reset();
    bool limit = false;
    auto on_line = [&](std::string_view line) {
      ++line_no_;
      if (std::memchr(line.data(), '\0', line.size()) != nullptr) return false;
      if (re2::RE2::PartialMatch(line, re_)) {
        out_.Lines.push_back(display + ":" + std::to_string(line_no_) + ":" + std::string(line));
        if (out_.Lines.size() >= kGrepMaxMatches) {
          out_.Truncated = true;
          limit = true;
          return false;
        }
      }
      return true;
    };
    auto feed = [&](std::string_view piece, bool last) -> bool {
      std::string decoded;
      if (decoder) {
        auto text = decoder->Transform(piece, last);
        if (!text) return false;
        decoded = std::move(*text);
        piece = decoded;
      }
      LineFeed::State state = feed_.Feed(piece, on_line);
      if (state == LineFeed::State::kGoing && last) state = feed_.Finish(on_line);
      if (state == LineFeed::State::kOverlong) {
        out_.Overlong.push_back(display + ":" + std::to_string(line_no_ + 1) +
                                ": line longer than 1 MiB; the rest of this file was not searched");
      }
      return state == LineFeed::State::kGoing;
    };
    bool eof = head_len < kHeadSize;
    if (!feed(head, eof) || eof) return !limit && !ctx_.Done();
    piece_.resize(kPieceSize);
    while (true) {
      if (ctx_.Done()) return false;
      ssize_t n = ::read(fd.Get(), piece_.data(), piece_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      bool last = n == 0;
      if (!feed(std::string_view(piece_.data(), static_cast<size_t>(n)), last) || last) break;
    }
    return !limit && !ctx_.Done();
  }

  // Depth-first, entries in lexical order, links not followed.
  bool Walk(const std::string& dir, WalkIgnorer& ignorer) {
    ignorer.Enter(dir);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return true;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(std::string(name), e->d_type);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
      if (ctx_.Done()) return false;
      std::string child = dir == "/" ? "/" + name : dir + "/" + name;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      bool is_dir = type == DT_DIR;
      if (ignorer.Skip(child, name, is_dir)) continue;
      bool go = is_dir ? Walk(child, ignorer) : SearchFile(child);
      if (!go) return false;
    }
    return true;
  }

  GrepMatches Take() { return std::move(out_); }

 private:
  const base::Context& ctx_;
  const re2::RE2& re_;
  const ResolvedPath& path_;
  const ReadRules& rules_;
  std::string head_;
  std::string piece_;
  LineFeed feed_{kGrepMaxLine};
  size_t line_no_ = 0;
  GrepMatches out_;
};

}  // namespace

GrepMatches RunNativeGrep(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
                          const ReadRules& rules) {
  Searcher searcher(ctx, re, path, rules);
  struct stat st {};
  if (::stat(path.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    WalkIgnorer ignorer(path.Path, rules);
    if (!ctx.Done() && !ignorer.Skip(path.Path, base::BaseName(path.Path), true)) {
      (void)searcher.Walk(path.Path, ignorer);  // the walk's end is the answer
    }
  } else {
    (void)searcher.SearchFile(path.Path);  // one file: nothing follows it
  }
  return searcher.Take();
}

base::Result<GrepMatches> GrepText(const base::Context& ctx, const re2::RE2& re,
                                   std::string_view text, std::string_view display) {
  GrepMatches out;
  LineFeed feed(kGrepMaxLine);
  size_t line_no = 0;
  bool binary = false;
  auto on_line = [&](std::string_view line) {
    if (ctx.Done()) return false;
    ++line_no;
    if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
      binary = true;
      return false;
    }
    if (re2::RE2::PartialMatch(line, re)) {
      out.Lines.push_back(std::string(display) + ":" + std::to_string(line_no) + ":" +
                          std::string(line));
      if (out.Lines.size() >= kGrepMaxMatches) {
        out.Truncated = true;
        return false;
      }
    }
    return true;
  };
  LineFeed::State state = feed.Feed(text, on_line);
  if (state == LineFeed::State::kGoing) state = feed.Finish(on_line);
  if (state == LineFeed::State::kOverlong) {
    return base::Fail(base::Errorf("line {} is longer than 1 MiB", line_no + 1));
  }
  if (binary) return GrepMatches{};
  return out;
}

std::string FormatGrep(const GrepMatches& matches, bool timed_out, base::Duration limit) {
  std::string out;
  if (matches.Lines.empty()) {
    out = timed_out ? "(no matches; timed out after " + base::FormatDuration(limit) +
                          " — narrow the path/pattern or raise timeout_seconds)"
                    : "(no matches)";
  } else {
    for (size_t i = 0; i < matches.Lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += matches.Lines[i];
    }
  }
  for (const auto& note : matches.Overlong) out += "\n... (" + note + ")";
  if (matches.Lines.empty()) return out;
  if (matches.Truncated) {
    out += "\n... (truncated at " + std::to_string(kGrepMaxMatches) + " matches)";
  } else if (timed_out) {
    out += "\n... (timed out after " + base::FormatDuration(limit) +
           "; results incomplete — narrow the path/pattern or raise timeout_seconds)";
  }
  return out;
}

}  // namespace quillmar::tool::builtin
