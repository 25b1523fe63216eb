// The process-wide cache of compiled argument schemas behind
// argument_validation.h, exposed for tests of its bound and its sharing.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "jsonschema/schema.h"

namespace quillmar::tool::detail {

// A compiled schema with the document it came from (violations quote the
// document's keyword values), or the error compiling it gave.
struct CompiledArgumentSchema {
  nlohmann::json Document;
  std::optional<jsonschema::Schema> Schema;
  base::Error CompileError;
};

using CompiledEntry = std::shared_ptr<const CompiledArgumentSchema>;

// Least-recently-used map from fingerprint to compiled entry. Compile
// errors are kept like successes. Compiling happens outside the lock; when
// two callers miss on one fingerprint, the first entry stored wins.
class SchemaCache {
 public:
  explicit SchemaCache(size_t capacity) : capacity_(capacity) {}

  CompiledEntry GetOrCompile(const std::string& fingerprint,
                             const std::function<CompiledEntry()>& compile);
  void Invalidate(const std::string& fingerprint);
  size_t Size() const;
  bool Contains(const std::string& fingerprint) const;

 private:
  struct Slot {
    CompiledEntry Entry;
    std::list<std::string>::iterator Position;
  };

  const size_t capacity_;
  // Guards every member below.
  mutable base::Mutex mu_;
  std::unordered_map<std::string, Slot> slots_ GUARDED_BY(mu_);
  std::list<std::string> recency_ GUARDED_BY(mu_);  // most recently used first
};

// The cache ValidateJsonSchemaValue uses.
SchemaCache& ArgumentSchemaCache();

}  // namespace quillmar::tool::detail
