/*
 * Binds the submission records to the json helpers. Two readers decode whole answer bodies from
 * BRAIN's submit and check endpoints. Three writers turn the front-end answers into compact text
 * or, for errors, a JSON object value.
 */
#include "wqb/dto/alpha_submission.h"

namespace zyq {

Result<AlphaSubmitResponseDto> read_alpha_submit_response(std::string_view body) {
  return json::read_json_text<AlphaSubmitResponseDto>(body);
}

Result<AlphaCheckResponseDto> read_alpha_check_response(std::string_view body) {
  return json::read_json_text<AlphaCheckResponseDto>(body);
}

std::string write_submit_outcome(const AlphaSubmitOutcome& outcome) {
  return json::to_json_text(outcome);
}

std::string write_submit_poll_result(const AlphaSubmitPollResult& result) {
  return json::to_json_text(result);
}

json::JsonValue write_submit_error_value(const AlphaSubmitError& error) {
  return json::to_json_value(error);
}

}  // namespace zyq
