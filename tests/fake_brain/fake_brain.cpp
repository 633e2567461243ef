/*
 * Runs an in-process HTTP server that imitates the research API for tests: Basic sign-in with an
 * optional face check, cookie sessions, alpha listing, detail, patch and submit, simulations,
 * paged data sets and fields, and OPTIONS schemas. FakeBrain's public methods lock State::mu and
 * change the one shared State. Every request enters State::handle, which logs it, serves any
 * canned response queued or set for its method and path, and otherwise routes to built-in handlers
 * while holding the mutex. start must run before clients connect, and seed fills alphas and data
 * sets from a reproducible generator that tests later inspect through the recorded requests.
 */
#include "fake_brain/fake_brain.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "fake_brain/fake_simulations.h"
#include "fake_brain/simulation_catalogue.h"
#include "http/url.h"

namespace zyq::fake_brain {

using nlohmann::json;

namespace {

// Name of the single session cookie that sign_in sets and that authorize and face_confirm read.
constexpr const char* kSessionCookie = "t";
// Body of every 401 from authorize, whether the session is missing, unknown, expired or points at
// a removed account.
constexpr const char* kExpiredBody = R"({"detail":"Incorrect authentication credentials."})";

// Decodes the standard base64 alphabet six bits at a time; bits starts at -8 so a byte is emitted
// only once eight bits have built up. Decoding stops at the first '=' and any other foreign
// character makes the whole result empty. Example: "YWI=" gives values 24, 22 and 8, which emit 97
// and then 98, that is "ab".
std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    if (c == '=') break;
    const auto pos = chars.find(static_cast<char>(c));
    if (pos == std::string::npos) return {};
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// Splits the Cookie header on ';', drops leading spaces of each pair and returns the value of the
// first pair that starts with "name=", or an empty string. Example: "a=1; t=abc" with name "t"
// returns "abc".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string cookies = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    auto end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    // Matching the prefix together with '=' keeps a cookie named "tt" from answering a lookup for
    // "t".
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// Missing and empty query values both come back empty, and every filter below treats empty as "no
// filter".
std::string param(const httplib::Request& req, const std::string& key) {
  return req.has_param(key.c_str()) ? req.get_param_value(key.c_str()) : std::string();
}

// Absent, non-numeric or out-of-range values give nullopt because stoll throws for them; stoll
// reads leading digits, so "12abc" gives 12.
std::optional<long long> int_param(const httplib::Request& req, const std::string& key) {
  if (!req.has_param(key.c_str())) return std::nullopt;
  try {
    return std::stoll(req.get_param_value(key.c_str()));
  } catch (...) {
    return std::nullopt;
  }
}

// Profile served by GET /users/{id}; add_account fills it in only when an account arrives without
// one.
json default_profile(const std::string& id, const std::string& email) {
  return json{{"id", id},
              {"email", email},
              {"telephone", nullptr},
              {"firstName", "Test"},
              {"lastName", "User"},
              {"fullName", "Test User"},
              {"gender", nullptr},
              {"dateCreated", "2025-01-02T03:04:05-05:00"},
              {"dateVerified", nullptr},
              {"dateApproved", nullptr},
              {"verified", true},
              {"approved", true},
              {"address", {{"country", "CN"}}},
              {"education", {{"university", nullptr}}},
              {"auxiliary",
               {{"campaign",
                 {{"campaign", nullptr},
                  {"source", nullptr},
                  {"medium", nullptr},
                  {"term", nullptr},
                  {"content", nullptr}}}}},
              {"geniusLevel", "GOLD"}};
}

// One entry of an alpha's "is.checks" array, as built by make_alpha and echoed by the submit
// verdict.
json check(const std::string& name, const std::string& result, double limit, double value) {
  return json{{"name", name}, {"result", result}, {"limit", limit}, {"value", value}};
}

// Builds a table schema whose column titles repeat the column names; the pnl recordset and the
// self-correlation table use it.
json table_schema(const std::string& name, const std::string& title,
                  const std::vector<std::pair<std::string, std::string>>& columns) {
  json props = json::array();
  for (const auto& [n, t] : columns) props.push_back({{"name", n}, {"title", n}, {"type", t}});
  return json{{"name", name}, {"title", title}, {"properties", props}};
}

// Seconds are always zero and the offset always -05:00; the pnl generator takes substr(0, 10) as
// the plain date part.
std::string date_text(int year, int month, int day, int hour, int minute) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00-05:00", year, month, day, hour,
                minute);
  return buf;
}

// Seconds since the epoch of an RFC 3339 text ("2026-06-01T09:00:00-05:00", "...Z",
// or a bare date); nullopt when it does not parse. Lets date windows compare instants.
std::optional<long long> epoch_seconds(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The text must start with a full year-month-day, otherwise it yields nullopt, which alpha_list
  // then treats as matching nothing.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
  // Ten is the length of the year-month-day part; a bare date skips the time branch and counts as
  // midnight UTC.
  std::size_t pos = 10;
  long long offset = 0;
  if (text.size() > pos && (text[pos] == 'T' || text[pos] == ' ')) {
    // Seconds may be left out: "09:00" parses two fields and leaves se at zero.
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d:%2d", &h, &mi, &se) < 2) return std::nullopt;
    // Searching from just after the 'T' keeps the date's own hyphens out; a 'Z' or no zone marker
    // leaves the offset at zero.
    pos = text.find_first_of("Z+-", pos + 1);
    if (pos != std::string::npos && text[pos] != 'Z') {
      int oh = 0, om = 0;
      // The sign covers both hours and minutes: "-05:00" gives an offset of -18000, and the return
      // line subtracts it, adding five hours to reach UTC.
      if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) >= 1)
        offset = (text[pos] == '-' ? -1 : 1) * (oh * 3600LL + om * 60LL);
    }
  }
  // Days from civil (proleptic Gregorian).
  y -= mo <= 2;
  // Counts whole 400-year eras of 146097 days; subtracting 399 first makes division round negative
  // years downward.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Months are counted from March so the leap day falls last; (153*m+2)/5 gives the days before
  // month m, e.g. 0 for March and 31 for April.
  const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468 moves day zero to the Unix epoch so the result is in seconds since the
  // epoch.
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + h * 3600LL + mi * 60LL + se - offset;
}

}  // namespace

