#include "evidence/todos.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "evidence/todos_internal.h"

namespace quillmar::evidence {

namespace {

constexpr std::string_view kPending = "pending";
constexpr std::string_view kInProgress = "in_progress";
constexpr std::string_view kCompleted = "completed";

std::string Status(const TodoItem& item) { return EffectiveStatus(item); }

struct Segment {
  size_t Head;
  size_t End;
};

std::vector<Segment> Segments(const TodoList& list) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = i + 1;
    if (list[i].Level == 0) {
      while (end < list.size() && list[end].Level == 1) ++end;
    }
    out.push_back({i, end});
    i = end;
  }
  return out;
}

TodoStepMatch MatchOf(const TodoItem& item, size_t position) {
  return TodoStepMatch{
      true,       static_cast<int64_t>(position) + 1, item.Content, item.Status, item.ActiveForm,
      item.StepId};
}

base::Error CompletedAfterUnfinished(size_t position, const TodoItem& item) {
  return base::Errorf(
      "todo {} {} is completed after unfinished work; serial task lists require completed items "
      "to form a prefix",
      position + 1, base::Quote(item.Content));
}

base::Error InProgressAfterPending(size_t position, const TodoItem& item) {
  return base::Errorf(
      "todo {} {} is in_progress after pending work; the current item must be the first "
      "unfinished item",
      position + 1, base::Quote(item.Content));
}

size_t RuneCount(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    text.remove_prefix(r.Size == 0 ? 1 : r.Size);
    ++n;
  }
  return n;
}

}  // namespace

base::Result<std::string> ValidateSerialSegment(const TodoList& list, size_t head, size_t end) {
  std::string head_status = Status(list[head]);
  if (end == head + 1) return head_status;
  std::optional<size_t> first_unfinished;
  bool seen_in_progress = false;
  bool seen_pending = false;
  size_t completed = 0;
  for (size_t i = head + 1; i < end; ++i) {
    std::string status = Status(list[i]);
    if (status != kCompleted && !first_unfinished) first_unfinished = i;
    if (status == kCompleted) {
      if (seen_in_progress || seen_pending) return base::Fail(CompletedAfterUnfinished(i, list[i]));
      ++completed;
    } else if (status == kInProgress) {
      if (seen_pending) return base::Fail(InProgressAfterPending(i, list[i]));
      seen_in_progress = true;
    } else if (status == kPending) {
      seen_pending = true;
    }
  }
  if (head_status == kCompleted) {
    if (!first_unfinished) return std::string(kCompleted);
    return base::Failf(
        "phase {} {} is completed but sub-step {} {} is unfinished; complete every sub-step, then "
        "sign the phase off with complete_step",
        head + 1, base::Quote(list[head].Content), *first_unfinished + 1,
        base::Quote(list[*first_unfinished].Content));
  }
  if (head_status == kInProgress) {
    if (!first_unfinished) return std::string(kInProgress);
    return base::Failf(
        "phase {} {} cannot be in_progress while sub-step {} {} is unfinished; keep the phase "
        "pending, finish its sub-steps in order, then mark the phase in_progress to sign it off",
        head + 1, base::Quote(list[head].Content), *first_unfinished + 1,
        base::Quote(list[*first_unfinished].Content));
  }
  if (seen_in_progress) return std::string(kInProgress);
  if (completed > 0) return std::string("stale");
  return std::string(kPending);
}

