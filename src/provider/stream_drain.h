// How a stream reader lets go of a reply it has read to the end of its
// answer. The reply's last bytes (the end of a chunked body) may still be on
// the way after the terminal event; letting the transfer end keeps its
// connection for the next request instead of cutting it off.
#pragma once

#include <chrono>
#include <cstddef>

#include "http/client.h"

namespace quillmar::provider {

// How long, and for how many bytes, a finished stream waits for the end of
// its reply before the connection is given up.
inline constexpr base::Duration kStreamDrainGrace = std::chrono::milliseconds(250);
inline constexpr size_t kStreamDrainLimit = 64 * 1024;

// Drains the rest of body within those bounds, then closes it.
inline void ReleaseFinishedBody(http::Body& body) {
  body.Drain(kStreamDrainGrace, kStreamDrainLimit);
}

}  // namespace quillmar::provider
