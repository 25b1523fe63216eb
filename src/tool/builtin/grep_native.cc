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
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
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

// Whether a match of the expression inside one line is also a match inside
// a run of whole lines searched in multi-line mode. Not so for anchors at
// the very start or end of the text, for "$" (a line's "\r" is removed, but
// stays in the run) or for flags that switch multi-line mode off; such
// patterns are matched line by line only.
bool RunFilterSound(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos) return false;
  if (pattern.find("\\z") != std::string_view::npos) return false;
  if (pattern.find('$') != std::string_view::npos) return false;
  for (size_t at = pattern.find("(?"); at != std::string_view::npos;
       at = pattern.find("(?", at + 2)) {
    size_t close = pattern.find_first_of(":)", at + 2);
    if (pattern.substr(at + 2, close - at - 2).find('-') != std::string_view::npos) return false;
  }
  return true;
}

// What one file gave: its matching lines (at most the limit) and a note
// when a line over the limit ended its search.
struct FileResult {
  struct Note {
    size_t At;  // lines before it
    std::string Text;
  };
  std::vector<std::string> Lines;
  std::string Overlong;     // one file's note
  std::vector<Note> Notes;  // a batch's notes
};

// Searches files one at a time with buffers reused from file to file. One
// per thread.
// Plain ASCII without a NUL byte: UTF-8 as it stands, and no UTF-16 (which
// would need zero bytes). Most source files are, so detection is skipped.
bool PlainAscii(std::string_view text) {
  unsigned char any_high = 0;
  bool nul = false;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    any_high |= b & 0x80;
    nul |= b == 0;
  }
  return any_high == 0 && !nul;
}

class FileSearcher {
 public:
  FileSearcher(const base::Context& ctx, const re2::RE2& re, const re2::RE2* run_filter,
               const ResolvedPath& path, const ReadRules& rules)
      : ctx_(ctx),
        re_(re),
        run_filter_(run_filter),
        path_(path),
        rules_(rules),
        head_(kHeadSize, '\0') {}

