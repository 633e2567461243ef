/*
 * Persists a signed-in BRAIN user and makes its session current. login_and_store_user signs in
 * with a password. A biometric-required answer is passed back untouched. An authenticated session
 * goes to save_brain_user, which upserts the profile row in brain_users in the bootstrap database,
 * reads nine columns back with their storage classes checked, and only then installs the session
 * with the credentials. A storage failure returns before installation, so no session becomes
 * current for a user whose row failed to save or read back.
 */
#include "wqb/client/user_store.h"

#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"
#include "wqb/client/brain_session.h"

namespace zyq {

namespace {

// The conflict target is brain_user_id, so a repeat sign-in overwrites every column named in the
// update list. Columns not named here keep their existing values on update.
constexpr const char* kUpsertBrainUser = R"SQL(
INSERT INTO brain_users (
  brain_user_id, email, telephone, first_name, last_name, full_name, gender, date_created,
  date_verified, date_approved, verified, approved, address_country, education_university,
  campaign, campaign_source, campaign_medium, campaign_term, campaign_content, genius_level,
  permissions_json, token_expiry_seconds, last_authenticated_at, last_synced_at, raw_auth_json,
  raw_profile_json)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
        ?20, ?21, ?22, ?23, ?24, ?25, ?26)
ON CONFLICT(brain_user_id) DO UPDATE SET
  email = excluded.email, telephone = excluded.telephone, first_name = excluded.first_name,
  last_name = excluded.last_name, full_name = excluded.full_name, gender = excluded.gender,
  date_created = excluded.date_created, date_verified = excluded.date_verified,
  date_approved = excluded.date_approved, verified = excluded.verified,
  approved = excluded.approved, address_country = excluded.address_country,
  education_university = excluded.education_university, campaign = excluded.campaign,
  campaign_source = excluded.campaign_source, campaign_medium = excluded.campaign_medium,
  campaign_term = excluded.campaign_term, campaign_content = excluded.campaign_content,
  genius_level = excluded.genius_level, permissions_json = excluded.permissions_json,
  token_expiry_seconds = excluded.token_expiry_seconds,
  last_authenticated_at = excluded.last_authenticated_at,
  last_synced_at = excluded.last_synced_at, raw_auth_json = excluded.raw_auth_json,
  raw_profile_json = excluded.raw_profile_json
)SQL";

// The nine typeof() columns follow the nine value columns in the same order, so the storage class
// of column n is at index 9 + n; read_back_user's type lambda depends on this offset.
constexpr const char* kSelectBrainUser =
    "SELECT brain_user_id, email, full_name, approved, verified, permissions_json, "
    "token_expiry_seconds, last_authenticated_at, last_synced_at, "
    // Storage classes of the same nine columns, for the conversion rules.
    "typeof(brain_user_id), typeof(email), typeof(full_name), typeof(approved), "
    "typeof(verified), typeof(permissions_json), typeof(token_expiry_seconds), "
    "typeof(last_authenticated_at), typeof(last_synced_at) FROM brain_users "
    "WHERE brain_user_id = ?1";

// Parameters 1 to 26 are bound in the order of the INSERT column list. The booleans are stored as
// 0 or 1 integers, which is the storage class read_back_user requires for approved and verified.
Status upsert_user(const AppStorage& storage, const UserProfileDto& p,
                   const std::string& permissions_json, double expiry, const std::string& now,
                   const std::string& raw_auth, const std::string& raw_profile) {
  ZYQ_TRY(DbConnection db, open_bootstrap_db(storage));
  ZYQ_TRY(DbStatement st, db.prepare(kUpsertBrainUser));
  const CampaignDto& c = p.auxiliary.campaign;
  st.bind_text(1, p.id)
      .bind_opt_text(2, p.email)
      .bind_opt_text(3, p.telephone)
      .bind_opt_text(4, p.first_name)
      .bind_opt_text(5, p.last_name)
      .bind_opt_text(6, p.full_name)
      .bind_opt_text(7, p.gender)
      .bind_opt_text(8, p.date_created)
      .bind_opt_text(9, p.date_verified)
      .bind_opt_text(10, p.date_approved)
      .bind_int64(11, p.verified ? 1 : 0)
      .bind_int64(12, p.approved ? 1 : 0)
      .bind_opt_text(13, p.address.country)
      .bind_opt_text(14, p.education.university)
      .bind_opt_text(15, c.campaign)
      .bind_opt_text(16, c.source)
      .bind_opt_text(17, c.medium)
      .bind_opt_text(18, c.term)
      .bind_opt_text(19, c.content)
      .bind_opt_text(20, p.genius_level)
      .bind_text(21, permissions_json)
      .bind_double(22, expiry)
      .bind_text(23, now)
      .bind_text(24, now)
      .bind_text(25, raw_auth)
      .bind_text(26, raw_profile);
  // An upsert yields no row, so only the step's failure matters here and its row flag is dropped.
  ZYQ_TRY_STATUS(st.step());
  return ok_status();
}

