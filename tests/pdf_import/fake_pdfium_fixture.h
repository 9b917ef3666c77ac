#pragma once
// The test fixture over the test PDFium library (fake_pdfium/): points the
// PDFium lookup at it, resets and reads its counters, and writes described
// documents into a temporary folder.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pdf_import/fake_pdfium/fake_pdfium.h"
#include "pdf_import/render/pdfium.h"
#include "test_support.h"

namespace fake_pdfium_test {

namespace fs = std::filesystem;
using pdf_import::render::pdfium::PdfiumPageRenderer;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::chrono_literals;

using testing_support::eventually;

class FakePdfium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held open for the whole suite, so the counters outlive each renderer's
    // dlclose.
    handle_ = ::dlopen(VORELLE_FAKE_PDFIUM_DIR "/libpdfium.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    stats_ = reinterpret_cast<void (*)(FakePdfiumStats*)>(::dlsym(handle_, "fake_pdfium_stats"));
    reset_ = reinterpret_cast<void (*)()>(::dlsym(handle_, "fake_pdfium_reset"));
  }

  void SetUp() override {
    if (const char* v = std::getenv("PDFIUM_LIB_DIR")) saved_ = v;
    ::setenv("PDFIUM_LIB_DIR", VORELLE_FAKE_PDFIUM_DIR, 1);
    reset_();
  }
  void TearDown() override {
    if (saved_) ::setenv("PDFIUM_LIB_DIR", saved_->c_str(), 1);
    else ::unsetenv("PDFIUM_LIB_DIR");
  }

  FakePdfiumStats stats() {
    FakePdfiumStats s;
    stats_(&s);
    return s;
  }

  std::string doc(const std::string& description) {
    fs::path p = tmp_ / ("doc" + std::to_string(++docs_) + ".pdf");
    write_file(p, description);
    return p.string();
  }

  std::unique_ptr<PdfiumPageRenderer> renderer() {
    auto r = PdfiumPageRenderer::try_new();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : nullptr;
  }

  // Every document, page, text page and bitmap opened was closed again.
  void expect_all_closed() {
    FakePdfiumStats s = stats();
    EXPECT_EQ(s.documents_loaded, s.documents_closed);
    EXPECT_EQ(s.pages_loaded, s.pages_closed);
    EXPECT_EQ(s.text_pages_loaded, s.text_pages_closed);
    EXPECT_EQ(s.bitmaps_created, s.bitmaps_destroyed);
    EXPECT_EQ(s.form_inits, s.form_exits);
    EXPECT_EQ(s.form_page_loads, s.form_page_closes);
  }

  static inline void* handle_ = nullptr;
  static inline void (*stats_)(FakePdfiumStats*) = nullptr;
  static inline void (*reset_)() = nullptr;
  std::optional<std::string> saved_;
  TempDir tmp_;
  int docs_ = 0;
};

}  // namespace fake_pdfium_test