// Compares names case-insensitively and returns the first match; checking the lengths first keeps
// std::equal within name's bounds.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return std::nullopt;
}

// Splits on commas and drops empty items without trimming: "a,,b," gives "a" and "b", and "a, b"
// gives "a" and " b". Looping while from <= size and mapping npos to the size picks up the item
// after the last comma.
std::vector<std::string> comma_separated(std::string_view list) {
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= list.size()) {
    const auto comma = std::min(list.find(',', from), list.size());
    if (comma > from) items.emplace_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return items;
}

// Builds a complete alpha record with fixed settings; the check results come from thresholds, so a
// sharpe of 1.3 passes LOW_SHARPE (limit 1.25) and a turnover of 0.8 fails HIGH_TURNOVER (limit
// 0.7), while SELF_CORRELATION stays PENDING.
json make_alpha(const std::string& id, const std::string& date_created, const std::string& code,
                double sharpe, double fitness, double turnover) {
  json checks =
      json::array({check("LOW_SHARPE", sharpe >= 1.25 ? "PASS" : "FAIL", 1.25, sharpe),
                   check("LOW_FITNESS", fitness >= 1.0 ? "PASS" : "FAIL", 1.0, fitness),
                   check("LOW_TURNOVER", turnover >= 0.01 ? "PASS" : "FAIL", 0.01, turnover),
                   check("HIGH_TURNOVER", turnover <= 0.7 ? "PASS" : "FAIL", 0.7, turnover),
                   json{{"name", "SELF_CORRELATION"}, {"result", "PENDING"}}});
  // pnl and returns scale with sharpe, so a sharpe of 2.0 gives pnl 2000000 and returns 0.16; the
  // IS stage and UNSUBMITTED status are what an accepted submit poll later overwrites.
  return json{{"id", id},
              {"type", "REGULAR"},
              {"author", "UX12345"},
              {"settings",
               {{"instrumentType", "EQUITY"},
                {"region", "USA"},
                {"universe", "TOP3000"},
                {"delay", 1},
                {"decay", 5},
                {"neutralization", "SUBINDUSTRY"},
                {"truncation", 0.08},
                {"pasteurization", "ON"},
                {"unitHandling", "VERIFY"},
                {"nanHandling", "ON"},
                {"language", "FASTEXPR"},
                {"visualization", false},
                {"testPeriod", "P1Y"}}},
              {"regular", {{"code", code}, {"description", nullptr}, {"operatorCount", 2}}},
              {"dateCreated", date_created},
              {"dateSubmitted", nullptr},
              {"dateModified", date_created},
              {"name", nullptr},
              {"favorite", false},
              {"hidden", false},
              {"color", nullptr},
              {"category", nullptr},
              {"tags", json::array()},
              {"classifications", json::array()},
              {"grade", "AVERAGE"},
              {"stage", "IS"},
              {"status", "UNSUBMITTED"},
              {"is",
               {{"pnl", 1000000.0 * sharpe},
                {"bookSize", 20000000.0},
                {"longCount", 1500},
                {"shortCount", 1480},
                {"turnover", turnover},
                {"returns", 0.08 * sharpe},
                {"drawdown", 0.05},
                {"margin", 0.0012},
                {"sharpe", sharpe},
                {"fitness", fitness},
                {"startDate", "2019-01-01"},
                {"checks", checks}}},
              {"os", nullptr},
              {"train", nullptr},
              {"test", nullptr},
              {"prod", nullptr},
              {"competitions", nullptr},
              {"themes", nullptr},
              {"pyramids", nullptr},
              {"pyramidThemes", nullptr},
              {"team", nullptr},
              {"origin", nullptr}};
}

// Server-side session keyed by cookie token; calls counts the requests that reached authorize, and
// once expired is set it stays set.
struct Session {
  std::string username;
  int calls = 0;
  bool expired = false;
};


// Holds all mutable server state; every public setter locks mu, and handle holds it while logging
// and while routing, so each handler runs with it held.
struct FakeBrain::State {
  mutable std::mutex mu;
  httplib::Server server;
  std::thread thread;
  std::string host = "127.0.0.1";
  int port = 0;

  std::map<std::string, FakeAccount> accounts;      // by username
  std::map<std::string, Session> sessions;          // by cookie token
  // The three face maps share the inquiry id as their key; an inquiry stays in them until
  // face_confirm succeeds.
  std::map<std::string, std::string> face_pending;  // inquiry id -> username
  std::map<std::string, std::string> face_tokens;   // inquiry id -> pending cookie token
  std::map<std::string, bool> face_done;            // inquiry id -> completed
  // Only reported as token.expiry in auth_summary; sessions here never expire by clock.
  double token_expiry = 14400.0;
  // Zero turns the limit off; otherwise a session's call number expire_after + 1 and every later
  // call get 401.
  int expire_after = 0;
  // new_id increments before formatting, so the first id for a prefix ends in 00001.
  std::map<std::string, std::uint64_t> next_id;  // per prefix: sim00001, N00001, ...

  // One-shot responses per "METHOD path", served front first and ahead of standing ones, which
  // repeat until cleared.
  std::map<std::string, std::deque<CannedResponse>> pushed;
  std::map<std::string, CannedResponse> standing;

