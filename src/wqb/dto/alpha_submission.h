/*
 * Describes both sides of alpha submission: what BRAIN returns from the submit and check
 * endpoints, and what the two submission commands hand the front end. Each BRAIN answer nests its
 * results under an "is" stage holding check results, and the submit stage can also carry a raw
 * self-correlation record set. The front-end records carry the typed SelfCorrelationResult from
 * alpha_tables.h instead. Each RecordSpec below maps every JSON key to a member and marks it
 * required, optional or defaulted.
 */
#pragma once
// BRAIN's answers to the submission and check endpoints, and the answers that the two
// submission commands give the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "wqb/dto/alpha_metrics.h"
#include "wqb/dto/alpha_tables.h"

namespace zyq {

struct AlphaSubmitStageDto {
  std::vector<AlphaCheckDto> checks;  // missing: empty; null fails
  // The raw schema-plus-rows table; the front-end records below hold the typed
  // SelfCorrelationResult instead.
  std::optional<AlphaSelfCorrelationResponseDto> self_correlated;
};

struct AlphaSubmitResponseDto {
  AlphaSubmitStageDto is;
};

struct AlphaCheckStageDto {
  // Declared with defaulted_field, so a missing "checks" key leaves this list empty.
  std::vector<AlphaCheckDto> checks;
};

struct AlphaCheckResponseDto {
  AlphaCheckStageDto is;
};

// Whole answer bodies (whitespace around the value allowed).
Result<AlphaSubmitResponseDto> read_alpha_submit_response(std::string_view body);
Result<AlphaCheckResponseDto> read_alpha_check_response(std::string_view body);

struct AlphaSubmitOutcome {
  std::string alpha_id;
  // A 16-bit unsigned code written as "statusCode"; it is 0 by default.
  std::uint16_t status_code = 0;
  bool accepted = false;
};

// The checks are written exactly as `write_alpha_checks` writes them.
struct AlphaSubmitPollResult {
  std::vector<AlphaCheckDto> checks;
  std::optional<SelfCorrelationResult> self_correlated;
  // Required in the spec, so every written poll result has a "submitted" key.
  bool submitted = false;
};

// Only endpoint, alphaId and message are required keys; the other four members are optional and
// may be unset.
struct AlphaSubmitError {
  std::string endpoint;
  std::string alpha_id;
  std::optional<std::uint16_t> status_code;
  std::optional<std::uint64_t> timeout_seconds;
  std::string message;
  std::optional<std::vector<AlphaCheckDto>> checks;
  std::optional<SelfCorrelationResult> self_correlated;
};

// Compact text in declaration order.
std::string write_submit_outcome(const AlphaSubmitOutcome& outcome);
std::string write_submit_poll_result(const AlphaSubmitPollResult& result);
// An object value: every object's keys in byte order when written out.
json::JsonValue write_submit_error_value(const AlphaSubmitError& error);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaSubmitStageDto> {
  using R = AlphaSubmitStageDto;
  static constexpr std::string_view name = "AlphaSubmitStageDto";
  // Both keys are optional; "selfCorrelated" is read as the raw record set with untyped rows.
  static constexpr auto fields = std::make_tuple(
      optional_field("checks", &R::checks), optional_field("selfCorrelated", &R::self_correlated));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaSubmitResponseDto> {
  static constexpr std::string_view name = "AlphaSubmitResponseDto";
  static constexpr auto fields = std::make_tuple(required_field("is", &AlphaSubmitResponseDto::is));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaCheckStageDto> {
  static constexpr std::string_view name = "AlphaCheckStageDto";
  static constexpr auto fields =
      std::make_tuple(defaulted_field("checks", &AlphaCheckStageDto::checks));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaCheckResponseDto> {
  static constexpr std::string_view name = "AlphaCheckResponseDto";
  static constexpr auto fields = std::make_tuple(required_field("is", &AlphaCheckResponseDto::is));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaSubmitOutcome> {
  using R = AlphaSubmitOutcome;
  static constexpr std::string_view name = "AlphaSubmitOutcome";
  // Keys come out in this order. For example, alpha_id "a1", status_code 201 and accepted true
  // give {"alphaId":"a1","statusCode":201,"accepted":true}.
  static constexpr auto fields =
      std::make_tuple(required_field("alphaId", &R::alpha_id),
                      required_field("statusCode", &R::status_code),
                      required_field("accepted", &R::accepted));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaSubmitPollResult> {
  using R = AlphaSubmitPollResult;
  static constexpr std::string_view name = "AlphaSubmitPollResult";
  // This order fixes the key order of the text: checks, then selfCorrelated, then submitted.
  static constexpr auto fields =
      std::make_tuple(required_field("checks", &R::checks),
                      optional_field("selfCorrelated", &R::self_correlated),
                      required_field("submitted", &R::submitted));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaSubmitError> {
  using R = AlphaSubmitError;
  static constexpr std::string_view name = "AlphaSubmitError";
  // This order does not reach the output, because write_submit_error_value's object is written
  // with keys in byte order: alphaId, checks, endpoint, message, selfCorrelated, statusCode,
  // timeoutSeconds.
  static constexpr auto fields = std::make_tuple(
      required_field("endpoint", &R::endpoint), required_field("alphaId", &R::alpha_id),
      optional_field("statusCode", &R::status_code),
      optional_field("timeoutSeconds", &R::timeout_seconds), required_field("message", &R::message),
      optional_field("checks", &R::checks), optional_field("selfCorrelated", &R::self_correlated));
};
