#pragma once
// A second loopback port of the standalone fake BRAIN through which an end-to-end test
// scripts it while the application talks to it: demand face re-authentication, expire
// the sessions, slow simulations down, make them and their alphas fail. Each call answers
// 204, or 400 with a reason.
//
//   POST /face-required?user=U&on=1   every password sign-in of U demands a face check
//   POST /expire-sessions             every live session answers 401 from now on
//   POST /simulation-progress-polls?n=N
//   POST /rate-limit?limit=L&remaining=R&reset=S
//   POST /simulation-ends?cycle=complete,error,warning,warning-alpha   (empty: all complete)
//   POST /alpha-less-polls?n=N        finished answers without an alpha id first
//   POST /alpha-detail-failures?n=N   GET /alphas/{id} answers 404 N times (-1: for good)
//   POST /patch-failures?n=N          PATCH /alphas/{id} answers 500 N times (-1: always)

#include <memory>
#include <string>

#include "base/result.h"
#include "fake_brain/fake_brain.h"

namespace zyq::fake_brain {

class ControlServer {
 public:
  explicit ControlServer(FakeBrain& brain);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on host and a free port in a background thread.
  Status start(const std::string& host = "127.0.0.1");
  std::string base_url() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zyq::fake_brain
