#include "shell/startup.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <iostream>

#include "cold_start/documents.h"
#include "cold_start/libraries.h"
#include "cold_start/seeding_lock.h"
#include "latex/compile.h"
#include "embedding/embedding.h"
#include "latex/engine.h"
#include "pdf_import/paths.h"
#include "platform/dotenv.h"
#include "platform/fs.h"
#include "platform/onnx.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/context.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"
#include "writing_assistant/paths.h"

namespace shell::startup {

namespace fs = std::filesystem;

void try_load_env_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  (void)platform::dotenv::load_without_override(path);
}

void try_load_env_variants(const fs::path& dir) {
  try_load_env_file(dir / ".env");
  try_load_env_file(dir / "src" / ".env");
  try_load_env_file(dir / context::kDesktopShellProjectFolder / ".env");
}

namespace {

// Visits D and its ancestors; stops once the key is defined after a
// directory's three candidates were tried.
void walk_up(fs::path dir) {
  for (;;) {
    try_load_env_variants(dir);
    if (platform::dotenv::is_defined("OPENALEX_API_KEY")) return;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return;
    dir = parent;
  }
}

// One whole line per write, so that lines of other threads never land in
// the middle of it.
void write_stderr(const std::string& line) { (void)platform::fs::write_all(STDERR_FILENO, line); }

// Creates a folder with its missing parents (0777 before the file-creation
// mask). Returns 0, or the errno of the mkdir that failed: an existing file
// in the folder's place is "File exists", as mkdir says.
int make_dirs(const fs::path& dir) {
  if (dir.empty()) return 0;
  auto is_dir = [&] {
    std::error_code ec;
    return fs::is_directory(dir, ec);
  };
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int e = errno;
  if (e != ENOENT) return is_dir() ? 0 : e;
  fs::path parent = dir.parent_path();
  if (parent == dir) return e;
  if (int pe = make_dirs(parent); pe != 0) return pe;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  e = errno;
  return is_dir() ? 0 : e;
}

bool configured(const char* name) { return platform::dotenv::setting(name).has_value(); }

}  // namespace

void load_environment(const std::optional<fs::path>& working_dir, const std::optional<fs::path>& executable) {
  // The standard lookup: the first `.env` from the working directory upward.
  if (working_dir) {
    for (fs::path d = *working_dir;; d = d.parent_path()) {
      std::error_code ec;
      if (fs::is_regular_file(d / ".env", ec)) {
        (void)platform::dotenv::load_without_override(d / ".env");
        break;
      }
      if (d.parent_path().empty() || d.parent_path() == d) break;
    }
    walk_up(*working_dir);
    if (platform::dotenv::is_defined("OPENALEX_API_KEY")) return;
  }
  if (executable && !executable->parent_path().empty()) walk_up(executable->parent_path());
}

std::string status_lines() {
  std::string s = "[OpenAlex] startup: OPENALEX_API_KEY ";
  s += configured("OPENALEX_API_KEY")
           ? "configured \u2014 after each PDF merge into info.json, OpenAlex runs for that entry (stderr: "
             "[OpenAlex] \u2026); journal LLM ranking once per batch end"
           : "not configured \u2014 cited_by_count is not filled from OpenAlex at import time";
  s += "\n[PubMed] startup: NCBI_API_KEY ";
  s += configured("NCBI_API_KEY") ? "configured \u2014 E-utilities ~10 req/s (PMID / MeSH / biomedical search)"
                                  : "not configured \u2014 E-utilities stay free at ~3 req/s";
  s += "\n";
  return s;
}

void run_library_warmup() {
  const auto start = std::chrono::steady_clock::now();
  auto r = vector_db::warmup_libraries_sync();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::string line = r ? "[startup] warmup_libraries_sync finished in " + std::to_string(ms) + "ms\n"
                       : "[startup] warmup_libraries_sync failed in " + std::to_string(ms) + "ms: " + r.error() + "\n";
  write_stderr(line);
}

