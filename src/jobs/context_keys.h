// The package's private context keys: the manager, the session id and the
// running job (set by the job runner, read by PublishEvidence).
#pragma once

#include <memory>
#include <string>

#include "base/context.h"

namespace quillmar::jobs {

class Manager;
class Job;

inline const base::ContextKey<std::weak_ptr<Manager>> kManagerKey;
inline const base::ContextKey<std::string> kSessionKey;
inline const base::ContextKey<std::weak_ptr<Job>> kJobKey;

}  // namespace quillmar::jobs
