// Batches of wire events that the terminal client posts to a session web
// server ("/external/frames"): the largest prefix of the waiting events
// whose encoding fits a byte budget.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "eventwire/wire_event.h"

namespace quillmar::eventwire {

// The budget the terminal client uses: 8 MiB.
inline constexpr int64_t kMirrorBatchBudget = 8 * 1024 * 1024;

// Encodes a list of wire events (the whole request body).
using MirrorEncoder = std::function<base::Result<std::string>(std::span<const Event>)>;

struct MirrorBatch {
  std::vector<Event> Batch;  // to send now
  std::vector<Event> Rest;   // still waiting
  std::string Encoded;       // the encoding of batch; empty when nothing was encoded
  base::Error Err;           // from the encoder; batch empty and rest everything then
};

// The largest n such that the encoding of the first n events fits the
// budget (found by binary search). A first event too large for the budget
// alone gives an empty batch with the encoding of the empty list, all events
// left, and no error: the caller then drops that event. A budget of 0 or
// less, or no encoder, sends nothing.
MirrorBatch MarshalMirrorBatch(std::span<const Event> events, int64_t budget,
                               const MirrorEncoder& encode);

// The mirror batch body: {"sessionPath","mirrorId","frames":[...]}.
[[nodiscard]] base::Result<std::string> MarshalMirrorFrames(std::string_view session_path,
                                                            std::string_view mirror_id,
                                                            std::span<const Event> frames);

}  // namespace quillmar::eventwire