platform::Result<void> setup(Host& host) {
  const auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
  };

  // The application data directory, created with its parents.
  auto dir = host.app_data_dir();
  if (!dir) return platform::err("Failed to get app data directory: unknown path");
  if (int e = make_dirs(*dir); e != 0) {
    return platform::err("Failed to create app data directory: " + platform::fs::os_error_text(e));
  }

  // The resource directory goes to the lookups of the tokenizer, PDFium and
  // the grammar model as those subsystems arrive (each resolves it anew).
  embedding::set_resource_dir(host.resource_dir());
  pdf_import::paths::set_pdfium_resource_dir(host.resource_dir());
  platform::onnx::set_resource_dir(host.resource_dir());
  latex::engine::set_resource_dir(host.resource_dir());
  // The grammar model's folder in the shipped resources; a build run from
  // its tree has none and looks beside the executable.
  if (auto resources = host.resource_dir()) {
    writing_assistant::paths::set_gec_resource_dir(*resources / "gec");
  } else if (auto exe = context::executable_path(); exe && exe->has_parent_path()) {
    writing_assistant::paths::set_gec_resource_dir(exe->parent_path() / "resources" / "gec");
  } else {
    writing_assistant::paths::set_gec_resource_dir(std::nullopt);
  }

  // The library registry: records the data directory, registers the
  // libraries found there and restores the selection.
  if (auto r = vector_db::init_vector_db(*dir / "vector_db.sqlite"); !r) {
    return platform::err("Failed to initialize vector database: " + r.error());
  }
  if (auto r = vector_db::clear_stale_folder_import_flags_on_startup(); !r) {
    write_stderr("[startup] clear_stale_folder_import_flags_on_startup: " + r.error() + "\n");
  }
  write_stderr("[startup] init_vector_db done in " + std::to_string(ms()) + "ms\n");
  writing_assistant::paths::log_startup_status();

  // First-run libraries and documents are seeded here: template libraries,
  // their caches and metadata, and the demo document, while none exist yet.
  // Neither failure stops start-up. One start seeds at a time: a second one
  // waits here for the first (up to a limit, then goes on without seeding)
  // and then finds its work done.
  const AppHandle app(&host);
  using cold_start::seeding_lock::SeedingLock;
  if (const auto seeding = SeedingLock::acquire(*dir, SeedingLock::kWithoutSeeding); seeding.held()) {
    if (auto r = cold_start::libraries::ensure_cold_start_libraries(app, true); !r) {
      write_stderr("[startup] cold_start libraries (non-fatal): " + r.error() + "\n");
    }
    if (auto r = cold_start::documents::ensure_cold_start_documents(app); !r) {
      write_stderr("[startup] cold_start documents (non-fatal): " + r.error() + "\n");
    }
  }

  (void)make_dirs(*dir / "logs");
  app::app_log::app_log("[startup] app started, log file: " + (*dir / "logs" / "app.log").string());
  app::app_log::app_log("[startup] " + pdf_import::paths::pdfium_resolve_status());
  // Work folders of TeX runs that a kill of an earlier run left behind.
  latex::compile::remove_stale_work_folders();

  // The two background jobs start here but hold their first line until the
  // setup-done line is out, however quickly they finish.
  platform::runtime::OneShot<bool> setup_done;

  // The selected libraries load in the background; nobody waits for them.
  try {
    std::thread([setup_done] {
      setup_done.wait();
      run_library_warmup();
    }).detach();
  } catch (const std::system_error& e) {
    return platform::err(std::string("Failed to start the library warm-up thread: ") + e.what());
  }

  // The tokenizer loads in the background; embedding calls wait for it (and
  // load it themselves when this job could not start).
  auto tokenizer_job = platform::runtime::task_pool().spawn([setup_done] {
    setup_done.wait();
    embedding::start_tokenizer_startup_task();
  });
  if (!tokenizer_job) write_stderr("[startup] embedding init_model not started: " + tokenizer_job.error() + "\n");

  write_stderr("[startup] setup done in " + std::to_string(ms()) + "ms\n");
  setup_done.send(true);
  return {};
}

namespace {

void* build_context(void* out) {
  pthread_setname_np(pthread_self(), "app-context");
  // A failure leaves the result empty; the caller ends the process.
  try {
    *static_cast<const context::AppContext**>(out) = &context::app_context();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

bool prepare_process() {
  std::error_code ec;
  std::optional<fs::path> cwd;
  fs::path here = fs::current_path(ec);
  if (!ec) cwd = here;
  load_environment(cwd, context::executable_path());
  write_stderr(status_lines());

  // The application context embeds the front end's assets and is built on a
  // thread of its own with a large stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, platform::runtime::kLargeStackBytes);
  pthread_t thread;
  const context::AppContext* ctx = nullptr;
  if (pthread_create(&thread, &attr, build_context, &ctx) != 0) {
    pthread_attr_destroy(&attr);
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (ctx == nullptr) {
    std::cerr << "failed to create the generated application context\n";
    std::exit(101);
  }
  return true;
}

}  // namespace shell::startup
