#pragma once
// The checks every prepare and start command applies to its step request before any
// pool work. The first failed check's message is the answer; the record is not changed.

#include "base/result.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

Status validate_step1_request(const Step1FlowRequest& request);
Status validate_step2_request(const Step2FlowRequest& request);
Status validate_step3_request(const Step3FlowRequest& request);

}  // namespace zyq
