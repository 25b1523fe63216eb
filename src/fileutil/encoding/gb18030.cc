#include "fileutil/encoding/gb18030.h"

#include <iconv.h>

#include <cerrno>

#include "base/utf8.h"

namespace quillmar::fileutil::encoding::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One conversion direction. An iconv handle keeps shift state between
// calls, so each user owns its own; handles are never shared by threads.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) ::iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool Ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  enum class Stop { kDone, kInvalid, kIncomplete };

  // Converts from the front of input into out until input is used up or a
  // sequence is invalid (input then starts with it) or cut off at the end.
  Stop Convert(std::string_view& input, std::string& out) {
    char buffer[8192];
    while (!input.empty()) {
      char* in = const_cast<char*>(input.data());
      size_t in_left = input.size();
      char* to = buffer;
      size_t to_left = sizeof buffer;
      size_t result = ::iconv(handle_, &in, &in_left, &to, &to_left);
      int code = errno;
      out.append(buffer, static_cast<size_t>(to - buffer));
      input.remove_prefix(input.size() - in_left);
      if (result != static_cast<size_t>(-1)) continue;
      if (code == E2BIG) continue;
      // A failed step may leave partial state; start the next one clean.
      ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
      return code == EINVAL ? Stop::kIncomplete : Stop::kInvalid;
    }
    return Stop::kDone;
  }

 private:
  iconv_t handle_;
};

// Decodes as much of input as it can, U+FFFD for each invalid byte; stops
// at a truncated sequence (left in input) unless last is set.
std::string DecodeLenient(Iconv& converter, std::string_view& input, bool last) {
  std::string out;
  out.reserve(input.size() * 3 / 2);
  for (;;) {
    switch (converter.Convert(input, out)) {
      case Iconv::Stop::kDone:
        return out;
      case Iconv::Stop::kInvalid:
        out += kReplacement;
        input.remove_prefix(1);
        break;
      case Iconv::Stop::kIncomplete:
        if (last) {
          out += kReplacement;
          input = {};
        }
        return out;
    }
  }
}

class Gb18030Decoder : public StreamDecoder {
 public:
  base::Result<std::string> Transform(std::string_view piece, bool last) override {
    if (!converter_.Ok()) return base::Failf("gb18030: the C library has no GB18030 converter");
    pending_.append(piece);
    std::string_view input = pending_;
    std::string out = DecodeLenient(converter_, input, last);
    pending_ = std::string(input);
    return out;
  }

 private:
  Iconv converter_{"UTF-8", "GB18030"};
  std::string pending_;  // the start of a sequence cut at the end of a piece
};

}  // namespace

std::optional<std::string> DecodeGb18030Strict(std::string_view data) {
  Iconv converter("UTF-8", "GB18030");
  if (!converter.Ok()) return std::nullopt;
  std::string out;
  if (converter.Convert(data, out) != Iconv::Stop::kDone) return std::nullopt;
  return out;
}

std::string DecodeGb18030Lenient(std::string_view data) {
  Iconv converter("UTF-8", "GB18030");
  // Without a converter nothing can be read as GB18030; keep what is UTF-8.
  if (!converter.Ok()) return base::SanitizeUtf8(data);
  return DecodeLenient(converter, data, /*last=*/true);
}

std::optional<std::string> EncodeGb18030(std::string_view text) {
  if (!base::IsValidUtf8(text)) return std::nullopt;
  Iconv converter("GB18030", "UTF-8");
  if (!converter.Ok()) return std::nullopt;
  std::string out;
  if (converter.Convert(text, out) != Iconv::Stop::kDone) return std::nullopt;
  return out;
}

std::unique_ptr<StreamDecoder> NewGb18030Decoder() { return std::make_unique<Gb18030Decoder>(); }

}  // namespace quillmar::fileutil::encoding::detail
