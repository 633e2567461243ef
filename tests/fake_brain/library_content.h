#pragma once
// Content for the alpha library's BRAIN calls: profit-and-loss record sets in the
// strict and the lenient forms, submitted alphas as the list of submitted alphas holds
// them, and submission verdicts with their checks. Hand them to a FakeBrain through
// add_alpha, set_pnl and push_response.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fake_brain/fake_brain.h"

namespace zyq::fake_brain {

// Cumulative (date, value) records.
using PnlRecords = std::vector<std::pair<std::string, double>>;

// {"schema": {...}, "records": [["2024-01-01", 100.0], ...]}
nlohmann::json pnl_strict(const PnlRecords& records);
// {"results": [{"date": "2024-01-01", "pnl": "100"}, ...]}: no schema, object rows,
// values as decimal texts.
nlohmann::json pnl_lenient(const PnlRecords& records);
// Cumulative records of `days` consecutive days from 2024-01-01 whose daily values are
// `daily(i)`.
PnlRecords pnl_from_daily(int days, double (*daily)(int));

// An alpha as BRAIN lists it once submitted: stage OS, status ACTIVE, a submission date.
nlohmann::json make_submitted_alpha(const std::string& id, const std::string& date_submitted,
                                    const std::string& region = "USA");

// One check as BRAIN writes it.
nlohmann::json make_check(const std::string& name, const std::string& result,
                          nlohmann::json value = nullptr, nlohmann::json limit = nullptr);

// The answer to GET /alphas/{id}/submit: `status` with {"is": {"checks": checks}}.
CannedResponse submit_verdict(int status, nlohmann::json checks);

// Canned answers of a profit-and-loss request that is no record set.
CannedResponse pnl_not_found();
CannedResponse pnl_not_json();
CannedResponse pnl_empty_body();

}  // namespace zyq::fake_brain
