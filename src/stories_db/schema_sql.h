#pragma once
// Table definitions that both the schema set-up and the table rebuilds
// write, so the two cannot drift apart. Internal to stories_db.

#include <string_view>

namespace stories_db::schema_sql {

inline constexpr std::string_view kCitationSettingsColumns = R"sql(
  story_id TEXT PRIMARY KEY,
  style TEXT NOT NULL DEFAULT 'numeric'
    CHECK (style IN ('numeric','apa','chicago','harvard','ieee','mla')),
  updated_at INTEGER NOT NULL
)sql";

// The first nineteen columns of story_references; the three later ones are
// added by the column additions on older files.
inline constexpr std::string_view kReferenceFirstColumns = R"sql(
  id TEXT NOT NULL,
  story_id TEXT NOT NULL,
  library_name TEXT,
  source_document_id TEXT NOT NULL,
  source_file_path TEXT,
  source_fingerprint TEXT,
  title TEXT NOT NULL,
  authors_json TEXT NOT NULL DEFAULT '[]',
  publication_year INTEGER,
  doi TEXT,
  journal TEXT,
  volume TEXT,
  pages TEXT,
  metadata_source TEXT,
  match_confidence REAL,
  metadata_confirmed INTEGER NOT NULL DEFAULT 0,
  order_index INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,)sql";
inline constexpr std::string_view kReferenceLaterColumns = R"sql(
  pmid TEXT,
  pmcid TEXT,
  mesh_json TEXT,)sql";
inline constexpr std::string_view kReferenceKey = "\n  PRIMARY KEY (story_id, id)\n";

// All columns of story_references in their stored order.
inline constexpr std::string_view kReferenceColumnNames =
    "id, story_id, library_name, source_document_id, source_file_path, source_fingerprint, title, "
    "authors_json, publication_year, doi, journal, volume, pages, metadata_source, match_confidence, "
    "metadata_confirmed, order_index, created_at, updated_at, pmid, pmcid, mesh_json";

}  // namespace stories_db::schema_sql
