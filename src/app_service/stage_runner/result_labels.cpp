/*
 * Builds the labels of a run's alpha from the run record, sends them to BRAIN with a bounded
 * retry, copies them into the local record, and packages the library write. derive_alpha_labels
 * feeds both patch_alpha_metadata_for_run and apply_alpha_labels. run_alpha_write returns
 * callbacks that capture references and run later, when the moment is written and committed. Those
 * callbacks work on the caller's objects.
 */
#include "app_service/stage_runner/result_labels.h"

#include "app_service/alphas/alpha_color.h"
#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/generation/text_rules.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "notifications/send_event_notification.h"
#include "wqb/client/alpha.h"

namespace zyq::stage_runner {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

AlphaLabels derive_alpha_labels(const StepRunRecord& run, const std::string& alpha_id,
                                const AlphaItemDto& alpha) {
  // Dataset and step are trimmed but keep their case. Only the region is upper-cased, ASCII only:
  // dataset "analyst4", region " usa " and step "step2" give tag "analyst4_USA_step2".
  const std::string dataset = trimmed(run.dataset_id);
  const std::string region = ascii_upper(trimmed(run.region));
  const std::string step = trimmed(run.step_name);
  AlphaLabels labels;
  labels.tag = dataset + "_" + region + "_" + step;
  labels.name = alpha_id + "_" + labels.tag;
  labels.color = alphas::alpha_color_from_checks(alpha);
  return labels;
}

Result<AlphaItemDto> patch_alpha_metadata_for_run(const RunTaskShared& run,
                                                  const std::string& alpha_id,
                                                  const AlphaLabels& labels) {
  BrainAlphaPatch patch;
  patch.name = labels.name;
  patch.color = labels.color;
  patch.tags = std::vector<std::string>{labels.tag};
  std::optional<Error> last;
  // Each failure replaces the kept error, so the caller sees the latest one. A stop requested
  // during the wait ends the loop before the remaining attempts.
  for (int attempt = 0; attempt < kPatchAttempts; ++attempt) {
    auto patched = patch_alpha(run.client, alpha_id, patch);
    if (patched.ok()) return std::move(patched).value();
    last = std::move(patched).error();
    if (!pause(run, kPatchRetryPause)) break;
  }
  // last is empty only when no attempt ran at all.
  return last ? std::move(*last) : make_error("failed to patch alpha metadata");
}

AlphaItemDto apply_alpha_labels(AlphaItemDto alpha, const AlphaLabels& labels) {
  alpha.name = labels.name;
  alpha.color = labels.color;
  alpha.tags = {labels.tag};
  return alpha;
}

std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Each step advances by the length of the UTF-8 sequence at i, so a multi-byte character is
  // never cut. On an ASCII id, n = 8 gives its first 8 bytes.
  for (std::size_t count = 0; i < text.size() && count < n; ++count)
    i += utf8_sequence_at(text, i).length;
  return std::string(text.substr(0, i));
}

RunProgressWrite run_alpha_write(const RunTaskShared& run, const StepRunRecord& run_record,
                                 const AlphaItemDto& alpha) {
  const bool qualified = alphas::is_qualified_alpha(alpha);
  RunProgressWrite write;
  // The callback holds a reference to alpha, not a copy, and prepares its writer each time it
  // runs.
  write.rows = [&alpha](DbConnection& db, const std::string& now) -> Status {
    ZYQ_TRY(auto writer, alphas::AlphaRowWriter::prepare(db));
    return writer.write(alpha, now);
  };
  write.qualified = qualified ? 1 : 0;
  write.unqualified = qualified ? 0 : 1;
  if (qualified && run.app.state) {
    // done is completed plus invalid, and qualified comes from the counters passed in at commit,
    // not from the run record.
    write.committed = [&run, &run_record](const RunCounters& c) {
      notifications::QualifiedFound event;
      event.step_name = run_record.step_name;
      event.task_number = first_characters(run_record.id, 8);
      event.dataset = run_record.dataset_id;
      event.neutralization = run_record.neutralization;
      event.total = run_record.total_scheduled;
      event.done = c.completed + c.invalid;
      event.qualified = c.qualified;
      notifications::send_event_notification(*run.app.state, std::move(event));
    };
  }
  return write;
}

}  // namespace zyq::stage_runner
