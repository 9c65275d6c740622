/*
 * Runs the subtitle work on a job's files, from tidying and adopting to the text file, the
 * embedding and the removal of the sidecars. file_steps fixes the order, and the later steps rely
 * on the lists the earlier ones leave in the job. Most steps copy what they need out of the job,
 * let the subtitle module work on the disk without holding the job, and store the results in a
 * short `locked` call. A failed embedding ends as a warning on the job.
 */
#include "jobs/file_steps.h"

#include <algorithm>
#include <exception>

#include "core/utf8_path.h"
#include "jobs/explain.h"
#include "jobs/work_folder.h"
#include "settings/notices.h"
#include "subtitles/selection.h"
#include "subtitles/sub_text.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

// Returns a copy, so the file work that follows does not run inside `locked`. Steps that store a
// whole new list would overwrite a file added in between, so they must not run beside another
// writer of `files`.
std::vector<std::string> files_of(Job const& job) {
  return job.locked([](Job const& j) { return j.files; });
}

}  // namespace

// The lambdas hold `job` by reference, so the hooks must not outlive it. start_process returns
// null once the job is canceled, and that null is what start_child then hands on.
subtitles::RemuxHooks remux_hooks(Job& job, double retry_wait) {
  subtitles::RemuxHooks hooks;
  hooks.tmp_tag = job.id;
  hooks.work_dir = work_folder(job);
  hooks.stop = job.stop_token();
  hooks.start_child = [&job](platform::SpawnOptions const& options) {
    return job.start_process(options);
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
  auto kept = subtitles::keep_one_sub(files_of(job), job.adopted, job.options().picked_lang());
  // Nothing deleted means that the list is still right, so the job is not written to.
  if (kept.dropped.empty()) return;
  job.locked([&](Job& j) {
    j.files = std::move(kept.files);
    j.legacy_subs += kept.legacy;
  });
}

void make_text(Job& job) {
  if (!job.wants().second) return;
  fs::path work;
  try {
    work = make_work_folder(job);
  } catch (std::exception const&) {
    return;  // without its own folder the job writes nothing
  }
  // The conversion runs on a copy of the list; its work folder is removed afterwards unless
  // something is still in it.
  auto const written_files = subtitles::make_text(files_of(job), work);
  remove_work_folder_if_empty(job);
  for (auto const& written : written_files) {
    std::string const text_path = path_to_utf8(written);
    job.locked([&](Job& j) {
      // `made` marks the file as the job's own, and the search keeps a second run from listing the
      // same path twice.
      j.made.insert(text_path);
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
  choice.picked = job.options().picked_lang();
  auto const hooks = remux_hooks(job, parts.timings.remux_retry_wait);
  // May throw; file_steps catches that together with the failures of the remux and turns both into
  // a warning.
  make_work_folder(job);  // where the remux writes
  auto result =
      subtitles::apply_sub_choice(parts.settings->folders(), targets, choice, hooks, *parts.video_locks);
  remove_work_folder_if_empty(job);

  job.locked([&](Job& j) {
    // The action is recorded even for a canceled run, while the embedded flag and the notes below
    // are left as they were.
    if (result.action != subtitles::SubAction::none) j.sub_action = result.action;
    if (result.canceled) return;
    // Written when embedding was asked for; taking tracks out leaves the flag untouched.
    if (choice.embed) j.embedded = result.embedded;
    if (result.notes.empty()) return;
    std::vector<std::string> all = {j.warning};
    all.insert(all.end(), result.notes.begin(), result.notes.end());
    j.warning = settings::join_notes(all);
  });
}

void drop_sidecars(Job& job) {
  if (!job.wants().first) return;
  // Only the job's own subtitle files may go: those it moved in or took over.
  auto [made, adopted] = job.locked([](Job const& j) { return std::make_pair(j.made, j.adopted); });
  std::vector<std::string> files;
  // Files that are no subtitles pass straight through. A subtitle passes if the job made or
  // adopted it and entry_of_job accepts it; others are not handed to the deletion and also leave
  // the job's list, which is replaced by the result.
  for (auto const& f : files_of(job)) {
    bool own = made.count(f) || adopted.count(f);
    if (!has_sub_ext(f) || (own && entry_of_job(job, path_from_utf8(f)))) files.push_back(f);
  }
  auto left = subtitles::drop_sidecars(files, job.adopted);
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
  // Looks for a byte from 0x80 up in the first paragraph. The loop variable is unsigned because a
  // plain char may be signed, and the comparison would then fail for those bytes.
  for (unsigned char c : first) korean = korean || c >= 0x80;
  // A notice already has its Korean head; a bare system text goes below one.
  if (korean) return head + ": " + failure;
  // "Permission denied: '/x'" gives the head, the read-only-folder sentence, a blank line and the
  // text itself; an unknown text goes below the bare head.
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
  // Catches here so that a failed remux costs a warning, added after an earlier one, and
  // drop_sidecars still runs.
  try {
    apply_sub_choice(job, parts);
  } catch (std::exception const& e) {
    std::string note = sub_choice_note(e.what());
    job.locked([&](Job& j) { j.warning = settings::join_notes({j.warning, note}); });
  }
  drop_sidecars(job);
}

}  // namespace vellomi::jobs
