#pragma once
// Temporary folders and small database helpers for the library store tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "utils/sqlite_conn.h"
#include "vector_db/vector_chunk.h"

namespace vtest {

using TempDir = testing_support::TempDir;

// A raw connection with the common settings, for arranging and inspecting files.
inline platform::sqlite::Connection open_raw(const std::filesystem::path& p) {
  auto c = utils::sqlite_conn::open_with_common_settings(p.native());
  if (!c) throw std::runtime_error(c.error());
  return std::move(c).value();
}

inline void exec(const std::filesystem::path& p, const std::string& sql) {
  auto c = open_raw(p);
  auto r = c.execute_batch(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error());
}

inline std::optional<std::string> query_text(const std::filesystem::path& p, const std::string& sql) {
  auto c = open_raw(p);
  auto r = c.query_text(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error());
  return *r;
}

inline std::int64_t query_int(const std::filesystem::path& p, const std::string& sql) {
  auto c = open_raw(p);
  auto r = c.query_int64(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error());
  return *r;
}

inline vector_db::VectorChunk make_chunk(const std::string& id, const std::string& doc,
                                         std::vector<float> embedding, std::uint32_t page = 1,
                                         std::uint32_t index = 0) {
  vector_db::VectorChunk c;
  c.id = id;
  c.document_id = doc;
  c.content = "content of " + id;
  c.page_number = page;
  c.chunk_index = index;
  c.embedding = std::move(embedding);
  c.start_index = 10 * index;
  c.end_index = 10 * index + 9;
  return c;
}

// The ids of a list of chunks, in order.
inline std::vector<std::string> ids_of(const std::vector<vector_db::VectorChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.id);
  return out;
}

// A search's answer as text, every field of every chunk in order, or its error.
inline std::string answer_json(const platform::Result<std::vector<vector_db::VectorChunk>>& r) {
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& c : *r) {
    vector_db::write_json(out, c);
    out += "\n";
  }
  return out;
}

using testing_support::ScopedEnv;

// A random unit vector, drawn in doubles.
template <class Rng>
std::vector<float> unit_vector(std::size_t dims, Rng& rng) {
  std::normal_distribution<double> normal;
  std::vector<double> v(dims);
  double norm = 0;
  for (auto& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  std::vector<float> out;
  for (double x : v) out.push_back(static_cast<float>(x / std::sqrt(norm)));
  return out;
}

// A vector at cosine `cos` from the unit vector `q` (as far as float
// rounding lets it be), times `scale`.
template <class Rng>
std::vector<float> at_cosine(const std::vector<float>& q, double cos, double scale, Rng& rng) {
  std::normal_distribution<double> normal;
  std::vector<double> r(q.size());
  double along = 0, norm = 0;
  for (std::size_t i = 0; i < q.size(); ++i) along += (r[i] = normal(rng)) * q[i];
  for (std::size_t i = 0; i < q.size(); ++i) norm += (r[i] -= along * q[i]) * r[i];
  const double side = std::sqrt(std::max(0.0, 1.0 - cos * cos)) / std::sqrt(norm);
  std::vector<float> out;
  for (std::size_t i = 0; i < q.size(); ++i) out.push_back(static_cast<float>(scale * (cos * q[i] + side * r[i])));
  return out;
}

// Texts made of a query's own parts (between the characters of `split_at`),
// the query whole, the same in upper case, and `shared` pieces: what the
// tests of the keyword rules feed them, so that hits are frequent.
class QueryTexts {
 public:
  QueryTexts(std::string_view query, std::vector<std::string> shared, std::string_view split_at)
      : pieces_(std::move(shared)) {
    const std::size_t first_own = pieces_.size();
    std::string part;
    for (char c : query) {
      if (split_at.find(c) != std::string_view::npos) {
        if (!part.empty()) pieces_.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    if (!part.empty()) pieces_.push_back(part);
    pieces_.emplace_back(query);
    const std::size_t own_end = pieces_.size();
    for (std::size_t i = first_own; i < own_end; ++i) pieces_.push_back(platform::unicode::to_upper(pieces_[i]));
  }
  // Up to `max_pieces - 1` pieces drawn at random.
  template <class Rng>
  std::string draw(Rng& rng, unsigned max_pieces) const {
    std::string t;
    const unsigned n = static_cast<unsigned>(rng() % max_pieces);
    for (unsigned i = 0; i < n; ++i) t += pieces_[rng() % pieces_.size()];
    return t;
  }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace vtest
