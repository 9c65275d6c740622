#include "jobs/file_steps.h"

#include <algorithm>
#include <exception>

#include "jobs/explain.h"
#include "settings/notices.h"
#include "subtitles/selection.h"
#include "subtitles/sub_text.h"

namespace vellomi::jobs {
namespace {

std::vector<std::string> files_of(Job const& job) {
  return job.locked([](Job const& j) { return j.files; });
}

}  // namespace

subtitles::RemuxHooks remux_hooks(Job& job, double retry_wait) {
  subtitles::RemuxHooks hooks;
  hooks.tmp_tag = job.id;
  hooks.stopped = [&job] { return job.canceled.load(); };
  hooks.start_child = [&job](platform::SpawnOptions const& options) {
    return job.start_child(options);
  };
  hooks.on_phase = [&job](std::string const& phase) { job.set_phase(phase); };
  hooks.retry_wait = retry_wait;
  return hooks;
}

void tidy_subs(Job& job) {
  auto fresh = subtitles::tidy_subs(files_of(job), job.created);
  job.locked([&](Job& j) { j.files = std::move(fresh); });
}

void keep_one_sub(Job& job) {
  auto kept = subtitles::keep_one_sub(files_of(job), job.adopted);
  if (kept.dropped.empty()) return;
  job.locked([&](Job& j) {
    j.files = std::move(kept.files);
    j.legacy_subs += kept.legacy;
  });
}

void make_text(Job& job) {
  if (!job.wants().second) return;
  for (auto const& written : subtitles::make_text(files_of(job))) {
    std::string const text_path = written.string();
    job.locked([&](Job& j) {
      if (std::find(j.files.begin(), j.files.end(), text_path) == j.files.end())
        j.files.push_back(text_path);
    });
  }
}

void apply_sub_choice(Job& job, WorkParts const& parts) {
  if (job.canceled.load() || !job.wants().first) return;
  std::vector<std::string> const targets = target_videos(job);
  if (targets.empty()) return;

  subtitles::SubChoice choice;
  choice.embed = job.embed();
  choice.files = files_of(job);
  choice.sub_stems = job.locked([](Job const& j) { return j.sub_stems; });
  auto const hooks = remux_hooks(job, parts.timings.remux_retry_wait);
  auto result = subtitles::apply_sub_choice(targets, choice, hooks, *parts.video_locks);

  job.locked([&](Job& j) {
    if (result.action != subtitles::SubAction::none) j.sub_action = result.action;
    if (result.canceled) return;
    if (choice.embed) j.embedded = result.embedded;
    if (result.notes.empty()) return;
    std::vector<std::string> all = {j.warning};
    all.insert(all.end(), result.notes.begin(), result.notes.end());
    j.warning = settings::join_notes(all);
  });
}

void drop_sidecars(Job& job) {
  if (!job.wants().first) return;
  auto left = subtitles::drop_sidecars(files_of(job), job.adopted);
  job.locked([&](Job& j) {
    j.files = std::move(left.files);
    j.legacy_subs += left.legacy;
    if (left.note) j.warning = settings::join_notes({j.warning, *left.note});
  });
}

std::string sub_choice_note(std::string const& failure) {
  std::string const head = "자막 넣기/빼기를 하지 못했습니다";
  std::size_t cut = failure.find("\n\n");
  std::string first = failure.substr(0, cut);
  bool korean = false;
  for (unsigned char c : first) korean = korean || c >= 0x80;
  // A notice already has its Korean head; a bare system text goes below one.
  if (korean) return head + ": " + failure;
  std::string why = system_explanation(failure);
  return head + "." + (why.empty() ? "" : " " + why) + "\n\n" + failure;
}

void file_steps(Job& job, WorkParts const& parts) {
  tidy_subs(job);
  keep_one_sub(job);
  job.adopt_existing();
  // Adopted subtitles may have made a second one.
  keep_one_sub(job);
  // A step that reads the subtitle files (text, embedding) comes before the
  // one that deletes them.
  make_text(job);
  try {
    apply_sub_choice(job, parts);
  } catch (std::exception const& e) {
    std::string note = sub_choice_note(e.what());
    job.locked([&](Job& j) { j.warning = settings::join_notes({j.warning, note}); });
  }
  drop_sidecars(job);
}

}  // namespace vellomi::jobs
