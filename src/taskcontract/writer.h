// Writer classes: every write the agent makes is sorted by its effect
// profile and target paths into a class, and the class decides the write's
// duties: what must hold before it may run (a todo list and acceptance
// criteria) and what it leaves behind (verification, reviews, sign-off).
// Receipt absorption adds the duties of every successful write; the runtime
// policy's precondition guard asks for both lists before a write runs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "evidence/effects.h"
#include "taskcontract/contract.h"

namespace quillmar::taskcontract {

enum WriterClass : uint8_t {
  kWriterNone = 0,         // scratch writes and pure host-state effects: no duty
  kWriterDocs = 1,         // "docs_edit"
  kWriterProduction = 2,   // "production_edit"
  kWriterMultiFile = 3,    // "multi_file"
  kWriterSchema = 4,       // "schema_path"
  kWriterAuth = 5,         // "auth_path"
  kWriterDestructive = 6,  // "destructive"
  kWriterOpaque = 7        // "opaque_writer"
};

// The reason code of a class; "" for kWriterNone.
std::string_view ReasonOf(WriterClass writer_class);

struct WriterDuties {
  std::vector<Obligation> Preconditions;  // must hold before the write runs
  std::vector<Obligation> Obligations;    // left behind by the write
};

// The duties of a write. sequence becomes each obligation's Since (receipt
// absorption passes the receipt's, the precondition guard 0); with tests
// forbidden the verification duty is only advisory.
WriterDuties MapWriter(int64_t sequence, std::string_view workspace_root, bool tests_forbidden,
                       const evidence::EffectProfile& profile);

// The class of a write.
WriterClass ClassifyWriter(std::string_view workspace_root, const evidence::EffectProfile& profile);
// The write lands in scratch folders only (or says so by its reason).
bool IsScratchWriter(std::string_view workspace_root, const evidence::EffectProfile& profile);
// The write touches risky or concurrent code, many files or several modules,
// and so deserves an independent review.
bool ArchitectureWorthy(std::string_view workspace_root, const evidence::EffectProfile& profile);

}  // namespace quillmar::taskcontract
