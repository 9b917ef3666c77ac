#pragma once
// What the import tests share: a host that records (and may act on) the
// progress events, a library fixture with a small tokenizer installed, and
// the consistency check of a library database after an import.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/host.h"
#include "library/import/import_task.h"
#include "library/common.h"
#include "library/info_json.h"
#include "library/import/import.h"
#include "embedding/testing.h"
#include "embedding/util.h"
#include "library_support.h"
#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/tokenizer.h"
#include "text_pdf.h"
#include "utils/sqlite_conn.h"

namespace importtest {

namespace fs = std::filesystem;
namespace imp = commands::pdf::import;

// Records every "import-progress" payload; `on_event` runs for each one on
// the emitting thread, after it was recorded.
class EventHost : public shell::Host {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    std::function<void(const std::string&)> act;
    {
      std::lock_guard lock(m_);
      if (event == "import-progress") events_.push_back(payload);
      act = on_event;
    }
    if (act && event == "import-progress") act(payload);
  }
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }

  std::vector<std::string> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  // The messages of the events, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(message_of(e));
    return out;
  }
  static std::string message_of(const std::string& payload) {
    auto v = platform::json::parse(payload);
    return v ? v->find("message")->as_string() : std::string();
  }
  bool saw(const std::string& message) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }

  std::function<void(const std::string&)> on_event;

 private:
  mutable std::mutex m_;
  std::vector<std::string> events_;
};

// The JSON of one progress event.
inline std::string progress_json(const std::string& stage, const std::string& message, float progress,
                                 std::optional<std::uint64_t> current, std::optional<std::uint64_t> total) {
  std::string out;
  types::write_json(out, types::ImportProgress{stage, message, progress, current, total});
  return out;
}

// A task id no other test of the process uses.
inline std::string unique_task(const std::string& name) {
  static std::atomic<int> n{0};
  return name + "-" + std::to_string(++n) + "-" + std::to_string(::getpid());
}

// A fresh data directory and library folder, the small tokenizer installed,
// no OpenAlex key (an import would ask OpenAlex about every paper).
// Tasks registered through `register_task` are settled at the end, so the
// process-wide registry holds no active task of these libraries afterwards.
class ImportTest : public libtest::LibraryTest {
 protected:
  testing_support::ScopedEnv no_openalex_key_{"OPENALEX_API_KEY", nullptr};

  void SetUp() override {
    LibraryTest::SetUp();
    init();
    auto tokenizer = platform::tokenizer::Tokenizer::from_json(testutil::small_tokenizer_json());
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error();
    embedding::testing::install_tokenizer(std::move(*tokenizer));
  }
  void TearDown() override {
    auto registry = commands::import_task::import_task_manager();
    for (const auto& id : tasks_) {
      auto task = registry->get_task(id);
      if (task && task->status.active()) {
        registry->set_status(
            id, commands::import_task::ImportTaskStatus::of(commands::import_task::ImportTaskStatus::Kind::Cancelled));
      }
      registry->finish_task(id);
    }
    LibraryTest::TearDown();
  }

  std::string register_task(const std::string& name, const std::string& library = "papers", bool incremental = false) {
    std::string id = unique_task(name);
    auto flags =
        commands::import_task::import_task_manager()->create_task(id, folder().string(), "p", library, incremental);
    EXPECT_TRUE(flags.ok()) << flags.error();
    tasks_.push_back(id);
    return id;
  }
  // A task id to settle at the end, registered by the code under test.
  std::string settle_later(std::string id) {
    tasks_.push_back(id);
    return id;
  }

  // A PDF in the library folder, written an hour ago so the readiness test
  // does not wait for it.
  fs::path write_pdf(const std::string& rel, const std::string& bytes) {
    fs::path p = folder() / rel;
    testing_support::write_file(p, bytes);
    libtest::set_mtime_from_now(p, std::chrono::hours(-1));
    return p;
  }
  fs::path write_paper(const std::string& rel, const std::string& title, int seed, int body_pages = 1) {
    return write_pdf(rel, textpdf::paper(title, seed, body_pages));
  }

  // Real extraction and embedding; no waiting for fresh files and no cover
  // OCR (it has its own tests).
  static imp::ImportDeps deps() {
    imp::ImportDeps d;
    d.readiness_wait = [](std::chrono::milliseconds) {};
    d.cover_ocr = [](const std::string&) -> imp::TimedStep<std::string> {
      return utils::pdf::TimedResult<std::string>(utils::pdf::TimedPdfWorkError::failed("no OCR here"));
    };
    return d;
  }

