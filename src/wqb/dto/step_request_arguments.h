/*
 * Plugs the three step request readers into the command argument layer, so a command argument
 * typed as a step request is read from its parsed JSON value by that step's own deserializer and
 * its failures come back as that reader's Result.
 */
#pragma once
// The step requests as keyed command arguments.

#include "commands/arguments.h"
#include "wqb/dto/step_requests.h"

namespace zyq::commands {

template <>
struct ArgumentReader<Step1FlowRequest> {
  static Result<Step1FlowRequest> read(const nlohmann::json& v) { return deserialize_step1_flow_request(v); }
};
template <>
struct ArgumentReader<Step2FlowRequest> {
  static Result<Step2FlowRequest> read(const nlohmann::json& v) { return deserialize_step2_flow_request(v); }
};
template <>
struct ArgumentReader<Step3FlowRequest> {
  static Result<Step3FlowRequest> read(const nlohmann::json& v) { return deserialize_step3_flow_request(v); }
};

}  // namespace zyq::commands
