#include "eventwire/mirror_batch.h"

#include "base/json.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {

MirrorBatch MarshalMirrorBatch(std::span<const Event> events, int64_t budget,
                               const MirrorEncoder& encode) {
  MirrorBatch out;
  auto everything_left = [&] {
    out.Batch.clear();
    out.Rest.assign(events.begin(), events.end());
  };
  everything_left();
  if (budget <= 0 || !encode) return out;
  const auto fits = [budget](const std::string& text) {
    return static_cast<int64_t>(text.size()) <= budget;
  };

  base::Result<std::string> empty = encode(std::span<const Event>());
  if (!empty) {
    out.Err = empty.error();
    return out;
  }
  if (!fits(*empty)) return out;
  if (events.empty()) {
    out.Encoded = std::move(*empty);
    return out;
  }

  base::Result<std::string> first = encode(events.first(1));
  if (!first) {
    out.Err = first.error();
    return out;
  }
  if (!fits(*first)) {
    out.Encoded = std::move(*empty);
    return out;
  }

  size_t low = 1;
  size_t high = events.size();
  std::string kept = std::move(*first);
  while (high > low) {
    const size_t mid = low + (high - low + 1) / 2;
    base::Result<std::string> text = encode(events.first(mid));
    if (!text) {
      out.Err = text.error();
      return out;
    }
    if (!fits(*text)) {
      high = mid - 1;
    } else {
      low = mid;
      kept = std::move(*text);
    }
  }
  out.Batch.assign(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(low));
  out.Rest.assign(events.begin() + static_cast<std::ptrdiff_t>(low), events.end());
  out.Encoded = std::move(kept);
  return out;
}

base::Result<std::string> MarshalMirrorFrames(std::string_view session_path,
                                              std::string_view mirror_id,
                                              std::span<const Event> frames) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("sessionPath", session_path);
  w.Field("mirrorId", mirror_id);
  w.Key("frames");
  w.BeginArray();
  for (const Event& frame : frames) WriteEvent(w, frame);
  w.EndArray();
  w.EndObject();
  base::Result<std::string> out = w.Finish();
  if (!out) return base::Fail(base::Wrap(out.error(), "eventwire: encode mirror batch"));
  return out;
}

}  // namespace quillmar::eventwire
