// Keeps credentials out of child processes: a process-wide registry of the
// environment variables that carry credentials, the two switches runtime
// assembly sets from the [secrets] settings, and the filters every process
// launch takes its environment from.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::secrets {

// Adds each non-empty name, trimmed and upper-cased, to the registry. The
// registry only grows for the life of the process.
void RegisterCredentialEnvKeys(std::span<const std::string> names);

// True when the trimmed name is not empty and looks like it carries a
// credential (API_KEY, ..._TOKEN, DB_PASSWORD, DB_PWD, ...).
bool EnvKeySensitive(std::string_view name);

// The NAME=value entries whose name is neither sensitive nor registered, in
// order. Entries without "=" are dropped.
std::vector<std::string> FilterEnv(std::vector<std::string> entries);

// The entries without registered credential variables (and without entries
// lacking "="), in order: what every process launch applies last, so that
// no registered key reaches a child, whatever environment it was given.
std::vector<std::string> DropRegisteredCredentials(std::vector<std::string> entries);
// This process's environment as a child should get it: with filtering on,
// FilterEnv of it; otherwise only registered credential variables (and
// entries without "=") are removed.
std::vector<std::string> ProcessEnv();

void SetFilterSubprocessEnv(bool on);
bool FilterSubprocessEnv();
// Stored here for the file and search tools, which confine reads with it.
void SetProtectSensitiveFiles(bool on);
bool ProtectSensitiveFiles();

}  // namespace quillmar::secrets
