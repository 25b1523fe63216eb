#include "plancontract/render.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "plancontract/normalize.h"

namespace quillmar::plancontract {
namespace detail {

std::string StripListMarker(const std::string& text) {
  std::string_view view = text;
  for (std::string_view marker : {"- ", "* ", "+ "}) {
    if (view.starts_with(marker)) return std::string(base::TrimSpace(view.substr(2)));
  }
  size_t digits = 0;
  while (digits < view.size() && base::IsAsciiDigit(view[digits])) ++digits;
  if (digits > 0 && digits + 1 < view.size() && (view[digits] == '.' || view[digits] == ')') &&
      view[digits + 1] == ' ')
    return std::string(base::TrimSpace(view.substr(digits + 2)));
  return text;
}

}  // namespace detail

namespace {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

void Heading(std::string& out, std::string_view name) {
  if (!out.empty()) out += '\n';
  out += fmt::format("**{}**\n", name);
}

void StepDetails(std::string& out, const Step& step, std::string_view indent) {
  auto line = [&](const std::string& text) { out += fmt::format("{}{}\n", indent, text); };
  if (!step.VerifiedFiles.empty()) line("verified: " + Join(step.VerifiedFiles, ", "));
  if (!step.CandidateFiles.empty()) line("candidate: " + Join(step.CandidateFiles, ", "));
  for (const Criterion& c : step.Acceptance) {
    std::string label = c.Regression ? "regression" : "accept";
    if (c.Optional) label += " (optional)";
    line(fmt::format("{} [{}]: {}", label, c.Id, c.Text));
  }
  for (const Verification& v : step.Verification) {
    std::string text = "verify: " + (v.Command.empty() ? "any verification command" : v.Command);
    if (!v.Expect.empty()) text += " \u2014 " + v.Expect;
    line(text);
  }
  for (const std::string& risk : step.Risks) line("risk: " + risk);
}

std::string Trimmed(const std::string& text) { return std::string(base::TrimSpace(text)); }

}  // namespace

std::string Render(const Plan& input) {
  const Plan plan = Normalize(input);
  std::string out;
  if (!plan.Objective.empty()) out += fmt::format("**Objective** \u2014 {}\n", plan.Objective);
  if (!plan.Assumptions.empty()) {
    Heading(out, "Assumptions");
    for (const Assumption& a : plan.Assumptions) {
      std::string text = detail::StripListMarker(a.Text);
      out += a.Confirm.empty() ? fmt::format("  {}\n", text)
                               : fmt::format("  {} (confirm: {})\n", text, a.Confirm);
    }
  }
  if (!plan.NonGoals.empty()) {
    Heading(out, "Non-goals");
    for (const std::string& goal : plan.NonGoals)
      out += fmt::format("  {}\n", detail::StripListMarker(goal));
  }
  if (!plan.Steps.empty()) {
    Heading(out, "Plan");
    int number = 0;
    for (const Step& step : plan.Ordered()) {
      if (step.ParentId.empty()) {
        out += fmt::format("{}. {}\n", ++number, step.Title);
        StepDetails(out, step, "   ");
      } else {
        out += fmt::format("   - {}\n", step.Title);
        StepDetails(out, step, "     ");
      }
    }
  }
  return Trimmed(out);
}

std::string RenderDiff(const Diff& diff) {
  if (!diff.Objective && diff.Added.empty() && diff.Removed.empty() && diff.Changed.empty())
    return "";
  std::string out;
  if (diff.FromRevision > 0 && diff.ToRevision > 0)
    out += fmt::format("**Revision {} \u2192 {}**\n", diff.FromRevision, diff.ToRevision);
  if (diff.Objective) {
    out += fmt::format("\n**Objective**\n  was: {}\n  now: {}\n", diff.Objective->Before,
                       diff.Objective->After);
  }
  auto section = [&](std::string_view name, const std::vector<Step>& steps) {
    if (steps.empty()) return;
    out += fmt::format("\n**{}**\n", name);
    for (const Step& step : steps) out += fmt::format("  {}  {}\n", step.Id, step.Title);
  };
  section("Added", diff.Added);
  section("Removed", diff.Removed);
  if (!diff.Changed.empty()) {
    out += "\n**Changed**\n";
    for (const StepChange& change : diff.Changed) {
      out += fmt::format("  {}  {} ({})\n", change.After.Id, change.After.Title,
                         Join(change.Fields, ", "));
    }
  }
  section("Preserved", diff.Preserved);
  return Trimmed(out);
}

}  // namespace quillmar::plancontract
