#pragma once
// A fresh library registry per test over a temporary data directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace vtest {

// A whole file as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { vector_db::testing::reset_registry(); }
  void TearDown() override { vector_db::testing::reset_registry(); }

  const std::filesystem::path& data() const { return tmp_.path(); }
  std::filesystem::path legacy() const { return data() / "vector_db.sqlite"; }
  std::filesystem::path lib_db(const std::string& name) const { return data() / ("vector_db_" + name + ".sqlite"); }

  // init_vector_db over the data directory; its standard error.
  std::string init() {
    ::testing::internal::CaptureStderr();
    auto r = vector_db::init_vector_db(legacy());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok()) << r.error();
    return err;
  }

  // A library database with the schema and `n` chunks of documents d0..d6.
  static void make_library(const std::filesystem::path& db, int n) {
    auto r = vector_db::storage::init_db(db);
    ASSERT_TRUE(r.ok()) << r.error();
    if (n == 0) return;
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
             ") INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding, "
             "start_index, end_index) SELECT 'c' || i, 'd' || (i % 7), 'text ' || i, 1, i, x'0000803f', 0, 4 "
             "FROM n;");
  }

 private:
  TempDir tmp_;
};

}  // namespace vtest
