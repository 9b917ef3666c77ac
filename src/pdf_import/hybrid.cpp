/*
 * Reads a PDF with two extractors, keeps the better record for each page and can then improve
 * those records by layout detection and OCR. first_pass runs the extractors side by side and lets
 * choose_page settle each page; second_pass edits the chosen pages in place and adds warnings and
 * counters to the same result. The library entry points stop after the first pass and keep only
 * texts, a title and the plain extractor's result. The cover OCR function stands apart: it renders
 * page 1 and reads one band of it. Renderers are leased per pass, and first_pass has returned its
 * lease before second_pass asks for one.
 */
#include "pdf_import/hybrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <thread>

#include "pdf_import/first_page_title.h"
#include "pdf_import/regions.h"
#include "pdf_import/render/pdfium.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/pdf.h"

namespace pdf_import::hybrid {

namespace {

using platform::err;
using platform::Result;
using text::PdfPageTextDetail;
using text::TextSourceType;

// Pixel widths for rendering a page: the least for layout detection, more for OCR of a page or
// region, and the most for the title band of page 1.
constexpr std::uint32_t kLayoutWidth = 1400;
constexpr std::uint32_t kOcrWidth = 2200;
constexpr std::uint32_t kCoverWidth = 3000;

// Sticks at the largest value on overflow. A wrapped product would turn small and could reverse a
// comparison in choose_page.
std::size_t sat_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}
std::size_t sat_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

// The exact value of a switch; absent when unset or not valid UTF-8.
bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && platform::text::is_valid_utf8(v) && value == v;
}

bool is_suspicious(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD) ||
         c == 0xFFFD || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

// "OCR page {n} {kind}: {cause}".
std::string ocr_warning(std::uint32_t page, const char* kind, const std::string& cause) {
  return "OCR page " + std::to_string(page) + " " + kind + ": " + cause;
}

layout::FigureBBox region_of(const text::TextBBox& b) { return layout::FigureBBox{std::nullopt, b.x, b.y, b.width, b.height}; }

std::vector<PdfPageTextDetail> plain_pages(std::vector<std::string> texts) {
  std::vector<PdfPageTextDetail> pages;
  pages.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    pages.push_back(text::plain_page_detail(static_cast<std::uint32_t>(i + 1), std::move(texts[i]),
                                            TextSourceType::PdfExtract));
  return pages;
}

// What the first pass found: the chosen pages, and the plain extractor's own
// page texts (or its error) when the caller keeps them.
struct FirstPass {
  std::vector<PdfPageTextDetail> pages;
  Result<std::vector<std::string>> plain = std::vector<std::string>{};
};

// Both extractors at once: the plain one on a scoped thread, PDFium here.
// The thread is joined however this ends (a throw on the PDFium side
// included), and the renderer is given back before this returns.
Result<FirstPass> first_pass(const std::string& path, bool keep_plain) {
  // Both results start as errors, so neither counts as success until its extractor has stored
  // something.
  Result<std::vector<std::string>> plain = err("pdf-extract worker panicked");
  Result<std::vector<PdfPageTextDetail>> native = err("");
  {
    // The worker writes to plain through a reference, so nothing may read plain before the
    // enclosing block ends and joins the thread.
    std::jthread worker([&plain, &path] {
      // An exception that left the thread function would end the whole process, so it becomes an
      // ordinary error here.
      try {
        plain = utils::pdf::extract_text_by_pages(path);
      } catch (...) {
        plain = err("pdf-extract worker panicked");
      }
    });
    // Declared after the worker and therefore destroyed before it: the lease goes back first, then
    // the block waits for the plain extractor.
    auto renderer = render::pdfium::lease_renderer();
    if (renderer) native = renderer.value()->extract_all_page_text_details(path);
    else native = renderer.take_error();
  }

  // One failure is tolerated: the failed side becomes an empty list below, and the other side
  // supplies the pages.
  if (!native && !plain) return err("pdfium: " + native.error() + "; pdf-extract: " + plain.error());
  FirstPass out;
  // Copied here because the texts are moved into page records further down.
  if (keep_plain) out.plain = plain;
  std::vector<PdfPageTextDetail> p = native ? std::move(native).value() : std::vector<PdfPageTextDetail>{};
  // A word a line end broke joins up by the words the whole document uses.
  text::rejoin_line_end_hyphens(p);
  std::vector<PdfPageTextDetail> x = plain ? plain_pages(std::move(plain).value()) : std::vector<PdfPageTextDetail>{};
  // The longer list sets the page count. With 3 PDFium pages and 5 plain ones, pages 4 and 5 come
  // from the plain side alone.
  const std::size_t n = std::max(p.size(), x.size());
  out.pages.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<PdfPageTextDetail> pi, xi;
    if (i < p.size()) pi = std::move(p[i]);
    if (i < x.size()) xi = std::move(x[i]);
    out.pages.push_back(choose_page(std::move(pi), std::move(xi), static_cast<std::uint32_t>(i + 1)));
  }
  return out;
}

