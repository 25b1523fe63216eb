#include "agent/sampling/neighbours.h"

namespace quillmar::agent::sampling {

base::Result<std::vector<transcript::Message>> WholeTranscript::Prepare(const base::Context&,
                                                                        std::string_view, bool) {
  std::shared_ptr<session::Session> session = session_ ? session_() : nullptr;
  if (!session) return std::vector<transcript::Message>{};
  return session->Snapshot();
}

}  // namespace quillmar::agent::sampling