  // Stops after max_lines matching lines or when the context ends. real,
  // when known, is the file's real path: the walk saw a regular file (no
  // link) in a directory whose real path it had, so the link is not
  // followed if one appears there meanwhile.
  FileResult Search(const std::string& file, size_t max_lines, const std::string& real = {}) {
    FileResult out;
    ReadVerdict verdict = real.empty() ? ConfineRead(rules_, file) : ConfineRealRead(rules_, real);
    if (verdict != ReadVerdict::kAllowed) return out;
    // Non-blocking, so that opening a FIFO never waits for a writer; only
    // regular files are read.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (real.empty() ? 0 : O_NOFOLLOW);
    base::UniqueFd fd(::open(file.c_str(), flags));
    if (!fd.Valid()) return out;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    // Another hard link of a file the rules forbid is skipped like it.
    if (!CheckOpenedRead(rules_, st, file)) return out;
    size_t head_len = 0;
    while (head_len < kHeadSize) {
      ssize_t n = ::read(fd.Get(), head_.data() + head_len, kHeadSize - head_len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head_len += static_cast<size_t>(n);
    }
    std::string_view head(head_.data(), head_len);
    std::unique_ptr<enc::StreamDecoder> decoder;
    if (PlainAscii(head)) {
      // UTF-8 as it stands
    } else if (head.size() >= 3 && head.starts_with("\xEF\xBB\xBF")) {
      head.remove_prefix(3);
    } else if (head.starts_with("\xFF\xFE")) {
      decoder = enc::Decoder(enc::kKindUtf16LeBom);
    } else if (head.starts_with("\xFE\xFF")) {
      decoder = enc::Decoder(enc::kKindUtf16BeBom);
    } else if (auto utf16 = enc::DetectUtf16NoBom(head)) {
      decoder = enc::Decoder(*utf16);
    } else if (head.find('\0') != std::string_view::npos) {
      return out;  // binary
    } else {
      std::string_view probe = head_len == kHeadSize ? WithoutCutSequence(head) : head;
      decoder = enc::Decoder(enc::Detect(probe));
    }
    std::string display;
    size_t line_no = 0;
    feed_.Reset();
    bool stop = false;
    auto on_line = [&](std::string_view line) {
      ++line_no;
      if (std::memchr(line.data(), '\0', line.size()) != nullptr) return false;
      if (re2::RE2::PartialMatch(line, re_)) {
        if (display.empty()) display = path_.DisplayFor(file);
        out.Lines.push_back(display + ":" + std::to_string(line_no) + ":" + std::string(line));
        if (out.Lines.size() >= max_lines) {
          stop = true;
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
      // Whole lines with no match anywhere are counted and passed over
      // without being matched one by one.
      if (run_filter_ != nullptr && feed_.Empty()) {
        size_t last_nl = piece.rfind('\n');
        if (last_nl != std::string_view::npos) {
          std::string_view run = piece.substr(0, last_nl + 1);
          if (!re2::RE2::PartialMatch(run, *run_filter_)) {
            if (std::memchr(run.data(), 0, run.size()) != nullptr) {
              return false;  // a line with a NUL byte ends the file
            }
            line_no += static_cast<size_t>(std::count(run.begin(), run.end(), '\n'));
            piece.remove_prefix(run.size());
          }
        }
      }
      LineFeed::State state = feed_.Feed(piece, on_line);
      if (state == LineFeed::State::kGoing && last) state = feed_.Finish(on_line);
      if (state == LineFeed::State::kOverlong) {
        out.Overlong = path_.DisplayFor(file) + ":" + std::to_string(line_no + 1) +
                       ": line longer than 1 MiB; the rest of this file was not searched";
      }
      return state == LineFeed::State::kGoing;
    };
    bool eof = head_len < kHeadSize;
    if (!feed(head, eof) || eof || stop) return out;
    piece_.resize(kPieceSize);
    while (!ctx_.Done()) {
      ssize_t n = ::read(fd.Get(), piece_.data(), piece_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      bool last = n == 0;
      if (!feed(std::string_view(piece_.data(), static_cast<size_t>(n)), last) || last) break;
    }
    return out;
  }

 private:
  const base::Context& ctx_;
  const re2::RE2& re_;
  const re2::RE2* run_filter_;
  const ResolvedPath& path_;
  const ReadRules& rules_;
  std::string head_;
  std::string piece_;
  LineFeed feed_{kGrepMaxLine};
};

// The walk hands files, numbered in walk order, to worker threads; results
// are merged strictly in that order, so the answer is the one a single
// thread would give, and the walk stops once the merged lines reach the
// limit.
class ParallelSearch {
  struct WalkedFile {
    std::string Path;
    std::string Real;  // empty when not known
  };

 public:
  ParallelSearch(const base::Context& ctx, const re2::RE2& re, const re2::RE2* run_filter,
                 const ResolvedPath& path, const ReadRules& rules)
      : ctx_(ctx), re_(re), run_filter_(run_filter), path_(path), rules_(rules) {}

  GrepMatches Run(const std::string& root) {
    WalkIgnorer ignorer(root, rules_);
    if (ctx_.Done() || ignorer.Skip(root, base::BaseName(root), true)) return {};
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    {
      base::ThreadSet threads;
      unsigned started = 0;
      for (unsigned i = 0; i < workers; ++i) {
        if (threads.Start([this] { Work(); })) ++started;
      }
      if (started == 0) {
        // No thread to be had: search on this one, file by file.
        inline_ = std::make_unique<FileSearcher>(ctx_, re_, run_filter_, path_, rules_);
      }
      (void)Walk(root, ignorer);  // how the walk ended shows in the merged result
      {
        base::MutexLock lock(mutex_);
        walk_done_ = true;
      }
      work_ready_.NotifyAll();
    }  // joins the workers
    base::MutexLock lock(mutex_);
    return std::move(out_);
  }

 private:
  static constexpr unsigned kMaxWorkers = 8;
  static constexpr size_t kWindow = 64;  // batches handed out but not yet merged
  static constexpr size_t kBatch = 64;   // files per batch

  bool Stopped() const { return stop_.load(std::memory_order_relaxed) || ctx_.Done(); }

  // Hands the batch of files gathered so far to the workers, as one job:
  // a worker searches them in order, so one lock round serves many files.
  void Flush() {
    if (batch_.empty()) return;
    std::vector<WalkedFile> files = std::move(batch_);
    batch_.clear();
    if (inline_) {
      // No worker runs beside the inline search: the lock is never contended.
      base::MutexLock lock(mutex_);
      size_t seq = next_seq_++;
      FileResult r;
      for (const auto& file : files) {
        if (Stopped()) break;
        size_t room = kGrepMaxMatches - out_.Lines.size() - r.Lines.size();
        if (Append(r, inline_->Search(file.Path, room, file.Real)) ||
            out_.Lines.size() + r.Lines.size() >= kGrepMaxMatches) {
          break;
        }
      }
      ready_.emplace(seq, std::move(r));
      MergeLocked();
      return;
    }
    base::MutexLock lock(mutex_);
    while (next_seq_ - merged_ >= kWindow && !Stopped()) space_.Wait(mutex_);
    if (Stopped()) return;
    queue_.emplace_back(next_seq_++, std::move(files));
    work_ready_.NotifyOne();
  }

  // Adds one file's result to a batch's; true when the batch reached the
  // match limit. A batch keeps only its first over-long note per file.
  static bool Append(FileResult& batch, FileResult file) {
    for (auto& line : file.Lines) batch.Lines.push_back(std::move(line));
    if (!file.Overlong.empty())
      batch.Notes.push_back({batch.Lines.size(), std::move(file.Overlong)});
    return batch.Lines.size() >= kGrepMaxMatches;
  }

  void Work() {
    FileSearcher searcher(ctx_, re_, run_filter_, path_, rules_);
    base::MutexLock lock(mutex_);
    while (true) {
      while (queue_.empty() && !walk_done_) work_ready_.Wait(mutex_);
      if (queue_.empty()) return;
      auto [seq, files] = std::move(queue_.front());
      queue_.pop_front();
      FileResult r;
      lock.Unlock();
      for (const auto& file : files) {
        if (Stopped()) break;
        if (Append(r, searcher.Search(file.Path, kGrepMaxMatches - r.Lines.size(), file.Real))) {
          break;
        }
      }
      lock.Lock();
      ready_.emplace(seq, std::move(r));
      MergeLocked();
    }
  }

  // Appends the results that are next in walk order.
  void MergeLocked() REQUIRES(mutex_) {
    for (auto it = ready_.find(merged_); it != ready_.end(); it = ready_.find(merged_)) {
      FileResult& r = it->second;
      size_t note = 0;
      for (size_t i = 0; i <= r.Lines.size() && !out_.Truncated; ++i) {
        // A file's note follows its lines: it belongs after line At.
        while (note < r.Notes.size() && r.Notes[note].At == i) {
          out_.Overlong.push_back(std::move(r.Notes[note++].Text));
        }
        if (i == r.Lines.size()) break;
        out_.Lines.push_back(std::move(r.Lines[i]));
        if (out_.Lines.size() >= kGrepMaxMatches) {
          out_.Truncated = true;
          stop_ = true;
        }
      }
      ready_.erase(it);
      ++merged_;
    }
    space_.NotifyAll();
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
    std::string real_dir;
    if (auto real = RealPath(dir)) real_dir = std::move(*real);
    for (auto& [name, type] : entries) {
      if (Stopped()) return false;
      std::string child = dir == "/" ? "/" + name : dir + "/" + name;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      bool is_dir = type == DT_DIR;
      if (ignorer.Skip(child, name, is_dir)) continue;
      if (is_dir) {
        Flush();
        if (!Walk(child, ignorer)) return false;
      } else {
        std::string real;
        if (type == DT_REG && !real_dir.empty())
          real = real_dir == "/" ? "/" + name : real_dir + "/" + name;
        batch_.push_back({std::move(child), std::move(real)});
        if (batch_.size() >= kBatch) Flush();
      }
    }
    Flush();
    return true;
  }

  const base::Context& ctx_;
  const re2::RE2& re_;
  const re2::RE2* run_filter_;
  const ResolvedPath& path_;
  const ReadRules& rules_;
  std::unique_ptr<FileSearcher> inline_;
  std::vector<WalkedFile> batch_;  // the walk's files not yet handed out

  base::Mutex mutex_;  // guards everything below
  base::CondVar work_ready_;
  base::CondVar space_;
  std::deque<std::pair<size_t, std::vector<WalkedFile>>> queue_ GUARDED_BY(mutex_);
  std::map<size_t, FileResult> ready_ GUARDED_BY(mutex_);
  size_t next_seq_ GUARDED_BY(mutex_) = 0;
  size_t merged_ GUARDED_BY(mutex_) = 0;
  bool walk_done_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> stop_{false};
  GrepMatches out_ GUARDED_BY(mutex_);
};

}  // namespace

GrepMatches RunNativeGrep(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
                          const ReadRules& rules) {
  std::unique_ptr<re2::RE2> run_filter;
  if (RunFilterSound(re.pattern())) {
    run_filter = std::make_unique<re2::RE2>("(?m)" + re.pattern(), re.options());
    if (!run_filter->ok()) run_filter.reset();
  }
  struct stat st {};
  if (::stat(path.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return ParallelSearch(ctx, re, run_filter.get(), path, rules).Run(path.Path);
  }
  FileSearcher searcher(ctx, re, run_filter.get(), path, rules);
  FileResult r = searcher.Search(path.Path, kGrepMaxMatches);
  GrepMatches out;
  out.Truncated = r.Lines.size() >= kGrepMaxMatches;
  out.Lines = std::move(r.Lines);
  if (!r.Overlong.empty()) out.Overlong.push_back(std::move(r.Overlong));
  return out;
}

GrepMatches SearchFiles(const base::Context& ctx, const re2::RE2& re, const ResolvedPath& path,
                        const std::vector<std::string>& files, const ReadRules& rules) {
  std::unique_ptr<re2::RE2> run_filter;
  if (RunFilterSound(re.pattern())) {
    run_filter = std::make_unique<re2::RE2>("(?m)" + re.pattern(), re.options());
    if (!run_filter->ok()) run_filter.reset();
  }
  FileSearcher searcher(ctx, re, run_filter.get(), path, rules);
  GrepMatches out;
  for (const std::string& file : files) {
    if (ctx.Done()) break;
    FileResult r = searcher.Search(file, kGrepMaxMatches - out.Lines.size());
    out.Lines.insert(out.Lines.end(), std::make_move_iterator(r.Lines.begin()),
                     std::make_move_iterator(r.Lines.end()));
    if (!r.Overlong.empty()) out.Overlong.push_back(std::move(r.Overlong));
    if (out.Lines.size() >= kGrepMaxMatches) {
      out.Truncated = true;
      break;
    }
  }
  return out;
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
