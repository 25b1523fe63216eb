#include "http/curl_init.h"

#include <curl/curl.h>

#include <mutex>

namespace quillmar::http::detail {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quillmar::http::detail