base::Result<void> ValidateSerialTodos(const TodoList& list) {
  bool earlier_in_progress = false;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string status = Status(list[i]);
    if (status != kPending && status != kInProgress && status != kCompleted) {
      return base::Failf("todo {} {} has invalid status {}", i + 1, base::Quote(list[i].Content),
                         base::Quote(list[i].Status));
    }
    if (status == kInProgress) {
      if (earlier_in_progress) {
        return base::Failf(
            "todo {} {} is a second in_progress item; serial task lists allow exactly one current "
            "item",
            i + 1, base::Quote(list[i].Content));
      }
      earlier_in_progress = true;
    }
  }
  if (!list.empty() && list[0].Level == 1) {
    return base::Failf(
        "todo 1 {} is a level-1 sub-step with no phase above it; add a level-0 phase header or use "
        "level 0",
        base::Quote(list[0].Content));
  }
  bool pending_seen = false;
  bool current_seen = false;
  for (const Segment& seg : Segments(list)) {
    base::Result<std::string> status = ValidateSerialSegment(list, seg.Head, seg.End);
    if (!status) return base::Fail(status.error());
    auto first_with = [&](std::string_view want) {
      for (size_t i = seg.Head; i < seg.End; ++i) {
        if (Status(list[i]) == want) return i;
      }
      return seg.Head;
    };
    if (*status == kPending) {
      pending_seen = true;
    } else if (*status == kCompleted) {
      if (pending_seen || current_seen) {
        return base::Fail(CompletedAfterUnfinished(seg.Head, list[seg.Head]));
      }
    } else if (*status == kInProgress) {
      if (pending_seen) {
        size_t at = first_with(kInProgress);
        return base::Fail(InProgressAfterPending(at, list[at]));
      }
      current_seen = true;
    } else if (*status == "stale") {
      if (current_seen) {
        size_t at = first_with(kCompleted);
        return base::Fail(CompletedAfterUnfinished(at, list[at]));
      }
      pending_seen = true;
    }
  }
  if (!list.empty() && pending_seen && !current_seen) {
    return base::Failf("serial task list has pending work but no in_progress item");
  }
  return {};
}

bool SerialSegmentCompleted(const TodoList& list, size_t head, size_t end) {
  for (size_t i = head; i < end && i < list.size(); ++i) {
    if (Status(list[i]) != kCompleted) return false;
  }
  return true;
}

TodoList NormalizeSerialTodos(const TodoList& list) {
  TodoList out = list;
  std::vector<Segment> segments = Segments(out);
  size_t s = 0;
  while (s < segments.size() && SerialSegmentCompleted(out, segments[s].Head, segments[s].End)) ++s;
  if (s == segments.size()) return out;
  const Segment& current = segments[s];
  if (current.End == current.Head + 1) {
    out[current.Head].Status = kInProgress;
  } else {
    bool started = false;
    for (size_t i = current.Head + 1; i < current.End; ++i) {
      if (started) {
        out[i].Status = kPending;
      } else if (Status(out[i]) != kCompleted) {
        out[i].Status = kInProgress;
        started = true;
      }
    }
    out[current.Head].Status = started ? kPending : kInProgress;
  }
  for (size_t t = s + 1; t < segments.size(); ++t) {
    for (size_t i = segments[t].Head; i < segments[t].End; ++i) out[i].Status = kPending;
  }
  return out;
}

PhaseProgress FirstUnfinishedSubStep(const TodoList& list, int64_t position) {
  if (position < 0 || static_cast<size_t>(position) >= list.size()) return {};
  size_t p = static_cast<size_t>(position);
  if (list[p].Level != 0 || p + 1 >= list.size() || list[p + 1].Level != 1) return {};
  for (size_t i = p + 1; i < list.size() && list[i].Level == 1; ++i) {
    if (Status(list[i]) != kCompleted) return {true, static_cast<int64_t>(i)};
  }
  return {true, std::nullopt};
}

bool AdvanceSerialTodo(TodoList& list, int64_t position) {
  if (position < 0 || static_cast<size_t>(position) >= list.size()) return false;
  size_t p = static_cast<size_t>(position);
  if (Status(list[p]) != kInProgress) return false;
  if (FirstUnfinishedSubStep(list, position).FirstUnfinished) return false;
  list[p].Status = kCompleted;
  if (list[p].Level == 1) {
    for (size_t i = p + 1; i < list.size() && list[i].Level == 1; ++i) {
      if (Status(list[i]) == kPending) {
        list[i].Status = kInProgress;
        return true;
      }
    }
    for (size_t i = p; i-- > 0;) {
      if (list[i].Level == 1) continue;
      if (Status(list[i]) != kCompleted) list[i].Status = kInProgress;
      return true;
    }
  }
  for (const TodoItem& item : list) {
    if (Status(item) == kInProgress) return true;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (Status(list[i]) != kPending) continue;
    PhaseProgress phase = FirstUnfinishedSubStep(list, static_cast<int64_t>(i));
    if (phase.IsPhase && phase.FirstUnfinished) {
      TodoItem& sub = list[static_cast<size_t>(*phase.FirstUnfinished)];
      if (Status(sub) == kPending) sub.Status = kInProgress;
    } else {
      list[i].Status = kInProgress;
    }
    return true;
  }
  return true;
}

