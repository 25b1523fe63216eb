#include "jobs/records.h"

#include "base/json.h"

namespace quillmar::jobs {

base::Result<std::string> EncodeView(const View& view) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("id", view.ID);
  w.Field("kind", view.Kind);
  w.Field("label", view.Label);
  w.Field("status", view.Status);
  w.Field("startedAt", view.StartedAt);
  w.EndObject();
  return w.Finish();
}

std::vector<DoneSignal> SessionTeardown::DoneChannels() const {
  std::vector<DoneSignal> out;
  out.reserve(Targets.size());
  for (const Target& t : Targets) out.push_back(t.Done);
  return out;
}

}  // namespace quillmar::jobs
