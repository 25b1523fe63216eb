// What the curl client's tests look at beyond the client interface.
#pragma once

#include <cstddef>

#include "http/client.h"

namespace quillmar::http::detail {

// Bytes a reply body of CurlClient holds ahead of its reader: what the
// transfer received beyond the reader's buffer, and libcurl's receive buffer
// while the transfer is paused for the reader. 0 for any other body.
size_t HeldBodyBytes(const Body& body);

}  // namespace quillmar::http::detail