// ---- step texts -------------------------------------------------------------

std::string NormalizeStepText(std::string_view text) {
  std::string folded;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    size_t size = r.Size == 0 ? 1 : r.Size;
    char32_t rune = r.Rune;
    if (rune >= 0xFF01 && rune <= 0xFF5E) rune -= 0xFEE0;
    if (!base::IsSpace(rune)) {
      if (rune == r.Rune) {
        folded.append(text.substr(0, size));
      } else {
        base::AppendRune(folded, rune);
      }
    }
    text.remove_prefix(size);
  }
  return base::ToLower(folded);
}

bool SameStepText(std::string_view a, std::string_view b) {
  std::string na = NormalizeStepText(a);
  return !na.empty() && na == NormalizeStepText(b);
}

bool StepTextContains(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  size_t ca = RuneCount(a);
  size_t cb = RuneCount(b);
  size_t shorter = cb < ca ? cb : ca;
  if (shorter < 6) return false;
  return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

bool TextOverlaps(std::string_view a, std::string_view b) {
  return StepTextContains(NormalizeStepText(a), NormalizeStepText(b));
}

std::optional<int64_t> ParseStepIndex(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  t = base::TrimSpace(t);
  if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

// ---- resolving a reference --------------------------------------------------

std::optional<TodoStepMatch> MatchStepId(std::string_view reference, const TodoList& list) {
  std::string_view ref = base::TrimSpace(reference);
  if (ref.empty()) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].StepId == ref) return MatchOf(list[i], i);
  }
  return std::nullopt;
}

TodoStepMatch MatchTodoStep(std::string_view reference, const TodoList& list) {
  if (std::optional<TodoStepMatch> match = MatchStepId(reference, list)) return *std::move(match);
  std::string normalized = NormalizeStepText(reference);
  if (std::optional<int64_t> n = ParseStepIndex(normalized);
      n && *n >= 1 && static_cast<uint64_t>(*n) <= list.size()) {
    return MatchOf(list[static_cast<size_t>(*n - 1)], static_cast<size_t>(*n - 1));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (SameStepText(list[i].Content, reference) || SameStepText(list[i].ActiveForm, reference)) {
      return MatchOf(list[i], i);
    }
  }
  std::optional<size_t> only;
  for (size_t i = 0; i < list.size(); ++i) {
    if (StepTextContains(normalized, NormalizeStepText(list[i].Content)) ||
        StepTextContains(normalized, NormalizeStepText(list[i].ActiveForm))) {
      if (only) return TodoStepMatch{};
      only = i;
    }
  }
  if (only) return MatchOf(list[*only], *only);
  return TodoStepMatch{};
}

TodoStepMatch LatestTodoStep(std::string_view reference, const std::vector<Receipt>& receipts) {
  for (size_t i = receipts.size(); i-- > 0;) {
    const Receipt& r = receipts[i];
    if (r.Success && r.ToolName == "todo_write") return MatchTodoStep(reference, r.Todos);
  }
  return TodoStepMatch{};
}

// ---- identity across versions -----------------------------------------------

bool SameTodoIdentity(const TodoItem& a, const TodoItem& b) {
  if (!a.StepId.empty() && !b.StepId.empty()) return a.StepId == b.StepId;
  return SameStepText(a.Content, b.Content) || SameStepText(a.ActiveForm, b.ActiveForm);
}

bool SameTodoMatch(const TodoItem& item, const TodoStepMatch& match) {
  return SameStepText(item.Content, match.Content) ||
         SameStepText(item.ActiveForm, match.ActiveForm);
}