  // seed sorts this by dateCreated ascending; add_alpha only appends.
  std::vector<json> alphas;  // newest last
  json data_sets = json::array();
  json data_fields = json::array();
  json challenge;
  std::map<std::string, json> pnl;
  FakeSimulations sims;
  // Number of submit status polls per alpha answered as still pending before acceptance;
  // submit_polls keeps the count for each alpha.
  int submit_pending_polls = 1;
  std::map<std::string, int> submit_polls;

  std::vector<RecordedRequest> log;

  // Returns 32 hex characters from two 64-bit draws; the seed mixes a process-wide atomic counter
  // with the clock, so two calls within one clock tick still start from different seeds.
  std::string token() {
    static std::atomic<std::uint64_t> counter{1};
    std::mt19937_64 rng(
        counter++ * 0x9E3779B97F4A7C15ull ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return buf;
  }

  // Example: the first new_id("sim") gives "sim00001"; past 99999 the number simply grows wider.
  std::string new_id(const char* prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%05llu", prefix,
                  static_cast<unsigned long long>(++next_id[prefix]));
    return buf;
  }

  std::string base_url() const { return "http://" + host + ":" + std::to_string(port); }

  // The content type defaults to JSON; only the persona GET page passes HTML.
  void reply(httplib::Response& res, int status, const std::string& body,
             const std::string& content_type = "application/json") {
    res.status = status;
    res.set_content(body, content_type.c_str());
  }
  void reply_json(httplib::Response& res, int status, const json& body) {
    reply(res, status, body.dump());
  }

  // The signed-in account of a request, or nullptr after answering 401 (mutex held).
  const FakeAccount* authorize(const httplib::Request& req, httplib::Response& res) {
    // A missing cookie, an unknown token, an expired session and a vanished account all give the
    // same 401 body.
    const std::string tok = cookie_value(req, kSessionCookie);
    auto it = sessions.find(tok);
    if (tok.empty() || it == sessions.end()) {
      reply(res, 401, kExpiredBody);
      return nullptr;
    }
    Session& s = it->second;
    // Counting comes before the limit test, so with expire_after 2 calls one and two pass, while
    // call three fails and marks the session expired for good.
    ++s.calls;
    if (s.expired || (expire_after > 0 && s.calls > expire_after)) {
      s.expired = true;
      reply(res, 401, kExpiredBody);
      return nullptr;
    }
    auto acc = accounts.find(s.username);
    if (acc == accounts.end()) {
      reply(res, 401, kExpiredBody);
      return nullptr;
    }
    return &acc->second;
  }

  // face_confirm passes the pending token the client already holds so that cookie becomes the
  // session; otherwise a fresh token is drawn. Any session under the same token is replaced with
  // calls reset to zero.
  void issue_session(httplib::Response& res, const std::string& username,
                     const std::string& reuse_token = {}) {
    const std::string tok = reuse_token.empty() ? token() : reuse_token;
    sessions[tok] = Session{username};
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + tok + "; Path=/; HttpOnly");
  }

  // Payload answered by password sign-in, face confirmation and GET /authentication.
  json auth_summary(const FakeAccount& a) const {
    return json{{"user", {{"id", a.user_id}}},
                {"token", {{"expiry", token_expiry}}},
                {"permissions", a.permissions}};
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  void sign_in(const httplib::Request& req, httplib::Response& res);
  void face_confirm(const httplib::Request& req, httplib::Response& res);
  void alpha_list(const httplib::Request& req, httplib::Response& res, const FakeAccount& a);
  // Copies a simulation answer's headers, status and body into the response.
  void send(httplib::Response& res, const FakeSimulations::Answer& a) {
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    reply(res, a.status, a.body);
  }
  void options(const std::string& path, httplib::Response& res);
  void list_page(const httplib::Request& req, httplib::Response& res, const json& items,
                 const std::function<bool(const json&)>& keep);
  // Returns a pointer into alphas, which any later push_back can invalidate, so callers use it
  // only while mu is held and alphas is unchanged.
  json* find_alpha(const std::string& id) {
    for (auto& a : alphas)
      if (a["id"] == id) return &a;
    return nullptr;
  }
};

// Every instance starts with one account and a challenge document, so tests can sign in without
// setup.
FakeBrain::FakeBrain() : state_(std::make_unique<State>()) {
  FakeAccount a;
  a.username = "user@example.com";
  a.password = "secret";
  a.user_id = "UX12345";
  add_account(a);
  state_->challenge = json{{"id", "challenge-2026"},
                           {"name", "IQC 2026"},
                           {"leaderboard",
                            {{"rank", 12},
                             {"user", {{"id", "UX12345"}, {"name", {{"fullName", "Test User"}}}}},
                             {"level", "EXPERT"},
                             {"score", 1234.5},
                             {"isScore", 1200.0},
                             {"alphas", 42},
                             {"country", "CN"}}}};
}

// Stopping here joins the listen thread before State and its server are destroyed.
FakeBrain::~FakeBrain() { stop(); }

Status FakeBrain::start(const std::string& host, int port) {
  State& s = *state_;
  s.host = host;
  s.server.set_keep_alive_max_count(1000);
  s.server.set_tcp_nodelay(true);
  // Idle keep-alive connections hold a worker each; enough workers that concurrent
  // clients never queue behind them.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // One catch-all handler for all six methods sends every request through State::handle, where the
  // routing lives.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    state_->handle(req, res);
  };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Put(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);
  // Port 0 lets the server pick a free port, which port() and base_url() then report.
  if (port == 0) {
    s.port = s.server.bind_to_any_port(host);
    if (s.port <= 0) return make_error("fake brain could not bind " + host);
  } else {
    if (!s.server.bind_to_port(host.c_str(), port)) {
      return make_error("fake brain could not bind " + host + ":" + std::to_string(port));
    }
    s.port = port;
  }
  // Listening runs on a background thread; the wait loop lets callers send requests as soon as
  // start returns.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ok_status();
}

