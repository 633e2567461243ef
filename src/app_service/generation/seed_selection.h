#pragma once
// Seeds of steps 2 and 3 from the local alpha library: the effective filter of a step
// request, the seed statement over `alphas`, the seed fingerprint and the scope keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_service/generation/seed_alpha.h"
#include "base/result.h"
#include "storage/db/connection.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

enum class SeedStep { Step2, Step3 };

// The request's seed query with tags, region, universe, instrument type and delay
// replaced from the request itself.
SeedQuery effective_seed_filter(SeedStep step, const Step2FlowRequest& request);
SeedQuery effective_seed_filter(SeedStep step, const Step3FlowRequest& request);

// The two tags a seed of this step must carry, e.g. "analyst4_usa_1step" and
// "analyst4_USA_step1" for step 2.
std::vector<std::string> seed_tags(SeedStep step, std::string_view dataset_id, std::string_view region);

// The statement text and its conditions for a filter (exposed for tests of the SQL).
std::string seed_statement_sql(const SeedQuery& filter);

Result<SeedAlpha> map_seed_alpha_row(const DbStatement& row);

Result<std::vector<SeedAlpha>> select_seed_alphas(DbConnection& db, SeedStep step,
                                                  const Step2FlowRequest& request);
Result<std::vector<SeedAlpha>> select_seed_alphas(DbConnection& db, SeedStep step,
                                                  const Step3FlowRequest& request);
// Runs the seed statement for an already effective filter.
Result<std::vector<SeedAlpha>> select_seed_alphas_with(DbConnection& db, const SeedQuery& filter);

// "seed" + 16 hex digits; changes with the seed set, each decay and expression, and
// their order; the tag does not count.
std::string seed_fingerprint(const std::vector<SeedAlpha>& seeds);

// "step2:" + eleven ":"-separated fields [+ ":" + fingerprint].
std::string step2_scope_key(const Step2FlowRequest& request, const SeedQuery& filter,
                            const std::optional<std::string>& fingerprint);
std::string step3_scope_key(const Step3FlowRequest& request, const SeedQuery& filter,
                            const std::optional<std::string>& fingerprint);

// Shortest decimal that reads back as the same number, never in exponent form.
std::string format_threshold(double value);

}  // namespace zyq