// The layout and OCR pass over the chosen pages; kDeadlinePassed when the
// deadline passes before a page.
Result<void> second_pass(const std::string& path, HybridTextExtraction& out, const HybridDeps& deps,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  const bool ocr_wanted = !env_is("VORELLE_PDF_OCR", "off");
  std::optional<render::pdfium::RendererLease> renderer;
  // A missing renderer or detector is not an error. The steps that need it are skipped and the
  // pages keep their first-pass text.
  if (auto r = render::pdfium::lease_renderer()) renderer = std::move(r).value();
  std::unique_ptr<layout::FigureLayoutDetector> detector;
  if (auto d = deps.make_detector()) detector = std::move(d).value();
  std::unique_ptr<ocr::PortableOcrEngine> engine;
  if (ocr_wanted) {
    auto e = deps.make_ocr();
    if (e) {
      engine = std::move(e).value();
    } else if (renderer) {
      // The engine's own error: for missing models it reads "portable OCR
      // models not found; run scripts/download_ocr_models.sh".
      out.warnings.push_back("OCR fallback unavailable: " + e.error());
    }
  }

  std::uint64_t reconstructed = 0;
  for (PdfPageTextDetail& page : out.pages) {
    // Checked only between pages, so a page already begun runs to its end even past the deadline.
    // The caller then returns the error and drops the pages done so far.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return err(kDeadlinePassed);
    const std::uint32_t number = page.page;
    std::vector<layout::FigureBBox> regions;
    if (renderer && detector) {
      // If rendering or detection fails, regions stays empty and the page goes on to the OCR
      // checks unchanged.
      if (auto bitmap = (*renderer)->render_page(path, number, kLayoutWidth)) {
        if (auto found = layout::detect_layout_cached(*detector, path, bitmap.value())) regions = std::move(found).value();
      }
      if (!regions.empty()) {
        regions::reconstruct_with_doclayout(page, regions);
        ++reconstructed;
      }
    }

    // Collected after the layout step, which may have rebuilt the blocks, so the indexes fit the
    // present list. A block needs a box because the OCR call below dereferences it.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < page.blocks.size(); ++i)
      if (page.blocks[i].bbox && regions::region_needs_ocr(page.blocks[i])) candidates.push_back(i);
    bool text_roles = false;
    for (const text::PdfTextBlock& b : page.blocks) text_roles = text_roles || regions::is_text_layout_role(b.role);
    // The whole page is read again only if its score is below 0.62 and the blocks offer neither a
    // region to reread nor a text layout role.
    const bool whole_page = page.quality_score < 0.62f && candidates.empty() && !text_roles;

    // Leaves before the wider rendering when there is nothing to read or nothing to read it with.
    if (!engine || !renderer || (candidates.empty() && !whole_page)) continue;
    auto bitmap = (*renderer)->render_page(path, number, kOcrWidth);
    if (!bitmap) {
      out.warnings.push_back(ocr_warning(number, "render skipped", bitmap.error()));
      continue;
    }

    if (!candidates.empty()) {
      bool replaced = false;
      for (std::size_t i : candidates) {
        text::PdfTextBlock& current = page.blocks[i];
        ++out.ocr_regions_checked;
        auto block = engine->recognize_region(bitmap.value(), region_of(*current.bbox));
        if (!block) {
          out.warnings.push_back(ocr_warning(number, "region skipped", block.error()));
          continue;
        }
        // The OCR block takes over the old role and box before the comparison, so a replacement
        // keeps its place and role on the page.
        block.value().role = current.role;
        block.value().bbox = current.bbox;
        if (regions::ocr_should_replace_block(current, block.value())) {
          current = std::move(block).value();
          replaced = true;
          ++out.ocr_regions_used;
        }
      }
      // Runs once after the loop, and only if a block changed, so that the page record follows its
      // new blocks.
      if (replaced) text::finalize_page_from_blocks(page, page.blocks);
      continue;
    }

    ++out.ocr_regions_checked;
    auto ocr_page = engine->recognize_page(bitmap.value());
    if (!ocr_page) {
      out.warnings.push_back(ocr_warning(number, "skipped", ocr_page.error()));
      continue;
    }
    // The OCR page gets the same layout regions as the extracted page before the two are compared.
    if (!regions.empty()) regions::reconstruct_with_doclayout(ocr_page.value(), regions);
    const std::size_t o = text::non_whitespace_count(page.text);
    const std::size_t n = text::non_whitespace_count(ocr_page.value().text);
    // OCR needs at least 16 visible characters, and then either a page with fewer than 24 or a
    // clear lead in quality. A page of 500 characters scored 0.50 is replaced only by OCR scored
    // above 0.54.
    if (n > 15 && (o < 24 || ocr_page.value().quality_score > page.quality_score + 0.04f)) {
      // The glyphs are moved over first, because the next line overwrites the page that holds
      // them.
      ocr_page.value().glyphs = std::move(page.glyphs);
      page = std::move(ocr_page).value();
      ++out.ocr_regions_used;
    }
  }
  // Released in the reverse order of their creation, the same order in which an early return would
  // destroy them.
  engine.reset();
  detector.reset();
  renderer.reset();
  if (reconstructed > 0)
    out.warnings.push_back("DocLayout reconstructed semantic text blocks on " + std::to_string(reconstructed) +
                           " page(s).");
  return {};
}

}  // namespace

