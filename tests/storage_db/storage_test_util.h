/*
 * TempDir owns a randomly named folder under the system temp directory for one test's lifetime.
 * The query helpers flatten results into strings, so tests can compare whole rows with EXPECT_EQ.
 * They report failures as non-fatal expectations and return marker strings instead of stopping the
 * test.
 */
#pragma once
// Temporary data folders and small database helpers shared by the storage tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/encrypted_db.h"

namespace zyq::testing_support {

// Two different 64-character keys, so a database written with one can be made unreadable to
// activation that uses the other.
inline const std::string kKeyA(64, 'a');
inline const std::string kKeyB(64, 'b');

class TempDir {
public:
  TempDir() {
    std::random_device rd;
    // Two random_device draws make name clashes between tests running at the same time unlikely.
    path_ = std::filesystem::temp_directory_path() /
            ("zyq-storage-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports failures instead of throwing, so cleanup cannot throw out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names in `dir` that start with `prefix`, sorted.
inline std::vector<std::string> names_starting_with(const std::filesystem::path& dir,
                                                    const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    // rfind starting at position 0 can only match at the start of the name, which makes this a
    // starts-with test.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a batch on a fresh connection with `key`, failing the test on error.
inline void exec_with_key(const std::filesystem::path& path, const std::string& key,
                          const std::string& sql) {
  auto db = open_encrypted_db(path, key);
  // ASSERT_* returns only from this helper; the calling test keeps running unless it checks for a
  // fatal failure itself.
  ASSERT_TRUE(db.ok()) << db.error().full();
  auto st = db->exec(sql);
  ASSERT_TRUE(st.ok()) << st.error().full();
}

inline std::string query_text(DbConnection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << (stmt.ok() ? "" : stmt.error().full());
  // Only the first row's first column is read. A failed prepare gives "<error>", an empty result
  // "<no row>", and a NULL value "<null>".
  if (!stmt.ok()) return "<error>";
  auto row = stmt->step();
  EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error().full());
  if (!row.ok() || !*row) return "<no row>";
  return stmt->is_null(0) ? "<null>" : stmt->text(0);
}

// Rows of a query, each row's columns joined with "|" (NULL as "<null>").
inline std::vector<std::string> query_rows(DbConnection& db, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << (stmt.ok() ? "" : stmt.error().full());
  if (!stmt.ok()) return rows;
  int columns = 0;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error().full());
    if (!row.ok() || !*row) break;
    // The column count is read once, at the first row, and an empty result gives an empty vector.
    if (!columns) columns = stmt->column_count();
    std::string line;
    for (int c = 0; c < columns; ++c) {
      if (c) line += "|";
      line += stmt->is_null(c) ? "<null>" : stmt->text(c);
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace zyq::testing_support