bool TodoContentRelates(const TodoItem& item, const TodoStepMatch& match) {
  return TextOverlaps(item.Content, match.Content) ||
         TextOverlaps(item.ActiveForm, match.ActiveForm);
}

std::optional<TodoStepMatch> MatchTodoIdentity(const TodoItem& item, const TodoList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (SameTodoIdentity(item, list[i])) return MatchOf(list[i], i);
  }
  std::optional<size_t> only;
  for (size_t i = 0; i < list.size(); ++i) {
    if (TodoContentRelates(item, MatchOf(list[i], i))) {
      if (only) return std::nullopt;
      only = i;
    }
  }
  if (only) return MatchOf(list[*only], *only);
  return std::nullopt;
}

bool PreservesCompletedTodoPositions(const TodoList& previous, const TodoList& next) {
  for (size_t p = 0; p < previous.size(); ++p) {
    if (base::TrimSpace(previous[p].Status) != kCompleted) continue;
    if (p >= next.size() || base::TrimSpace(next[p].Status) != kCompleted) return false;
    std::optional<TodoStepMatch> match = MatchTodoIdentity(previous[p], next);
    if (!match || match->Index != static_cast<int64_t>(p) + 1) return false;
  }
  return true;
}

std::vector<TodoStepMatch> IncompleteTodos(const TodoList& list) {
  std::vector<TodoStepMatch> out;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string status = Status(list[i]);
    if (status == kCompleted) continue;
    out.push_back(TodoStepMatch{true, static_cast<int64_t>(i) + 1, list[i].Content, status,
                                list[i].ActiveForm, ""});
  }
  return out;
}

// ---- complete_step arguments ------------------------------------------------

std::string CompleteStepIdentity(const ArgMap& args) {
  std::string id = StringField(args, "step_id");
  if (!id.empty()) return id;
  if (std::optional<int64_t> index = IntField(args, "step_index"); index && *index > 0) {
    return std::to_string(*index);
  }
  return StringField(args, "step");
}

namespace {

struct EvidenceEntry {
  std::string Kind;
  std::string Summary;
  std::string Command;
  std::vector<std::string> Paths;
};

bool ReadText(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Decodes the evidence list; keys match without regard to letter case.
std::optional<std::vector<EvidenceEntry>> DecodeEvidence(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<EvidenceEntry> out;
  for (const auto& item : value) {
    if (!item.is_object()) return std::nullopt;
    EvidenceEntry entry;
    for (const auto& [key, v] : item.items()) {
      std::string k = base::ToLower(key);
      bool ok = true;
      if (k == "kind")
        ok = ReadText(v, entry.Kind);
      else if (k == "summary")
        ok = ReadText(v, entry.Summary);
      else if (k == "command")
        ok = ReadText(v, entry.Command);
      else if (k == "paths") {
        if (v.is_null()) continue;
        if (!v.is_array()) return std::nullopt;
        for (const auto& p : v) {
          std::string path;
          if (!ReadText(p, path)) return std::nullopt;
          entry.Paths.push_back(std::move(path));
        }
      }
      if (!ok) return std::nullopt;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

bool CompleteStepHasProof(const ArgMap& args) {
  if (StringField(args, "result").empty()) return false;
  auto it = args.find("evidence");
  if (it == args.end()) return false;
  std::optional<std::vector<EvidenceEntry>> entries = DecodeEvidence(it->second);
  if (!entries || entries->empty()) return false;
  for (const EvidenceEntry& e : *entries) {
    std::string_view kind = base::TrimSpace(e.Kind);
    if (kind.empty() || base::TrimSpace(e.Summary).empty()) return false;
    if (kind == "diff" || kind == "files") {
      if (NormalizePaths(e.Paths).empty()) return false;
    } else if (kind == "verification") {
      if (base::TrimSpace(e.Command).empty()) return false;
    } else if (kind != "manual") {
      return false;
    }
  }
  return true;
}

}  // namespace quillmar::evidence