  imp::ListImport request(std::vector<std::string> paths, std::optional<std::string> task_id = std::nullopt,
                          bool incremental = false, const std::string& library = "papers") {
    imp::ListImport r;
    r.app = app::AppHandle(&host_);
    r.pdf_paths = std::move(paths);
    r.directory_path = folder().string();
    r.document_id_prefix = "p";
    r.library_name = library;
    r.task_id = std::move(task_id);
    r.incremental = incremental;
    return r;
  }

  // Every PDF of the library folder, as the directory import lists them.
  std::vector<std::string> folder_pdfs() {
    auto r = commands::library::common::read_pdf_files_in_folder(folder().string());
    EXPECT_TRUE(r.ok());
    return r ? *r : std::vector<std::string>{};
  }

  fs::path db(const std::string& library = "papers") const { return lib_db(library); }
  fs::path library_dir(const std::string& library = "papers") const { return data() / "libraries" / library; }

  EventHost host_;
  std::vector<std::string> tasks_;
};

// The library's summaries as every reader sees them: info.json with the
// journal the import appends to.
inline std::string summaries_text(const fs::path& library_dir) {
  auto text = commands::library::info_json::read_summary_text(library_dir / "info.json");
  return text ? *text : std::string();
}

// What is wrong with a library database after an import, one line per
// fault; empty when every document has its metadata, full text and chunks
// numbered 0..k-1 with 384-float vectors, and no chunk lacks its document.
inline std::string library_faults(const fs::path& db) {
  std::string faults;
  // With the common settings: a killed writer's locks may take a moment to go.
  auto conn = utils::sqlite_conn::open_with_common_settings(db.native());
  if (!conn) return "open: " + conn.error();
  auto integrity = conn->query_text("PRAGMA integrity_check");
  if (!integrity) return "integrity_check: " + integrity.error();
  if (!*integrity || **integrity != "ok") faults += "integrity_check: " + integrity->value_or("") + "\n";
  auto count = [&](const std::string& sql) -> std::int64_t {
    auto r = conn->query_int64(sql);
    if (!r) faults += sql + ": " + r.error() + "\n";
    return r ? *r : 0;
  };
  // A file whose schema was never written holds nothing to check.
  if (count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('document_metadata', 'vector_chunks', "
            "'document_full_text')") < 3)
    return faults;
  if (auto n = count("SELECT COUNT(*) FROM vector_chunks WHERE document_id NOT IN "
                     "(SELECT document_id FROM document_metadata)");
      n != 0)
    faults += std::to_string(n) + " chunks without a document\n";
  if (auto n = count("SELECT COUNT(*) FROM document_metadata WHERE document_id NOT IN "
                     "(SELECT document_id FROM document_full_text)");
      n != 0)
    faults += std::to_string(n) + " documents without full text\n";
  // A row's vector is in the row or, kept apart, in vector_chunk_vectors.
  if (auto n = count("SELECT COUNT(*) FROM vector_chunks c WHERE length(CASE WHEN length(c.embedding) > 0 THEN "
                     "c.embedding ELSE (SELECT v.embedding FROM vector_chunk_vectors v WHERE v.chunk_rowid = c.rowid) "
                     "END) IS NOT 1536");
      n != 0)
    faults += std::to_string(n) + " vectors not of 384 floats\n";
  // Per document: indices 0..k-1, each once, and at least one chunk when
  // the text is not blank.
  if (auto n = count("SELECT COUNT(*) FROM (SELECT document_id, COUNT(*) AS k, COUNT(DISTINCT chunk_index) AS d, "
                     "MIN(chunk_index) AS lo, MAX(chunk_index) AS hi FROM vector_chunks GROUP BY document_id) "
                     "WHERE k != d OR lo != 0 OR hi != k - 1");
      n != 0)
    faults += std::to_string(n) + " documents with chunk indices not 0..k-1\n";
  if (auto n = count("SELECT COUNT(*) FROM document_metadata m JOIN document_full_text t USING (document_id) "
                     "WHERE trim(t.full_text) != '' AND m.document_id NOT IN (SELECT document_id FROM vector_chunks)");
      n != 0)
    faults += std::to_string(n) + " documents with text but no chunks\n";
  return faults;
}

}  // namespace importtest