TextQuality text_quality(std::string_view text) {
  TextQuality q;
  for (platform::text::CodePoint c : platform::text::CodePoints(text)) {
    // Each test yields 0 or 1, so one character can raise several counts.
    q.non_whitespace += !platform::text::is_unicode_whitespace(c.cp);
    q.cjk += platform::unicode::is_cjk_ideograph_or_ext_b(c.cp);
    q.suspicious += is_suspicious(c.cp);
  }
  return q;
}

PdfPageTextDetail choose_page(std::optional<PdfPageTextDetail> pdfium, std::optional<PdfPageTextDetail> plain,
                              std::uint32_t page_number) {
  // With neither record the page is still returned, empty, so that numbering has no gap.
  if (!pdfium && !plain) return text::plain_page_detail(page_number, std::string(), TextSourceType::PdfExtract);
  if (!pdfium) return std::move(*plain);
  if (!plain) return std::move(*pdfium);
  const TextQuality qp = text_quality(pdfium->text), qx = text_quality(plain->text);
  bool scores_decide = false;
  // When only PDFium found text, the length and noise tests are skipped and the quality scores
  // decide. When only the plain extractor did, its page wins at once, as it does when both are
  // empty.
  if (qx.non_whitespace == 0) {
    if (qp.non_whitespace == 0) return std::move(*plain);
    scores_decide = true;
  } else if (qp.non_whitespace == 0) {
    return std::move(*plain);
  } else if (qp.cjk >= sat_add(qx.cjk, std::max<std::size_t>(4, qx.cjk / 10))) {
    scores_decide = true;  // the plain text lost the ideographs
  }
  if (!scores_decide) {
    // PDFium loses if it has under 85 percent of the plain text's visible characters: 84 against
    // 100 gives 8400 < 8500.
    if (sat_mul(qp.non_whitespace, 100) < sat_mul(qx.non_whitespace, 85)) return std::move(*plain);
    // Compares the shares of suspicious characters by cross-multiplying, which avoids division.
    // With 2 in 100 against 1 in 100, 200 > 100 and the plain page wins.
    if (sat_mul(qp.suspicious, qx.non_whitespace) > sat_mul(qx.suspicious, qp.non_whitespace)) return std::move(*plain);
  }
  // A near tie goes to PDFium: 0.70 holds against 0.73, but not against 0.75.
  if (pdfium->quality_score + 0.04f >= plain->quality_score) return std::move(*pdfium);
  return std::move(*plain);
}