// Text that is not a JSON array of strings gives an empty list rather than an error; for example
// "[1,2]" or "not json" both give {}.
std::vector<std::string> permissions_from_text(const std::string& text) {
  auto parsed = json::read_json_text<std::vector<std::string>>(text);
  return parsed.ok() ? std::move(parsed).value() : std::vector<std::string>{};
}

Result<StoredBrainUser> read_back_user(const AppStorage& storage, const std::string& user_id) {
  ZYQ_TRY(DbConnection db, open_bootstrap_db(storage));
  ZYQ_TRY(DbStatement st, db.prepare(kSelectBrainUser));
  st.bind_text(1, user_id);
  ZYQ_TRY(bool row, st.step());
  // The row was just upserted, so finding none is reported as an error rather than as an empty
  // result.
  if (!row) return make_error("brain user " + user_id + " was not found after saving");
  const auto type = [&](int col) { return st.text(9 + col); };
  const auto bad = [](const char* column) {
    return make_error(std::string("invalid column type for brain_users.") + column);
  };
  StoredBrainUser u;
  // The id and both timestamps must be stored as text; a NULL or number there fails with that
  // column's name.
  for (int col : {0, 7, 8})
    if (type(col) != "text")
      return bad(col == 0   ? "brain_user_id"
                 : col == 7 ? "last_authenticated_at"
                            : "last_synced_at");
  // email and full_name may be NULL, which becomes an empty optional through opt_text.
  for (int col : {1, 2})
    if (type(col) != "text" && type(col) != "null") return bad(col == 1 ? "email" : "full_name");
  for (int col : {3, 4})
    if (type(col) != "integer") return bad(col == 3 ? "approved" : "verified");
  // Expiry may be stored as real or integer; an integer 3600 is read at the conversion below as
  // 3600.0.
  if (type(6) != "real" && type(6) != "integer") return bad("token_expiry_seconds");
  u.brain_user_id = st.text(0);
  u.email = st.opt_text(1);
  u.full_name = st.opt_text(2);
  u.approved = st.int64(3) != 0;
  u.verified = st.int64(4) != 0;
  // A permissions_json of any storage class other than text, NULL for instance, gives an empty
  // list without an error.
  u.permissions =
      type(5) == "text" ? permissions_from_text(st.text(5)) : std::vector<std::string>{};
  u.token_expiry_seconds = type(6) == "real" ? st.real(6) : static_cast<double>(st.int64(6));
  u.last_authenticated_at = st.text(7);
  u.last_synced_at = st.text(8);
  return u;
}

}  // namespace

void write_token_info(const BrainTokenInfo& info, std::string& out) {
  json::write_record(out, info);
}

void write_stored_brain_user(const StoredBrainUser& user, std::string& out, bool first_member) {
  bool first = first_member;
  json::write_member(out, first, "stored_user", user);
}

Result<AuthenticatedBrainUser> save_brain_user(const BrainClient& client, const AppStorage& storage,
                                               BrainSessionPtr session, const std::string& username,
                                               const std::string& password) {
  BrainTokenInfo token{session->user_id, session->token_expiry_seconds, session->permissions};
  UserProfileDto profile = session->profile;
  // One timestamp from the session manager's clock fills both last_authenticated_at and
  // last_synced_at.
  const std::string now = db_timestamp_now(client.sessions->clock());
  const std::string permissions_json = json::to_json_text(token.permissions);
  std::string raw_auth, raw_profile;
  write_token_info(token, raw_auth);
  write_user_profile(profile, raw_profile);

  // Only the outermost message of a storage failure is the sign-in's error.
  const auto outermost = [](const Error& e) { return make_error(e.message()); };
  // A failed upsert returns here, before the read-back and before any session is installed.
  if (auto s = upsert_user(storage, profile, permissions_json, token.token_expiry_seconds, now,
                           raw_auth, raw_profile);
      !s.ok())
    return outermost(s.error());
  auto stored = read_back_user(storage, profile.id);
  if (!stored.ok()) return outermost(stored.error());

  // The session is installed only after its row is saved and read back. A const copy of the
  // session is what gets installed. The caller's pointer is moved into the returned record.
  install_brain_session(*client.sessions, std::make_shared<const BrainSession>(*session),
                        BrainCredentials{username, password});
  return AuthenticatedBrainUser{std::move(session), std::move(token), std::move(profile),
                                std::move(stored).value()};
}

Result<StoredLoginOutcome> login_and_store_user(const BrainClient& client,
                                                const AppStorage& storage,
                                                const std::string& username,
                                                const std::string& password) {
  ZYQ_TRY(BrainLoginOutcome outcome,
          login_with_password(client.settings, *client.sessions, username, password));
  // Biometric verification is still needed: nothing is written and no session is installed, and
  // the challenge goes back to the caller as is.
  if (auto* face = std::get_if<BrainLoginBiometricRequired>(&outcome))
    return StoredLoginOutcome{*face};
  // Past the biometric branch the outcome is taken as BrainLoginAuthenticated; its session is
  // saved, and the result carries the stored user.
  ZYQ_TRY(AuthenticatedBrainUser user,
          save_brain_user(client, storage, std::get<BrainLoginAuthenticated>(outcome).session,
                          username, password));
  return StoredLoginOutcome{std::move(user)};
}

}  // namespace zyq
