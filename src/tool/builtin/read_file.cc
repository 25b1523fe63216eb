// The "read_file" tool. The file is opened at the real path the read rules
// judged, without following a link swapped in after the check and without
// waiting on a FIFO or device. Its encoding is decided from its first bytes
// (at most 256 KiB), never from the whole file; the text then streams
// through the page scan. Plain and UTF-8 text is read by position, so a
// page deep in a large file starts at a line start remembered from an
// earlier page (line_index.h) instead of at the file's beginning.
#include "tool/builtin/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "fileutil/encoding/detect.h"
#include "fileutil/encoding/stream_decoder.h"
#include "tool/call_arguments.h"
#include "tool/builtin/line_index.h"
#include "tool/builtin/line_page.h"
#include "workspace/beneath.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;

constexpr size_t kHeadBytes = 8192;
constexpr size_t kSampleBytes = 262144;
constexpr size_t kChunkBytes = size_t{256} * 1024;
constexpr std::string_view kArrow = "\u2192";

struct ReadArgs {
  std::string Path;
  int64_t Offset = 0;
  int64_t Limit = 0;
};

base::Result<ReadArgs> DecodeArgs(std::string_view args) {
  ReadArgs out;
  auto read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.Int("offset", out.Offset);
    r.Int("limit", out.Limit);
  });
  if (!read) return base::Fail(read.error());
  return out;
}

// err as messages show it: for a path found through a read root, "<op>
// <display path>: <text>" with the root's real location replaced by its
// name; otherwise wrapped with prefix when one is given.
base::Error Shown(const ResolvedPath& path, const base::Error& err, std::string_view prefix);

// The answer for a file that is not there, and, word for word, for one the
// read rules forbid, so that the two cannot be told apart.
base::Error Missing(const ResolvedPath& path) {
  return Shown(path, base::OsErrorFrom("open", path.Path, ENOENT), "read");
}

base::Error Shown(const ResolvedPath& path, const base::Error& err, std::string_view prefix) {
  if (path.External) {
    return base::WrapWithMessage(err,
                                 fmt::format("read {}: {}", path.DisplayPath, path.ErrorText(err)));
  }
  if (prefix.empty()) return err;
  return base::Wrap(err, std::string(prefix) + " " + path.DisplayPath);
}

