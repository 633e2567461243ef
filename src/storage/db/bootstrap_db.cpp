/*
 * Holds the bootstrap schema as one SQL batch and applies it. The batch sets WAL journaling and
 * foreign keys, and creates the brain_users and bootstrap_meta tables only when they are missing,
 * so it can run on every open without touching existing rows.
 */
#include "storage/db/bootstrap_db.h"

#include "storage/db/encrypted_db.h"

namespace zyq {

const std::string_view kBootstrapSchemaSql = R"SQL(PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS brain_users (
  brain_user_id TEXT PRIMARY KEY,
  email TEXT,
  telephone TEXT,
  first_name TEXT,
  last_name TEXT,
  full_name TEXT,
  gender TEXT,
  date_created TEXT,
  date_verified TEXT,
  date_approved TEXT,
  verified INTEGER NOT NULL,
  approved INTEGER NOT NULL,
  address_country TEXT,
  education_university TEXT,
  campaign TEXT,
  campaign_source TEXT,
  campaign_medium TEXT,
  campaign_term TEXT,
  campaign_content TEXT,
  genius_level TEXT,
  permissions_json TEXT NOT NULL,
  token_expiry_seconds REAL NOT NULL,
  has_saved_credentials INTEGER NOT NULL DEFAULT 0,
  saved_credentials_payload TEXT,
  last_verified_at TEXT,
  last_authenticated_at TEXT NOT NULL,
  last_synced_at TEXT NOT NULL,
  raw_auth_json TEXT NOT NULL,
  raw_profile_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS bootstrap_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)SQL";

Status apply_bootstrap_schema(DbConnection& db) {
  ZYQ_TRY_STATUS(db.exec(kBootstrapSchemaSql));
  // The WAL sync rule is applied only after the batch succeeds; a failing batch returns its error
  // and skips it.
  return use_wal_sync_rule(db);
}

}  // namespace zyq