// Blocks until another thread calls stop, because joining waits for the listen thread to finish.
Status FakeBrain::listen_blocking(const std::string& host, int port) {
  ZYQ_TRY_STATUS(start(host, port));
  if (state_->thread.joinable()) state_->thread.join();
  return ok_status();
}

// server.stop makes listen return so the join can finish; on a second call the thread is no longer
// joinable and the join is skipped.
void FakeBrain::stop() {
  if (!state_) return;
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeBrain::port() const { return state_->port; }
std::string FakeBrain::base_url() const { return state_->base_url(); }

// An account with the same username replaces the earlier one; a null profile gets the default
// built from user_id and username.
void FakeBrain::add_account(FakeAccount account) {
  std::lock_guard lk(state_->mu);
  if (account.profile.is_null())
    account.profile = default_profile(account.user_id, account.username);
  state_->accounts[account.username] = std::move(account);
}

void FakeBrain::set_face_required(const std::string& username, bool required) {
  std::lock_guard lk(state_->mu);
  // An unknown username gets a new default-constructed entry holding only this flag.
  state_->accounts[username].face_required = required;
}

// Marks every pending inquiry of the user as done; the client still has to POST
// /authentication/persona to get a session.
void FakeBrain::complete_face(const std::string& username) {
  std::lock_guard lk(state_->mu);
  for (const auto& [inquiry, user] : state_->face_pending)
    if (user == username) state_->face_done[inquiry] = true;
}

void FakeBrain::set_token_expiry(double seconds) {
  std::lock_guard lk(state_->mu);
  state_->token_expiry = seconds;
}

void FakeBrain::expire_sessions_after(int calls) {
  std::lock_guard lk(state_->mu);
  state_->expire_after = calls;
}

// Only existing sessions are flagged; sessions issued afterwards start fresh.
void FakeBrain::expire_all_sessions() {
  std::lock_guard lk(state_->mu);
  for (auto& [_, s] : state_->sessions) s.expired = true;
}

// The key matches handle's "METHOD path" key, where path is the request path without its query
// string.
void FakeBrain::push_response(const std::string& method, const std::string& path,
                              CannedResponse response) {
  std::lock_guard lk(state_->mu);
  state_->pushed[method + " " + path].push_back(std::move(response));
}

void FakeBrain::set_response(const std::string& method, const std::string& path,
                             CannedResponse response) {
  std::lock_guard lk(state_->mu);
  state_->standing[method + " " + path] = std::move(response);
}

// Recorded requests, sessions and data are left as they are.
void FakeBrain::clear_responses() {
  std::lock_guard lk(state_->mu);
  state_->pushed.clear();
  state_->standing.clear();
}

// The same seed gives the same alphas (ids A000001 upward, spread over options.months months) and
// the same four data sets with their fields, followed by the regional data sets.
void FakeBrain::seed(const SeedOptions& options) {
  std::lock_guard lk(state_->mu);
  State& s = *state_;
  std::mt19937 rng(options.seed);
  std::uniform_real_distribution<double> sharpe(0.3, 2.4), fitness(0.2, 1.8), turnover(0.02, 0.6);
  const std::vector<std::string> fields{"close", "open", "volume", "vwap", "returns", "cap"};
  const std::vector<std::string> ops{"rank", "ts_rank", "zscore", "ts_delta", "ts_mean"};
  s.alphas.clear();
  // Example: 100 alphas over 4 months gives 25 per month, so alpha 60 lands in month index 2; with
  // 10 alphas over 3 months per_month is 3 and alpha 9 is clamped from index 3 into the last
  // month. The inner max calls guard zero months and counts below the month count.
  const int per_month = std::max(1, options.alpha_count / std::max(1, options.months));
  for (int i = 0; i < options.alpha_count; ++i) {
    const int month_index = std::min(options.months - 1, i / per_month);
    int month = 6 + month_index;  // June 2026 onwards
    int year = 2026;
    // Month indexes past December roll into the following years.
    while (month > 12) {
      month -= 12;
      ++year;
    }
    // (i*7) % 28 is always 0, 7, 14 or 21, so only days 1, 8, 15 and 22 occur.
    const int day = 1 + (i * 7) % 28;
    // Example: i = 0 gives "rank(close, 20)"; i = 7 gives "zscore(open)" because 7 is not a
    // multiple of 3.
    const std::string code =
        ops[i % ops.size()] + "(" + fields[(i / 5) % fields.size()] + (i % 3 == 0 ? ", 20)" : ")");
    char id[16];
    std::snprintf(id, sizeof id, "A%06d", i + 1);
    s.alphas.push_back(make_alpha(id, date_text(year, month, day, 9 + i % 8, i % 60), code,
                                  sharpe(rng), fitness(rng), turnover(rng)));
  }
  // Text comparison orders these correctly because every seeded date uses the same layout and
  // offset.
  std::sort(s.alphas.begin(), s.alphas.end(), [](const json& a, const json& b) {
    return a["dateCreated"].get<std::string>() < b["dateCreated"].get<std::string>();
  });

  s.data_sets = json::array();
  s.data_fields = json::array();
  const std::vector<std::pair<std::string, std::string>> sets{
      {"fundamental6", "Company Fundamental Data"},
      {"pv1", "Price Volume Data"},
      {"analyst4", "Analyst Estimates"},
      {"news12", "News Sentiment"}};
  int field_no = 0;
  for (const auto& [id, name] : sets) {
    json papers = json::array(
        {{{"type", "paper"}, {"title", name + " primer"}, {"url", "https://example.com/" + id}}});
    // analyst4 gets 120 fields, more than list_page's default page of 50, and each other set gets
    // 30, for 210 fields in all.
    const int n_fields = id == "analyst4" ? 120 : 30;
    s.data_sets.push_back({{"id", id},
                           {"name", name},
                           {"description", name + " for equities"},
                           {"category", {{"id", id.substr(0, 4)}, {"name", name}}},
                           {"subcategory", {{"id", id + "-sub"}, {"name", name + " (sub)"}}},
                           {"region", "USA"},
                           {"delay", 1},
                           {"universe", "TOP3000"},
                           {"dateCoverage", 0.95},
                           {"coverage", 0.8},
                           {"valueScore", 3.0},
                           {"userCount", 1200},
                           {"alphaCount", 5400},
                           {"fieldCount", n_fields},
                           {"themes", json::array()},
                           {"researchPapers", papers}});
    for (int f = 0; f < n_fields; ++f) {
      char fid[48];
      // Ids look like "<set>_f007"; field_no runs across all sets, so the user and alpha counts
      // differ for every field.
      std::snprintf(fid, sizeof fid, "%s_f%03d", id.c_str(), f);
      // Every tenth field of a set (f = 9, 19, ...) is a VECTOR and the rest are MATRIX.
      s.data_fields.push_back({{"id", fid},
                               {"description", std::string("Field ") + fid},
                               {"dataset", {{"id", id}, {"name", name}}},
                               {"category", {{"id", id.substr(0, 4)}, {"name", name}}},
                               {"subcategory", {{"id", id + "-sub"}, {"name", name + " (sub)"}}},
                               {"region", "USA"},
                               {"delay", 1},
                               {"universe", "TOP3000"},
                               {"type", f % 10 == 9 ? "VECTOR" : "MATRIX"},
                               {"dateCoverage", 0.9},
                               {"coverage", 0.75},
                               {"userCount", 100 + field_no},
                               {"alphaCount", 200 + field_no},
                               {"themes", json::array()}});
      ++field_no;
    }
  }
  for (auto& d : regional_data_sets()) s.data_sets.push_back(std::move(d));
}

// Appended without sorting; alpha_list sorts its own copy, so listing order does not depend on
// this.
void FakeBrain::add_alpha(json alpha) {
  std::lock_guard lk(state_->mu);
  state_->alphas.push_back(std::move(alpha));
}

void FakeBrain::clear_alphas() {
  std::lock_guard lk(state_->mu);
  state_->alphas.clear();
}

// Returns a copy taken under the lock, so later changes by the server do not show in it.
std::optional<json> FakeBrain::alpha(const std::string& id) const {
  std::lock_guard lk(state_->mu);
  for (const auto& a : state_->alphas)
    if (a["id"] == id) return a;
  return std::nullopt;
}

void FakeBrain::set_data_sets(json data_sets) {
  std::lock_guard lk(state_->mu);
  state_->data_sets = std::move(data_sets);
}
void FakeBrain::set_data_fields(json data_fields) {
  std::lock_guard lk(state_->mu);
  state_->data_fields = std::move(data_fields);
}
void FakeBrain::set_challenge(json challenge) {
  std::lock_guard lk(state_->mu);
  state_->challenge = std::move(challenge);
}
void FakeBrain::set_pnl(const std::string& alpha_id, json body) {
  std::lock_guard lk(state_->mu);
  state_->pnl[alpha_id] = std::move(body);
}
void FakeBrain::set_simulation_progress_polls(int polls) {
  script_simulations([&](FakeSimulations& s) { s.progress_polls = polls; });
}
void FakeBrain::set_simulation_limit(int concurrent, int retry_after_seconds) {
  script_simulations([&](FakeSimulations& s) {
    s.concurrency_limit = concurrent;
    s.limit_retry_after_seconds = retry_after_seconds;
  });
}
void FakeBrain::set_rate_limit_headers(int limit, int remaining, int reset_seconds) {
  script_simulations([&](FakeSimulations& s) {
    s.rl_limit = limit;
    s.rl_remaining = remaining;
    s.rl_reset = reset_seconds;
  });
}
// The script runs under mu, so it cannot interleave with a request that is being handled.
void FakeBrain::script_simulations(const std::function<void(FakeSimulations&)>& script) {
  std::lock_guard lk(state_->mu);
  script(state_->sims);
}
SimulationStats FakeBrain::simulation_stats() const {
  std::lock_guard lk(state_->mu);
  return state_->sims.stats();
}
void FakeBrain::set_submit_pending_polls(int polls) {
  std::lock_guard lk(state_->mu);
  state_->submit_pending_polls = polls;
}

// A snapshot copy, safe to keep while the server goes on logging.
std::vector<RecordedRequest> FakeBrain::requests() const {
  std::lock_guard lk(state_->mu);
  return state_->log;
}

// The path is a prefix test, so count("GET", "/alphas/") counts alpha detail, pnl and submit polls
// alike.
int FakeBrain::count(const std::string& method, const std::string& path_prefix) const {
  std::lock_guard lk(state_->mu);
  int n = 0;
  for (const auto& r : state_->log)
    if (r.method == method && r.path.rfind(path_prefix, 0) == 0) ++n;
  return n;
}

// Counts only password sign-ins; face confirmations are POSTs to a different path.
int FakeBrain::sign_in_count() const {
  std::lock_guard lk(state_->mu);
  int n = 0;
  for (const auto& r : state_->log)
    if (r.method == "POST" && r.path == "/authentication") ++n;
  return n;
}

void FakeBrain::clear_requests() {
  std::lock_guard lk(state_->mu);
  state_->log.clear();
}

// ---------------------------------------------------------------------------------------

void FakeBrain::State::handle(const httplib::Request& req, httplib::Response& res) {
  // The canned response is looked up under the lock and served outside it, so a delayed reply does
  // not hold up other requests.
  std::optional<CannedResponse> canned;
  {
    std::lock_guard lk(mu);
    // Every request is logged first, including those answered from canned responses or refused by
    // authorize.
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.raw_target = req.target;
    rec.params = req.params;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    log.push_back(std::move(rec));

    const std::string key = req.method + " " + req.path;
    // An emptied queue falls through to the standing response for the same key, if there is one.
    if (auto it = pushed.find(key); it != pushed.end() && !it->second.empty()) {
      canned = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto st = standing.find(key); st != standing.end()) {
      // Copied, so the standing response stays for later requests.
      canned = st->second;
    }
  }
  if (canned) {
    if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
    res.status = canned->status;
    for (const auto& [k, v] : canned->headers) res.set_header(k, v);
    // Announces cut_short_length as the content length but writes the body once and returns false
    // to stop the provider, so the response ends after the body's bytes.
    if (canned->cut_short_length) {
      const std::string part = canned->body;
      res.set_content_provider(*canned->cut_short_length, canned->content_type.c_str(),
                               [part](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(part.data(), part.size());
                                 return false;
                               });
      return;
    }
    // A 204 with an empty body gets no content at all; any other status gets the body even when it
    // is empty.
    if (!canned->body.empty() || canned->status != 204)
      res.set_content(canned->body, canned->content_type.c_str());
    return;
  }

  // Held until the handler returns, which authorize and the other helpers rely on.
  std::lock_guard lk(mu);
  const std::string& path = req.path;
  const std::string& m = req.method;

  // Sign-in, the persona steps and sign-out are routed before authorize, so they work without a
  // valid session.
  if (path == "/authentication" && m == "POST") return sign_in(req, res);
  if (path == "/authentication/persona") {
    if (m == "POST") return face_confirm(req, res);
    if (m == "GET") {
      // A browser visiting the link stands for the user finishing the face check.
      const std::string inquiry = param(req, "inquiry");
      // An unknown inquiry still gets the page but marks nothing done.
      if (face_pending.count(inquiry)) face_done[inquiry] = true;
      return reply(res, 200, "<html><body>Face verification complete.</body></html>",
                   "text/html; charset=utf-8");
    }
  }
  if (path == "/authentication" && m == "DELETE") {
    // Erases the cookie's session if there is one and answers 204 either way.
    sessions.erase(cookie_value(req, kSessionCookie));
    return reply(res, 204, "");
  }

  // From here on a valid session is required; authorize has already written the 401 when it
  // returns null.
  const FakeAccount* account = authorize(req, res);
  if (!account) return;

  if (path == "/authentication" && m == "GET") return reply_json(res, 200, auth_summary(*account));
  // OPTIONS is routed after authorize, so it also needs a session.
  if (m == "OPTIONS") return options(path, res);
  // substr(7) strips "/users/"; "self/alphas" lists alphas, and a single segment is a profile
  // lookup that accepts only the caller's own id or "self", answering 404 for any other id.
  if (path.rfind("/users/", 0) == 0) {
    const std::string rest = path.substr(7);
    if (rest == "self/alphas" && m == "GET") return alpha_list(req, res, *account);
    if (m == "GET" && rest.find('/') == std::string::npos) {
      if (rest != account->user_id && rest != "self")
        return reply(res, 404, R"({"detail":"Not found."})");
      return reply_json(res, 200, account->profile);
    }
  }
  // FakeSimulations draws its ids through this, sharing the per-prefix counters with sign-in
  // inquiries.
  const auto new_id_of = [this](const char* prefix) { return new_id(prefix); };
  if (path == "/simulations" && m == "POST")
    return send(res, sims.post(account->user_id, req.body, base_url(), new_id_of));
  // substr(13) strips "/simulations/", leaving the simulation id.
  if (path.rfind("/simulations/", 0) == 0 && m == "GET")
    return send(res, sims.poll(account->user_id, path.substr(13), alphas, new_id_of));
  // Splits off the id: "/alphas/A000001/submit" gives id "A000001" and tail "/submit"; with no
  // further slash the tail is empty.
  if (path.rfind("/alphas/", 0) == 0) {
    std::string rest = path.substr(8);
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    json* alpha = find_alpha(id);
    // An unknown id gives 404 for every tail and method.
    if (!alpha) return reply(res, 404, R"({"detail":"Not found."})");
    if (tail.empty() && m == "GET") {
      if (sims.fail_alpha_detail(id)) return reply(res, 404, R"({"detail":"Not found."})");
      return reply_json(res, 200, *alpha);
    }
    if (tail.empty() && m == "PATCH") {
      if (sims.fail_patch(id)) return reply(res, 500, R"({"detail":"Internal server error."})");
      // Parsing with exceptions off returns a discarded value on bad JSON, which fails is_object
      // and yields 400.
      json patch = json::parse(req.body, nullptr, false);
      if (!patch.is_object()) return reply(res, 400, R"({"detail":"JSON parse error"})");
      // Only these four top-level keys and regular.description are applied; any other key in the
      // patch is ignored.
      for (const char* k : {"category", "name", "color", "tags"})
        if (patch.contains(k)) (*alpha)[k] = patch[k];
      if (patch.contains("regular") && patch["regular"].is_object() &&
          patch["regular"].contains("description"))
        (*alpha)["regular"]["description"] = patch["regular"]["description"];
      return reply_json(res, 200, *alpha);
    }
    // Accepting the submit changes nothing; the GET polls below drive acceptance.
    if (tail == "/submit" && m == "POST") return reply(res, 201, "");
    if (tail == "/submit" && m == "GET") {
      // The counter belongs to the alpha and is never reset: with submit_pending_polls at 1 the
      // first GET answers pending with Retry-After, and the second and every later GET accept.
      int& polls = submit_polls[id];
      if (polls++ < submit_pending_polls) {
        res.set_header("Retry-After", "1");
        return reply(res, 200, "");
      }
      // Accepted: the alpha now lists among the submitted ones.
      (*alpha)["status"] = "ACTIVE";
      (*alpha)["stage"] = "OS";
      (*alpha)["dateSubmitted"] = date_text(2026, 12, 2, 9, 0);
      // The verdict reuses the alpha's own checks and adds a fixed self-correlation table with one
      // record.
      json verdict{
          {"is",
           {{"checks", (*alpha)["is"]["checks"]},
            {"selfCorrelated",
             {{"schema", table_schema("selfCorrelated", "Self Correlation",
                                      {{"id", "string"},
                                       {"name", "string"},
                                       {"instrumentType", "string"},
                                       {"region", "string"},
                                       {"universe", "string"},
                                       {"correlation", "number"},
                                       {"sharpe", "number"},
                                       {"returns", "number"},
                                       {"turnover", "number"},
                                       {"fitness", "number"},
                                       {"margin", "number"}})},
              {"records", json::array({json::array({"A000001", nullptr, "EQUITY", "USA", "TOP3000",
                                                    0.42, 1.6, 0.1, 0.2, 1.1, 0.001})})},
              {"min", 0.1},
              {"max", 0.42}}}}}};
      return reply_json(res, 200, verdict);
    }
    if (tail == "/recordsets/pnl" && m == "GET") {
      // A body stored by set_pnl takes the place of the generated series.
      if (auto it = pnl.find(id); it != pnl.end()) return reply_json(res, 200, it->second);
      json records = json::array();
      double value = 0;
      // Thirty daily points: days with d % 3 == 0 lose 1000 and the rest gain 2000, so the running
      // values go -1000, 1000, 3000, 2000; 1 + d / 28 moves days 28 and 29 into the next month.
      for (int d = 0; d < 30; ++d) {
        value += (d % 3 == 0 ? -1.0 : 2.0) * 1000.0;
        records.push_back(
            json::array({date_text(2024, 1 + d / 28, 1 + d % 28, 0, 0).substr(0, 10), value}));
      }
      return reply_json(
          res, 200,
          json{{"schema", table_schema("pnl", "PnL", {{"date", "string"}, {"pnl", "number"}})},
               {"records", records}});
    }
  }
  if (path == "/data-sets" && m == "GET") {
    // Empty filters match anything; delay is compared as a number.
    const std::string region = param(req, "region"), universe = param(req, "universe");
    const auto delay = int_param(req, "delay");
    return list_page(req, res, data_sets, [&](const json& d) {
      return (region.empty() || d["region"] == region) &&
             (universe.empty() || d["universe"] == universe) && (!delay || d["delay"] == *delay);
    });
  }
  if (path == "/data-fields" && m == "GET") {
    // search is a case-sensitive substring test on the field id.
    const std::string dataset = param(req, "dataset.id"), search = param(req, "search");
    const std::string region = param(req, "region");
    return list_page(req, res, data_fields, [&](const json& f) {
      return (dataset.empty() || f["dataset"]["id"] == dataset) &&
             (region.empty() || f["region"] == region) &&
             (search.empty() || f["id"].get<std::string>().find(search) != std::string::npos);
    });
  }
  if (path == "/competitions/challenge" && m == "GET") return reply_json(res, 200, challenge);
  // Any authorized request that matches no route ends here.
  reply(res, 404, R"({"detail":"Not found."})");
}

void FakeBrain::State::sign_in(const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  // Without Basic credentials the reply is 401 with a Basic challenge, the same header a wrong
  // password gets.
  if (auth.rfind("Basic ", 0) != 0) {
    res.set_header("WWW-Authenticate", "Basic realm=\"brain\"");
    return reply(res, 401, R"({"detail":"Authentication credentials were not provided."})");
  }
  // substr(6) drops "Basic "; an undecodable value decodes to an empty pair, so user and password
  // are both empty.
  const std::string pair = base64_decode(auth.substr(6));
  const auto colon = pair.find(':');
  const std::string user = pair.substr(0, colon);
  // With no colon the whole text is the user and the password is empty.
  const std::string pass = colon == std::string::npos ? "" : pair.substr(colon + 1);
  auto it = accounts.find(user);
  if (it == accounts.end() || it->second.password != pass) {
    res.set_header("WWW-Authenticate", "Basic realm=\"brain\"");
    return reply(res, 401, R"({"detail":"Invalid username or password."})");
  }
  const FakeAccount& a = it->second;
  // The lock test comes after the password test, so a wrong password on a locked account gives
  // 401, not 403.
  if (a.locked) return reply(res, 403, R"({"detail":"ACCOUNT_LOCKED"})");
  // No session is made yet: the pending token goes out as the cookie and is stored with the
  // inquiry, and the client must finish the face check and POST to the persona path with that same
  // cookie.
  if (a.face_required) {
    const std::string inquiry = new_id("inq");
    const std::string pending_token = token();
    face_pending[inquiry] = user;
    face_tokens[inquiry] = pending_token;
    res.set_header("WWW-Authenticate", "persona");
    res.set_header("Location", "/authentication/persona?inquiry=" + inquiry);
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=" + pending_token + "; Path=/; HttpOnly");
    return reply(res, 401, R"({"detail":"Face verification required."})");
  }
  issue_session(res, user);
  reply_json(res, 201, auth_summary(a));
}

// Completes a face sign-in once its inquiry is done and the caller holds the pending cookie.
void FakeBrain::State::face_confirm(const httplib::Request& req, httplib::Response& res) {
  const std::string inquiry = param(req, "inquiry");
  auto it = face_pending.find(inquiry);
  if (it == face_pending.end()) return reply(res, 404, R"({"detail":"Not found."})");
  // The cookie must equal the inquiry's pending token, so another sign-in cannot claim the
  // inquiry.
  if (cookie_value(req, kSessionCookie) != face_tokens[inquiry])
    return reply(res, 403, R"({"detail":"Inquiry belongs to another sign-in."})");
  // While pending the inquiry is kept, so the client can poll again.
  if (!face_done[inquiry]) return reply(res, 401, R"({"detail":"Face verification pending."})");
  // Copied before the erase below invalidates the iterator.
  const std::string user = it->second;
  const std::string tok = face_tokens[inquiry];
  face_pending.erase(it);
  face_done.erase(inquiry);
  face_tokens.erase(inquiry);
  // Reusing the pending token turns the cookie the client already holds into its session.
  issue_session(res, user, tok);
  reply_json(res, 201, auth_summary(accounts[user]));
}

void FakeBrain::State::list_page(const httplib::Request& req, httplib::Response& res,
                                 const json& items, const std::function<bool(const json&)>& keep) {
  // limit defaults to 50 and is clamped to 0..10000; a negative offset becomes 0.
  const long long limit = std::clamp<long long>(int_param(req, "limit").value_or(50), 0, 10000);
  const long long offset = std::max<long long>(int_param(req, "offset").value_or(0), 0);
  json matched = json::array();
  for (const auto& it : items)
    if (keep(it)) matched.push_back(it);
  json results = json::array();
  for (long long i = offset; i < static_cast<long long>(matched.size()) && i < offset + limit; ++i)
    results.push_back(matched[static_cast<std::size_t>(i)]);
  // count is the number of matches before paging, not the size of this page.
  json page{{"count", matched.size()}, {"results", results}};
  page["next"] = nullptr;
  page["previous"] = nullptr;
  // Neighbouring pages keep every other query pair of this request.
  const auto link = [&](long long to) {
    // limit and offset come first, then every other query pair of the request in its original
    // order.
    http::QueryPairs pairs{{"limit", std::to_string(limit)}, {"offset", std::to_string(to)}};
    for (const auto& [k, v] : req.params)
      if (k != "limit" && k != "offset") pairs.emplace_back(k, v);
    return http::with_query(base_url() + req.path, pairs);
  };
  // Example: 120 matches with limit 50 and offset 50 give next at offset 100 and previous at 0; at
  // offset 100 there is no next.
  if (offset + limit < static_cast<long long>(matched.size())) page["next"] = link(offset + limit);
  // previous stops at zero: offset 30 with limit 50 links back to offset 0.
  if (offset > 0) page["previous"] = link(std::max<long long>(0, offset - limit));
  reply_json(res, 200, page);
}

void FakeBrain::State::alpha_list(const httplib::Request& req, httplib::Response& res,
                                  const FakeAccount&) {
  // The query keys carry the comparison sign, as in "dateCreated>".
  const std::string after = param(req, "dateCreated>"), before = param(req, "dateCreated<");
  const std::string status = param(req, "status"), stage = param(req, "stage");
  const std::string hidden = param(req, "hidden"), region = param(req, "settings.region");
  // Both bounds are parsed once rather than once for each alpha.
  const auto after_at = epoch_seconds(after), before_at = epoch_seconds(before);
  std::vector<json> sorted = alphas;
  const std::string order = param(req, "order");
  // A missing or unparsable dateCreated sorts as time zero.
  const auto created_at = [](const json& a) {
    return a["dateCreated"].is_string()
               ? epoch_seconds(a["dateCreated"].get<std::string>()).value_or(0)
               : 0;
  };
  // Newest first by default and oldest first when order is "dateCreated"; the stable sort keeps
  // equal times in their stored order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const json& a, const json& b) {
    return order == "dateCreated" ? created_at(a) < created_at(b) : created_at(a) > created_at(b);
  });
  json items = json::array();
  for (auto& a : sorted) items.push_back(std::move(a));
  list_page(req, res, items, [&](const json& a) {
    const auto created = a["dateCreated"].is_string()
                             ? epoch_seconds(a["dateCreated"].get<std::string>())
                             : std::nullopt;
    // Both bounds are exclusive; an unparsable bound, or an alpha without a parsable date, fails
    // whenever that bound is given.
    if (!after.empty() && !(created && after_at && *created > *after_at)) return false;
    if (!before.empty() && !(created && before_at && *created < *before_at)) return false;
    if (!status.empty() && a["status"] != status) return false;
    if (!stage.empty() && a["stage"] != stage) return false;
    // "true" matches hidden alphas, and any other non-empty value matches visible ones.
    if (!hidden.empty() && a["hidden"] != (hidden == "true")) return false;
    if (!region.empty() && a["settings"]["region"] != region) return false;
    return true;
  });
}

