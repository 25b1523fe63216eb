// The process-wide registry of live job managers' owner ids. Recovery asks
// it whether a "running" record on disk belongs to a manager still alive in
// this process, which must be left alone. Its lock is independent of every
// manager and job mutex.
#pragma once

#include <string_view>

namespace quillmar::jobs {

// Adds a non-blank owner id (a manager being built).
void RegisterManagerOwner(std::string_view owner_id);
// Removes it (a manager whose tasks have all ended).
void ReleaseManagerOwner(std::string_view owner_id);
// False for a blank id.
bool ManagerOwnerIsLive(std::string_view owner_id);

}  // namespace quillmar::jobs