Result<HybridTextExtraction> extract_hybrid_page_texts_impl(
    const std::string& path, bool with_layout_and_ocr, const HybridDeps& deps,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  HybridTextExtraction out;
  // The forced plain engine returns before the second pass, so layout and OCR do not run even when
  // asked for.
  if (env_is("VORELLE_PDF_TEXT_ENGINE", "pdf-extract")) {
    auto texts = utils::pdf::extract_text_by_pages(path);
    if (!texts) return texts.take_error();
    out.pages = plain_pages(std::move(texts).value());
    return out;
  }
  auto first = first_pass(path, false);
  if (!first) return first.take_error();
  out.pages = std::move(first.value().pages);
  if (with_layout_and_ocr) {
    if (auto done = second_pass(path, out, deps, deadline); !done) return done.take_error();
  }
  return out;
}

Result<LibraryPageTexts> extract_library_pages(const std::string& path) {
  LibraryPageTexts out;
  if (env_is("VORELLE_PDF_TEXT_ENGINE", "pdf-extract")) {
    auto texts = utils::pdf::extract_text_by_pages(path);
    if (!texts) return texts.take_error();
    // Copied, not moved, because the same texts are also handed on as the plain result in the next
    // line.
    out.pages = texts.value();
    out.plain_pages = std::move(texts);
    return out;
  }
  auto first = first_pass(path, true);
  if (!first) return first.take_error();
  // front() needs at least one page. The title is read from whichever record won page 1, before
  // the loop below takes the texts out.
  if (!first.value().pages.empty()) out.first_page_title = first_page_title::display_title(first.value().pages.front());
  out.pages.reserve(first.value().pages.size());
  for (PdfPageTextDetail& p : first.value().pages) out.pages.push_back(std::move(p.text));
  out.plain_pages = std::move(first.value().plain);
  return out;
}

Result<std::vector<std::string>> extract_library_page_texts(const std::string& path) {
  auto r = extract_library_pages(path);
  if (!r) return r.take_error();
  return std::move(r.value().pages);
}

Result<std::string> extract_first_page_ocr_text(const std::string& path) { return extract_first_page_ocr_text(path, {}); }

Result<std::string> extract_first_page_ocr_text(const std::string& path, const HybridDeps& deps) {
  // The steps run in order of need: without a renderer or a bitmap the function returns before an
  // OCR engine is made.
  auto renderer = render::pdfium::lease_renderer();
  if (!renderer) return renderer.take_error();
  auto bitmap = renderer.value()->render_page(path, 1, kCoverWidth);
  if (!bitmap) return bitmap.take_error();
  auto engine = deps.make_ocr();
  if (!engine) return engine.take_error();
  const layout::FigureBBox band{std::nullopt, 0.05, 0.04, 0.9, 0.32};
  auto block = engine.value()->recognize_region(bitmap.value(), band);
  if (!block) return block.take_error();
  // The band's upper and lower edges cut through whatever line lies across
  // them, and OCR reads such a half line as noise (dots, dashes, stray
  // letters) that the title rules can take for a title when the real title
  // is short. Only the lines wholly inside the band are kept.
  const double pad = ocr::PortableOcrEngine::kRegionPadding;
  // Two pixels as a fraction of the bitmap's height; the floor of 1 prevents division by zero.
  const double slack = 2.0 / std::max<std::uint32_t>(bitmap.value().height, 1);  // crop rounding
  // The band runs from 0.04 to 0.36 of the height. Padding widens it at both ends, the page edges
  // limit it, and the slack then moves each limit inwards.
  const double top_edge = std::fmax(band.y - pad, 0.0) + slack;
  const double bottom_edge = std::fmin(band.y + band.h + pad, 1.0) - slack;
  std::string text;
  for (const text::PdfTextLine& line : block.value().lines) {
    // A line that touches either limit is dropped. A line without a box cannot be tested and is
    // kept.
    if (line.bbox && (line.bbox->y <= top_edge || line.bbox->y + line.bbox->height >= bottom_edge)) continue;
    if (!text.empty()) text += '\n';
    text += line.raw_text;
  }
  // Also reached when OCR did find lines but each of them was cut by an edge or empty.
  if (text.empty()) return err("OCR region produced no text");
  return text;
}

}  // namespace pdf_import::hybrid