// Answers OPTIONS with field schemas for the simulation path and for user alpha lists; other paths
// get 404.
void FakeBrain::State::options(const std::string& path, httplib::Response& res) {
  const auto field = [](const std::string& type_key, const std::string& type,
                        const std::string& label, json choices, json children) {
    json f{{type_key, type}, {"required", false}, {"readOnly", false}, {"label", label}};
    if (!choices.is_null()) f["choices"] = std::move(choices);
    if (!children.is_null()) f["children"] = std::move(children);
    return f;
  };
  if (path == "/simulations") return reply_json(res, 200, simulation_options_body());
  // Seven characters each for "/users/" and "/alphas", so a length above 14 requires a non-empty
  // user segment between them.
  if (path.rfind("/users/", 0) == 0 && path.size() > 14 &&
      path.substr(path.size() - 7) == "/alphas") {
    // Each field's type is stored under the key "type", with choice lists where the filter accepts
    // fixed values.
    json get{{"status",
              field("type", "choice", "Status", json::array({"UNSUBMITTED", "ACTIVE"}), nullptr)},
             {"stage", field("type", "choice", "Stage", json::array({"IS", "OS"}), nullptr)},
             {"hidden", field("type", "boolean", "Hidden", nullptr, nullptr)}};
    return reply_json(res, 200, json{{"actions", {{"GET", get}}}});
  }
  reply(res, 404, R"({"detail":"Not found."})");
}

}  // namespace zyq::fake_brain
