#pragma once
// Naming, colouring and tagging a step run's alpha so that its origin and quality show
// at a glance (locally and on BRAIN), and counting it against the qualified rule.

#include <cstdint>
#include <string>

#include "app_service/stage_runner/run_context.h"
#include "base/result.h"
#include "storage/db/step_run_store.h"
#include "wqb/dto/alpha_item.h"

namespace zyq::stage_runner {

struct AlphaLabels {
  std::string name;
  std::string color;
  std::string tag;
};

inline constexpr int kPatchAttempts = 3;
inline constexpr std::chrono::seconds kPatchRetryPause{2};

// tag "{dataset}_{REGION}_{step}", name "{alpha id}_{tag}", colour by the library's rule.
AlphaLabels derive_alpha_labels(const StepRunRecord& run, const std::string& alpha_id,
                                const AlphaItemDto& alpha);

// PATCH of name, colour and the one tag, up to three attempts two seconds apart; BRAIN's
// updated record or the last failure.
Result<AlphaItemDto> patch_alpha_metadata_for_run(const RunTaskShared& run,
                                                  const std::string& alpha_id,
                                                  const AlphaLabels& labels);

// The labels written into the record itself (earlier tags dropped).
AlphaItemDto apply_alpha_labels(AlphaItemDto alpha, const AlphaLabels& labels);

// The alpha into the library of the run's workspace, as (part of) one moment of the run:
// the library row, the run's qualified or unqualified count, and once committed the
// announcement of a qualified one (QualifiedFound). The write refers to its arguments,
// which must outlive it.
RunProgressWrite run_alpha_write(const RunTaskShared& run, const StepRunRecord& run_record,
                                 const AlphaItemDto& alpha);

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t n);

}  // namespace zyq::stage_runner
