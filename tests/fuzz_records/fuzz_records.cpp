// Arbitrary bytes into every record reader. A read may fail, but must never crash, hang or
// trip a sanitizer; what a reader accepts must write out and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.h"
#include "wqb/dto/alpha_item.h"
#include "wqb/dto/alpha_submission.h"
#include "wqb/dto/authentication.h"
#include "wqb/dto/challenge.h"
#include "wqb/dto/data_sets.h"
#include "wqb/dto/options.h"
#include "wqb/dto/simulation_settings.h"
#include "wqb/dto/user_profile.h"

namespace {

// Aborting, instead of returning, makes the fuzzer report a broken round-trip rule as a crash
// together with the input that caused it.
void require(bool condition) {
  if (!condition) std::abort();
}

// Records whose writer emits the keys their reader reads.
template <class T>
void round_trip(std::string_view body) {
  // A reader may reject the input; only accepted input must then write out and read back to the
  // same text.
  auto first = zyq::json::read_json_text<T>(body);
  if (!first.ok()) return;
  const std::string written = zyq::json::to_json_text(*first);
  auto again = zyq::json::read_json_text<T>(written);
  require(again.ok());
  require(zyq::json::to_json_text(*again) == written);
  // The written text read through a parsed value must give the same text, so the text and value
  // read paths agree.
  auto from_value = zyq::json::parse_json(written);
  require(from_value.ok());
  auto by_value = zyq::json::read_json_value<T>(std::move(from_value).value());
  require(by_value.ok());
  require(zyq::json::to_json_text(*by_value) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  round_trip<zyq::AlphaItemDto>(body);
  round_trip<zyq::UserProfileDto>(body);
  round_trip<std::vector<zyq::AlphaCheckDto>>(body);
  round_trip<zyq::DataSetQuery>(body);
  round_trip<zyq::ChallengeResponseDto>(body);
  round_trip<zyq::AlphaListOptionsResponseDto>(body);

  (void)zyq::read_alpha_item_from_value(body, "GET /alphas/fuzz");
  (void)zyq::read_authentication_response(body);
  (void)zyq::read_data_sets_response(body);
  (void)zyq::read_data_fields_response(body);
  (void)zyq::read_alpha_submit_response(body);
  (void)zyq::read_alpha_check_response(body);
  (void)zyq::read_simulation_options(body);
  {
    zyq::json::TextReader reader(body);
    (void)zyq::deserialize_simulation_settings(reader);
  }

  // The generic parser has its own rule: printing a parsed value and parsing that print again must
  // reproduce it exactly.
  auto value = zyq::json::parse_json(body);
  if (value.ok()) {
    const std::string text = zyq::json::to_text(*value);
    auto again = zyq::json::parse_json(text);
    require(again.ok());
    require(zyq::json::to_text(*again) == text);
    (void)zyq::read_data_set_query(*value);
    (void)zyq::read_recordset_rows(*value);
    (void)zyq::json::read_json_value<std::optional<zyq::AlphaPerformanceDto>>(*value);
    (void)zyq::json::read_json_value<zyq::AlphaItemDto>(std::move(value).value());
  }
  // libFuzzer expects 0 from every run; failures surface only as aborts or sanitizer reports.
  return 0;
}