// Reads at a position until size bytes or the end of the file.
base::Result<size_t> PreadFull(int fd, char* buf, size_t size, int64_t pos,
                               const std::string& name) {
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        ::pread(fd, buf + done, size - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", name));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The file's bytes from a position on.
class FileChunks : public TextChunks {
 public:
  FileChunks(int fd, int64_t pos, std::string name)
      : fd_(fd), pos_(pos), name_(std::move(name)), buf_(kChunkBytes, '\0') {}

  base::Result<std::string_view> Next() override {
    auto n = PreadFull(fd_, buf_.data(), buf_.size(), pos_, name_);
    if (!n) return base::Fail(n.error());
    pos_ += static_cast<int64_t>(*n);
    return std::string_view(buf_.data(), *n);
  }

 private:
  int fd_;
  int64_t pos_;
  std::string name_;
  std::string buf_;
};

// The whole file through a decoder to UTF-8.
class DecodedChunks : public TextChunks {
 public:
  DecodedChunks(int fd, std::unique_ptr<enc::StreamDecoder> decoder, std::string name)
      : raw_(fd, 0, std::move(name)), decoder_(std::move(decoder)) {}

  base::Result<std::string_view> Next() override {
    while (!done_) {
      auto piece = raw_.Next();
      if (!piece) return base::Fail(piece.error());
      const bool last = piece->empty();
      auto text = decoder_->Transform(*piece, last);
      if (!text) return base::Fail(text.error());
      done_ = last;
      if (!text->empty()) {
        out_ = std::move(*text);
        return std::string_view(out_);
      }
    }
    return std::string_view();
  }

 private:
  FileChunks raw_;
  std::unique_ptr<enc::StreamDecoder> decoder_;
  std::string out_;
  bool done_ = false;
};

// UTF-16 text decoded from a line start on (the text's start, or just after
// a line-feed code unit, where a decoder starts afresh). It notes the line
// starts it passes in raw byte positions, so that a later page can start
// decoding near its first line instead of at the file's start.
class Utf16Chunks : public TextChunks {
 public:
  Utf16Chunks(int fd, LineMark start, TextForm form, std::string name)
      : raw_(fd, start.Pos, std::move(name)),
        decoder_(enc::Decoder(form == TextForm::kUtf16Be ? enc::kKindUtf16Be : enc::kKindUtf16Le)),
        big_endian_(form == TextForm::kUtf16Be),
        start_(start.Pos),
        pos_(start.Pos),
        lines_(start.Lines),
        last_mark_(start.Pos) {}

  base::Result<std::string_view> Next() override {
    while (!done_) {
      auto piece = raw_.Next();
      if (!piece) return base::Fail(piece.error());
      const bool last = piece->empty();
      NoteLineStarts(*piece);
      auto text = decoder_->Transform(*piece, last);
      if (!text) return base::Fail(text.error());
      done_ = last;
      if (!text->empty()) {
        out_ = std::move(*text);
        return std::string_view(out_);
      }
    }
    return std::string_view();
  }

  // The line starts passed, at least LineIndexCache::kStride bytes apart.
  const std::vector<LineMark>& Marks() const { return marks_; }

 private:
  // A line-feed code unit is 0A 00 (little-endian) or 00 0A (big-endian)
  // at an even distance from the start; its other byte may lie in the
  // piece before or after.
  void NoteLineStarts(std::string_view piece) {
    const char* data = piece.data();
    const size_t size = piece.size();
    if (pending_low_ && size > 0) {
      pending_low_ = false;
      if (data[0] == 0) LineEndsAt(pos_ + 1);
    }
    for (size_t from = 0; from < size;) {
      const void* hit = std::memchr(data + from, '\n', size - from);
      if (hit == nullptr) break;
      const size_t k = static_cast<size_t>(static_cast<const char*>(hit) - data);
      const int64_t at = pos_ + static_cast<int64_t>(k);
      const bool unit_start = ((at - start_) & 1) == 0;
      if (!big_endian_ && unit_start) {
        if (k + 1 < size) {
          if (data[k + 1] == 0) LineEndsAt(at + 2);
        } else {
          pending_low_ = true;
        }
      } else if (big_endian_ && !unit_start) {
        const char before = k > 0 ? data[k - 1] : last_byte_;
        if (before == 0) LineEndsAt(at + 1);
      }
      from = k + 1;
    }
    if (size > 0) last_byte_ = data[size - 1];
    pos_ += static_cast<int64_t>(size);
  }

  // A line feed ends just before raw position next.
  void LineEndsAt(int64_t next) {
    ++lines_;
    if (next - last_mark_ >= static_cast<int64_t>(LineIndexCache::kStride)) {
      if (marks_.size() < LineIndexCache::kMaxMarks) marks_.push_back(LineMark{lines_, next});
      last_mark_ = next;
    }
  }

  FileChunks raw_;
  std::unique_ptr<enc::StreamDecoder> decoder_;
  const bool big_endian_;
  const int64_t start_;
  int64_t pos_;               // raw position of the next piece
  int64_t lines_;             // line feeds before pos_, counted from the text's start
  int64_t last_mark_;         // raw position of the last mark
  char last_byte_ = 1;        // the previous piece's last byte (not 0 before any)
  bool pending_low_ = false;  // a little-endian 0A ended the previous piece
  std::vector<LineMark> marks_;
  std::string out_;
  bool done_ = false;
};

// How the file's bytes become lines.
struct TextPlan {
  bool Binary = false;
  int64_t DataStart = 0;                        // plain text and UTF-16: where lines begin
  TextForm Form = TextForm::kPlain;             // UTF-16 is paged by its own reader
  std::unique_ptr<enc::StreamDecoder> Decoder;  // set: decode the whole file
};

base::Result<TextPlan> PlanText(int fd, const std::string& name) {
  std::string head(kHeadBytes, '\0');
  auto got = PreadFull(fd, head.data(), head.size(), 0, name);
  if (!got) return base::Fail(got.error());
  head.resize(*got);
  TextPlan plan;
  std::string_view h = head;
  if (h.starts_with("\xEF\xBB\xBF")) {
    plan.DataStart = 3;
    return plan;
  }
  if (h.starts_with("\xFF\xFE")) {
    plan.DataStart = 2;
    plan.Form = TextForm::kUtf16Le;
    return plan;
  }
  if (h.starts_with("\xFE\xFF")) {
    plan.DataStart = 2;
    plan.Form = TextForm::kUtf16Be;
    return plan;
  }
  if (auto utf16 = enc::DetectUtf16NoBom(h)) {
    plan.Form = *utf16 == enc::kKindUtf16Be ? TextForm::kUtf16Be : TextForm::kUtf16Le;
    return plan;
  }
  if (h.find('\0') != std::string_view::npos) {
    plan.Binary = true;
    return plan;
  }
  std::string sample = std::move(head);
  if (sample.size() == kHeadBytes) {
    const size_t have = sample.size();
    sample.resize(kSampleBytes);
    auto more =
        PreadFull(fd, sample.data() + have, kSampleBytes - have, static_cast<int64_t>(have), name);
    if (!more) return base::Fail(more.error());
    sample.resize(have + *more);
    // A sample that stops inside the file is cut after its last line feed,
    // so a character split at its end does not spoil detection.
    if (sample.size() == kSampleBytes) {
      size_t nl = sample.rfind('\n');
      if (nl != std::string::npos) sample.resize(nl + 1);
    }
  }
  plan.Decoder = enc::Decoder(enc::Detect(sample));
  return plan;
}

bool LineStartsAt(int fd, int64_t pos, int64_t data_start, TextForm form) {
  if (pos == data_start) return true;
  if (form == TextForm::kPlain) {
    char c = 0;
    return pos > data_start && ::pread(fd, &c, 1, static_cast<off_t>(pos - 1)) == 1 && c == '\n';
  }
  char unit[2] = {};
  if (pos < data_start + 2 || (pos - data_start) % 2 != 0 ||
      ::pread(fd, unit, 2, static_cast<off_t>(pos - 2)) != 2) {
    return false;
  }
  return form == TextForm::kUtf16Be ? (unit[0] == 0 && unit[1] == '\n')
                                    : (unit[0] == '\n' && unit[1] == 0);
}

// A page of plain text whose lines begin at data_start, read from start on;
// the line starts passed are remembered for later pages.
base::Result<std::string> ReadPlainPage(const base::Context& ctx, int fd, const FileStamp& stamp,
                                        const std::string& name, int64_t data_start, LineMark start,
                                        const PageRequest& req) {
  PageRequest at = req;
  at.Start = start;
  at.MarkStride = LineIndexCache::kStride;
  std::vector<LineMark> marks;
  FileChunks chunks(fd, at.Start.Pos, name);
  auto page = ScanPage(ctx, chunks, at, &marks);
  LineIndexCache::Shared().Record(stamp, data_start, marks);
  return page;
}

// A page of UTF-16 text whose lines begin at data_start, decoded from start
// on; the line starts passed are remembered for later pages.
base::Result<std::string> ReadUtf16Page(const base::Context& ctx, int fd, const FileStamp& stamp,
                                        const std::string& name, int64_t data_start, TextForm form,
                                        LineMark start, const PageRequest& req) {
  Utf16Chunks chunks(fd, start, form, name);
  PageRequest at = req;
  // Positions of the decoded text are not the file's; the reader keeps those.
  at.Start = LineMark{start.Lines, 0};
  auto page = ScanPage(ctx, chunks, at, nullptr);
  LineIndexCache::Shared().Record(stamp, data_start, chunks.Marks(), form);
  return page;
}

}  // namespace

std::string ReadFileTool::Description() const {
  return "Read a text file with optional line offset/limit. Output prefixes each line with its "
         "1-based number (e.g. `   42→...`) so subsequent edit_file calls can target exact lines. "
         "Use `offset` and `limit` to page through large files; the tool reports total length "
         "and pagination hints in a trailer. Independent reads with no data dependency should be "
         "issued in the same round.";
}

std::string ReadFileTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"File path"},)js"
         R"js("offset":{"type":"integer","minimum":0,)js"
         R"js("description":"0-based line offset to start reading from (default 0)"},)js"
         R"js("limit":{"type":"integer","minimum":1,)js"
         R"js("description":"Maximum lines to return (default 2000)"}},)js"
         R"js("required":["path"]})js";
}

