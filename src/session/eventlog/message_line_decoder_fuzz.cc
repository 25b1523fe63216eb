// Fuzzes the one-pass line decoder against the full message decoder: any
// line it answers for, the full decoder must read to the same message; it
// calls the line canonical exactly when encoding that message gives the
// line back; and a canonical line less its "createdAt" member is the
// message's storage form. It may decline anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "session/eventlog/message_line_decoder.h"
#include "session/storage_form.h"

namespace {

using namespace quillmar;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "message line decoder broke: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(bytes), size);
  const std::optional<session::eventlog::detail::FastDecodedMessage> fast =
      session::eventlog::detail::DecodeMessageLine(line);
  if (!fast) return 0;
  const base::Result<transcript::Message> full = transcript::UnmarshalMessage(line);
  Check(full.has_value(), "read a line the full decoder refuses");
  Check(fast->Message == *full, "read a message other than the full decoder's");
  const base::Result<std::string> again = transcript::MarshalMessage(*full);
  Check(again.has_value(), "read a message that does not encode");
  Check(fast->Canonical == (*again == line), "called the line canonical wrongly");
  if (fast->Canonical) {
    Check(fast->CreatedAtBegin <= fast->CreatedAtEnd && fast->CreatedAtEnd <= line.size(),
          "the createdAt member lies outside the line");
    std::string form(line.substr(0, fast->CreatedAtBegin));
    form += line.substr(fast->CreatedAtEnd);
    Check(form == session::StorageForm(*full).value(), "the storage form differs");
  }
  return 0;
}
