#include "base/uncaught_exception.h"

#include <exception>

namespace quillmar::base::detail {

Error ErrorFromCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return Errorf("uncaught exception: {}", e.what());
  } catch (...) {
    return New("uncaught exception of unknown type");
  }
}

}  // namespace quillmar::base::detail