ToolPtr ReadFileTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const {
  return std::make_shared<ReadFileTool>(
      Fields{frame.WorkDir(), frame.Paths(), frame.Read(), ws.Overlay});
}

base::Result<std::string> ReadFileTool::Execute(const base::Context& ctx,
                                                std::string_view args) const {
  auto decoded = DecodeArgs(args);
  if (!decoded) return base::Fail(base::Wrap(decoded.error(), "invalid args"));
  if (decoded->Path.empty()) return base::Fail(base::New("path is required"));
  PageRequest req;
  req.Offset = std::max<int64_t>(decoded->Offset, 0);
  req.Limit = decoded->Limit < 1 ? kReadDefaultLimit : decoded->Limit;

  const ResolvedPath path = ResolveReadablePath(f_.WorkDir, decoded->Path, f_.Paths.get());
  auto real = CheckRead(ctx, f_.Rules, path.Path);
  if (!real) {
    if (base::Is(real.error(), base::kErrNotExist)) return base::Fail(Missing(path));
    return base::Fail(Shown(path, real.error(), ""));
  }

  if (f_.Overlay && !path.External && base::IsAbsPath(path.Path)) {
    if (auto text = f_.Overlay->ReadTextFile(ctx, path.Path)) {
      StringChunks chunks(*text);
      return ScanPage(ctx, chunks, req, nullptr);
    }
  }

  std::string abs = *real;
  if (!base::IsAbsPath(abs)) {
    auto made = base::AbsPath(abs);
    if (!made) return base::Fail(Shown(path, made.error(), "read"));
    abs = std::move(*made);
  }
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return base::Fail(base::Errorf(
        "{} is a directory, not a file — use the ls tool to list it, or read a specific file "
        "inside it",
        path.DisplayPath));
  }
  auto rel = base::RelPath("/", abs);
  if (!rel) return base::Fail(Shown(path, rel.error(), "read"));
  auto fd = workspace::OpenRegularFileBeneath("/", *rel);
  if (!fd) {
    if (base::Is(fd.error(), base::kErrNotExist)) return base::Fail(Missing(path));
    return base::Fail(Shown(path, fd.error(), "read"));
  }
  if (::fstat(fd->Get(), &st) != 0) {
    return base::Fail(Shown(path, base::OsErrorFrom("stat", abs), "read"));
  }
  if (auto linked = CheckOpenedRead(f_.Rules, st, path.DisplayPath); !linked) {
    if (base::Is(linked.error(), base::kErrNotExist)) return base::Fail(Missing(path));
    return base::Fail(linked.error());
  }

  // A file paged before (this very version) is known to be plain text, and
  // a line start near the page is known.
  const FileStamp stamp = FileStamp::Of(st);
  if (auto known = LineIndexCache::Shared().Nearest(stamp, req.Offset)) {
    if (LineStartsAt(fd->Get(), known->Start.Pos, known->DataStart, known->Form)) {
      if (known->Form != TextForm::kPlain) {
        return ReadUtf16Page(ctx, fd->Get(), stamp, abs, known->DataStart, known->Form,
                             known->Start, req);
      }
      return ReadPlainPage(ctx, fd->Get(), stamp, abs, known->DataStart, known->Start, req);
    }
    LineIndexCache::Shared().Forget(stamp);
  }
  auto plan = PlanText(fd->Get(), abs);
  if (!plan) return base::Fail(base::Wrap(plan.error(), "scan"));
  if (plan->Binary) {
    if (path.External) {
      return base::Fail(base::Errorf("binary file {} (NUL byte detected); not shown by read_file",
                                     path.DisplayPath));
    }
    return base::Fail(
        base::Errorf("binary file {} (NUL byte detected); use `bash hexdump` or another tool",
                     path.DisplayPath));
  }
  if (plan->Form != TextForm::kPlain) {
    return ReadUtf16Page(ctx, fd->Get(), stamp, abs, plan->DataStart, plan->Form,
                         LineMark{0, plan->DataStart}, req);
  }
  if (plan->Decoder) {
    DecodedChunks chunks(fd->Get(), std::move(plan->Decoder), abs);
    return ScanPage(ctx, chunks, req, nullptr);
  }
  return ReadPlainPage(ctx, fd->Get(), stamp, abs, plan->DataStart, LineMark{0, plan->DataStart},
                       req);
}

std::optional<ModelTextObservation> ReadFileTool::ObserveModelText(std::string_view args,
                                                                   std::string_view output) const {
  auto decoded = DecodeArgs(args);
  if (!decoded || base::TrimSpace(decoded->Path).empty()) return std::nullopt;
  ModelTextObservation out;
  out.Path = ResolveReadablePath(f_.WorkDir, decoded->Path, f_.Paths.get()).Path;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view piece = output.substr(start, end - start);
    start = end + 1;
    size_t arrow = piece.find(kArrow);
    if (arrow == std::string_view::npos || arrow == 0) continue;
    std::string_view number = base::TrimSpace(piece.substr(0, arrow));
    int64_t n = 0;
    bool digits = !number.empty() && number.size() <= 18;
    for (char c : number) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (!digits || n <= 0) continue;
    if (out.LineHashes.empty()) {
      out.StartLine = n;
    } else if (n != out.StartLine + static_cast<int64_t>(out.LineHashes.size())) {
      return std::nullopt;
    }
    out.LineHashes.push_back(base::Sha256Hex(piece.substr(arrow + kArrow.size())));
  }
  if (out.LineHashes.empty()) return std::nullopt;
  return out;
}

}  // namespace quillmar::tool::builtin
