#include "pdf_import/render/pdfium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "pdf_import/paths.h"
#include "pdf_import/render/text_grid.h"
#include "platform/fs.h"
#include "platform/pdfium.h"
#include "platform/runtime.h"
#include "platform/tex_font_encoding.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace pdf_import::render::pdfium {

namespace {

namespace pf = platform::pdfium;
using platform::err;
using platform::Result;

// PDFium numbers pages with 16 bits.
constexpr std::uint32_t kMaxPages = 65535;

std::string page_error(const char* what, std::uint32_t page_num, const std::string& cause) {
  return std::string(what) + " " + std::to_string(page_num) + ": " + cause;
}

std::string last_error(const pf::Api& api, const char* fallback) {
  unsigned long code = api.FPDF_GetLastError();
  return code == 0 ? std::string(fallback) : pf::error_text(code);
}

// FPDF_FILEACCESS's reader: fills the buffer from the file, all or nothing.
int read_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  const int fd = *static_cast<int*>(param);
  unsigned long done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

// A document read from its file through PDFium's read callbacks, with its
// form environment when it has interactive form fields and rendering asks
// for them. Closed (forms, document, file) when it goes away.
class OpenDocument {
 public:
  static Result<std::unique_ptr<OpenDocument>> open(const pf::Api& api, const std::string& path) {
    std::unique_ptr<OpenDocument> d(new OpenDocument(api));
    auto file = platform::fs::open_regular_file(path);
    if (!file) return err("pdfium load: " + file.error());
    d->file_ = std::move(*file);
    d->fd_ = d->file_.fd();
    d->access_ = pf::FileAccess{static_cast<unsigned long>(d->file_.metadata().size), read_block, &d->fd_};
    d->doc_ = api.FPDF_LoadCustomDocument(&d->access_, nullptr);
    if (d->doc_ == nullptr) return err("pdfium load: " + last_error(api, "the document could not be loaded"));
    return d;
  }

  ~OpenDocument() {
    if (form_ != nullptr) api_.FPDFDOC_ExitFormFillEnvironment(form_);
    if (doc_ != nullptr) api_.FPDF_CloseDocument(doc_);
  }  // the file closes after the document

  pf::Document doc() const { return doc_; }
  pf::FormHandle form() const { return form_; }

  // The page count, at most 65535.
  std::uint32_t page_count() const {
    int n = api_.FPDF_GetPageCount(doc_);
    return n <= 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(n), kMaxPages);
  }

  void open_forms() {
    if (form_ != nullptr || api_.FPDF_GetFormType(doc_) == pf::kFormTypeNone) return;
    form_info_ = std::make_unique<pf::FormFillInfo>();
    form_ = api_.FPDFDOC_InitFormFillEnvironment(doc_, form_info_.get());
  }

 private:
  explicit OpenDocument(const pf::Api& api) : api_(api) {}
  const pf::Api& api_;
  platform::fs::File file_;
  int fd_ = -1;  // the file's descriptor, as the read callback takes it
  pf::FileAccess access_{};
  pf::Document doc_ = nullptr;
  std::unique_ptr<pf::FormFillInfo> form_info_;  // must outlive the form handle
  pf::FormHandle form_ = nullptr;
};

class LoadedPage {
 public:
  LoadedPage(const pf::Api& api, pf::Page page, pf::FormHandle form) : api_(api), page_(page), form_(form) {
    if (form_ != nullptr) api_.FORM_OnAfterLoadPage(page_, form_);
  }
  ~LoadedPage() {
    if (form_ != nullptr) api_.FORM_OnBeforeClosePage(page_, form_);
    api_.FPDF_ClosePage(page_);
  }
  LoadedPage(const LoadedPage&) = delete;
  LoadedPage& operator=(const LoadedPage&) = delete;
  pf::Page get() const { return page_; }
  double width() const { return api_.FPDF_GetPageWidthF(page_); }
  double height() const { return api_.FPDF_GetPageHeightF(page_); }

 private:
  const pf::Api& api_;
  pf::Page page_;
  pf::FormHandle form_;
};

Result<std::unique_ptr<LoadedPage>> load_page(const pf::Api& api, const OpenDocument& doc, std::uint32_t page_num) {
  const std::uint32_t count = doc.page_count();
  if (page_num == 0 || page_num > count) {
    return err(page_error("pdfium page", page_num,
                          "no such page (page count " + std::to_string(count) + ")"));
  }
  pf::Page page = api.FPDF_LoadPage(doc.doc(), static_cast<int>(page_num - 1));
  if (page == nullptr) return err(page_error("pdfium page", page_num, last_error(api, "the page could not be loaded")));
  return std::make_unique<LoadedPage>(api, page, doc.form());
}

class LoadedTextPage {
 public:
  LoadedTextPage(const pf::Api& api, pf::TextPage text) : api_(api), text_(text) {}
  ~LoadedTextPage() { api_.FPDFText_ClosePage(text_); }
  LoadedTextPage(const LoadedTextPage&) = delete;
  LoadedTextPage& operator=(const LoadedTextPage&) = delete;
  pf::TextPage get() const { return text_; }

 private:
  const pf::Api& api_;
  pf::TextPage text_;
};

bool is_usable_char(std::uint32_t c) {
  if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

// Horizontal text and upside-down horizontal text; rotated text (axis
// labels, sideways tables) is not read into page records.
bool is_horizontal(float radians) {
  float degrees = std::fmod(radians * 57.29578f, 180.0f);
  if (degrees < 0) degrees += 180.0f;
  return degrees <= 5.0f || degrees >= 175.0f;
}

// Font names of a text page's characters. Neighbouring characters mostly
// share a font: the previous answer is kept, so its check and its copy are
// not repeated.
class FontNames {
 public:
  // The character's font name: trailing NUL characters removed; empty when
  // PDFium gives none or the name is not valid UTF-8.
  const std::string& of(const pf::Api& api, pf::TextPage text, int index) {
    char small[256];
    int flags = 0;
    const unsigned long n = api.FPDFText_GetFontInfo(text, index, small, sizeof small, &flags);
    if (n == 0) return none_;
    if (n <= sizeof small) {
      if (n == raw_.size() && std::memcmp(small, raw_.data(), n) == 0) return name_;
      raw_.assign(small, n);
    } else {
      std::string big(n, '\0');
      if (api.FPDFText_GetFontInfo(text, index, big.data(), n, &flags) != n) return none_;
      if (big == raw_) return name_;
      raw_ = std::move(big);
    }
    name_ = raw_;
    while (!name_.empty() && name_.back() == '\0') name_.pop_back();
    if (!platform::text::is_valid_utf8(name_)) name_.clear();
    return name_;
  }

 private:
  const std::string none_;
  std::string raw_, name_;
};

// A control character that PDFium reports for a drawn glyph: the glyph's
// own code, from a font that gives no character for it (PDFium's own line
// breaks aside).
bool is_unmapped_code(std::uint32_t c) { return c < 0x20 && c != '\r' && c != '\n'; }

// Characters of fonts that PDFium reads only as codes: TeX's bitmap fonts
// (Type 3, glyphs named after their codes, no ToUnicode map) give their
// ligatures, dashes and quotes as control codes and their accented letters
// as the Latin-1 characters of their codes. Where a font on the page gave
// such codes for ligatures, its characters are read again in the TeX
// encoding that its codes point to (a ligature's box is shared among its
// letters); the control codes of other fonts are dropped.
void read_tex_codes(const pf::Api& api, pf::TextPage text, std::vector<CharBox>& chars) {
  namespace tex = platform::tex_font_encoding;
  struct FontCodes {
    std::array<bool, 256> used{};
    bool unmapped = false;
    std::optional<tex::Encoding> encoding;
  };
  std::map<pf::Font, FontCodes> fonts;
  std::vector<pf::Font> font_of(chars.size(), nullptr);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    // PDFium puts its own spaces between words; no TeX font draws one.
    if (chars[k].ch > 0xFF || chars[k].ch == ' ') continue;
    pf::PageObject object = api.FPDFText_GetTextObject(text, static_cast<int>(chars[k].char_index));
    font_of[k] = object ? api.FPDFTextObj_GetFont(object) : nullptr;
    FontCodes& f = fonts[font_of[k]];
    f.used[chars[k].ch] = true;
    f.unmapped = f.unmapped || is_unmapped_code(chars[k].ch);
  }
  // Only text fonts that gave ligatures as codes are taken for TeX's: a
  // font with one glyph PDFium cannot read is not reread as a whole.
  auto any_in = [](const std::array<bool, 256>& used, int from, int to) {
    return std::any_of(used.begin() + from, used.begin() + to + 1, [](bool u) { return u; });
  };
  for (auto& [font, f] : fonts)
    if (font && f.unmapped && (any_in(f.used, 0x0B, 0x0F) || any_in(f.used, 0x1B, 0x1F)))
      f.encoding = tex::guess(f.used);
  std::vector<CharBox> out;
  out.reserve(chars.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    CharBox& c = chars[k];
    auto f = font_of[k] ? fonts.find(font_of[k]) : fonts.end();
    if (f == fonts.end() || !f->second.encoding) {
      if (!is_unmapped_code(c.ch)) out.push_back(std::move(c));
      continue;
    }
    const std::u32string_view t = tex::text(*f->second.encoding, static_cast<unsigned char>(c.ch));
    const double step = (c.x1 - c.x0) / static_cast<double>(std::max<std::size_t>(t.size(), 1));
    for (std::size_t n = 0; n < t.size(); ++n) {
      CharBox part = c;
      part.ch = t[n];
      part.x0 = c.x0 + step * static_cast<double>(n);
      part.x1 = part.x0 + step;
      part.cx = (part.x0 + part.x1) / 2;
      out.push_back(std::move(part));
    }
  }
  chars = std::move(out);
}

// A letter with an accent mark as one character, where Unicode has one; a
// dotless i or j under a mark above is the i or j the accent was set on.
std::optional<char32_t> composed(char32_t letter, char32_t mark) {
  if ((letter == 0x131 || letter == 0x237) && mark != 0x327 && mark != 0x328) letter = letter == 0x131 ? U'i' : U'j';
  std::string s;
  platform::text::append_utf8(s, letter);
  platform::text::append_utf8(s, mark);
  const std::string c = platform::unicode::nfc(s);
  std::size_t len = 0;
  const char32_t first = platform::text::decode_at(c, 0, &len);
  if (len != c.size()) return std::nullopt;
  return first;
}

// Accents that a producer sets as glyphs of their own (TeX's \accent, in
// the default OT1 encoding for every accented letter) join the letter whose
// box their middle lies over, on its line: the one drawn just before or
// after, else the nearest anywhere (PDFium moves an accent raised over a
// capital to the end of its line). "na¨ıve" reads "naïve". An accent over no
// letter stays.
void join_accents(std::vector<CharBox>& chars) {
  std::vector<bool> gone(chars.size(), false);
  auto distance = [&](std::size_t k, const CharBox& accent) -> double {
    if (k >= chars.size() || gone[k]) return -1;
    const CharBox& b = chars[k];
    if (!platform::unicode::is_alphabetic(b.ch) || platform::unicode::combining_mark_of_spacing_accent(b.ch) != 0) return -1;
    const double slack = 0.1 * (b.x1 - b.x0);
    if (accent.cx < b.x0 - slack || accent.cx > b.x1 + slack || std::fabs(accent.cy - b.cy) > 0.5 * std::max(b.h, accent.h))
      return -1;
    return std::fabs(accent.cx - b.cx);
  };
  bool any = false;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char32_t mark = platform::unicode::combining_mark_of_spacing_accent(chars[k].ch);
    if (mark == 0) continue;
    const double after = distance(k + 1, chars[k]), before = k > 0 ? distance(k - 1, chars[k]) : -1;
    std::size_t base = chars.size();
    if (after >= 0 || before >= 0) {
      base = after >= 0 && (before < 0 || after <= before) ? k + 1 : k - 1;
    } else {
      double best = -1;
      for (std::size_t j = 0; j < chars.size(); ++j) {
        const double d = j == k ? -1 : distance(j, chars[k]);
        if (d >= 0 && (best < 0 || d < best)) best = d, base = j;
      }
      if (base == chars.size()) continue;
    }
    if (auto c = composed(chars[base].ch, mark)) {
      chars[base].ch = *c;
      gone[k] = any = true;
    }
  }
  if (!any) return;
  std::size_t keep = 0;
  for (std::size_t k = 0; k < chars.size(); ++k)
    if (!gone[k]) chars[keep++] = std::move(chars[k]);
  chars.resize(keep);
}

// The usable characters of a text page. The full-page path asks for line-end
// hyphens and drops rotated characters; the region path takes every
// character as PDFium reports it.
std::vector<CharBox> collect_chars(const pf::Api& api, pf::TextPage text, double page_w, double page_h,
                                   bool full_page) {
  std::vector<CharBox> out;
  if (!(page_w > 0) || !(page_h > 0)) return out;
  const int count = api.FPDFText_CountChars(text);
  if (count > 0) out.reserve(static_cast<std::size_t>(count));
  FontNames fonts;
  bool unmapped = false, accents = false;
  for (int i = 0; i < count; ++i) {
    std::uint32_t c;
    if (full_page && api.FPDFText_IsHyphen(text, i) == 1) {
      c = '-';
    } else {
      c = api.FPDFText_GetUnicode(text, i);
    }
    if (is_unmapped_code(c)) {
      unmapped = true;
    } else if (!is_usable_char(c)) {
      continue;
    }
    if (full_page) {
      const float angle = api.FPDFText_GetCharAngle(text, i);
      if (angle == -1.0f || !is_horizontal(angle)) continue;
    }
    pf::RectF r;
    if (!api.FPDFText_GetLooseCharBox(text, i, &r)) continue;

    CharBox b;
    place_char_box(b, r, page_w, page_h);
    b.font_name = fonts.of(api, text, i);
    pf::Matrix m;
    if (api.FPDFText_GetMatrix(text, i, &m)) b.font_size = static_cast<float>(api.FPDFText_GetFontSize(text, i)) * m.d;
    b.ch = static_cast<char32_t>(c);
    b.char_index = static_cast<std::uint32_t>(i);
    accents = accents || platform::unicode::combining_mark_of_spacing_accent(b.ch) != 0;
    out.push_back(std::move(b));
  }
  if (unmapped) read_tex_codes(api, text, out);
  if (accents || unmapped) join_accents(out);
  return out;
}


// The whole page's text as PDFium reads it (UTF-16 to UTF-8; an unpaired
// surrogate becomes U+FFFD).
std::string bounded_text(const pf::Api& api, pf::TextPage text, double page_w, double page_h) {
  const int n = api.FPDFText_GetBoundedText(text, 0, page_h, page_w, 0, nullptr, 0);
  if (n <= 0) return {};
  std::vector<unsigned short> units(static_cast<std::size_t>(n) + 1, 0);
  const int got = api.FPDFText_GetBoundedText(text, 0, page_h, page_w, 0, units.data(), n + 1);
  units.resize(static_cast<std::size_t>(std::clamp(got, 0, n)));
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = platform::text::kReplacementChar;
    }
    platform::text::append_utf8(out, u);
  }
  return out;
}

// Builds page records from glyphs on the blocking pool while the caller goes
// on with PDFium. One helper job of the pool at a time takes the queued
// records oldest first, so a long file neither starts a thread per page nor
// joins one. A job no helper has taken yet when its record is asked for runs
// on the caller's thread: on a busy machine the caller does not sit idle
// waiting for a helper to be scheduled (the last page of a file mostly asks
// at once). When the pool cannot run a helper, every job runs that way.
class LayoutBuilder {
 public:
  using Record = text::PdfPageTextDetail;

  // A submitted job: its number and its result.
  struct Ticket {
    std::uint64_t id;
    std::future<Record> record;
  };

  LayoutBuilder() : state_(std::make_shared<State>()) {}
  // Jobs still queued (a failed extraction gives up its pages) are not run.
  ~LayoutBuilder() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->jobs.clear();
  }
  LayoutBuilder(const LayoutBuilder&) = delete;
  LayoutBuilder& operator=(const LayoutBuilder&) = delete;

  template <class F>
  Ticket submit(F job) {
    Job task(std::move(job));
    Ticket ticket{0, task.get_future()};
    bool start_helper = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ticket.id = state_->next_id++;
      state_->jobs.push_back({ticket.id, std::move(task)});
      start_helper = !state_->helper;
      state_->helper = true;
    }
    if (start_helper) {
      auto started = platform::runtime::blocking_pool().spawn([state = state_] { help(*state); });
      if (!started) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->helper = false;
      }
    }
    return ticket;
  }

  // The job's record: built here when no helper has taken the job, else
  // awaited. An exception of the job reaches the caller.
  Record take(Ticket& ticket) {
    Job mine;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      for (auto it = state_->jobs.begin(); it != state_->jobs.end(); ++it) {
        if (it->id != ticket.id) continue;
        mine = std::move(it->job);
        state_->jobs.erase(it);
        break;
      }
    }
    if (mine.valid()) mine();
    return ticket.record.get();
  }

 private:
  using Job = std::packaged_task<Record()>;
  struct Queued {
    std::uint64_t id;
    Job job;
  };
  // Shared with the helper, which may run after the builder is gone.
  struct State {
    std::mutex mutex;
    std::deque<Queued> jobs;
    std::uint64_t next_id = 0;
    bool helper = false;  // a helper job is queued on the pool or running
  };

  // The helper: runs the oldest queued job until none is left.
  static void help(State& s) {
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.jobs.empty()) {
          s.helper = false;
          return;
        }
        job = std::move(s.jobs.front().job);
        s.jobs.pop_front();
      }
      job();  // an exception reaches the caller through the job's future
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace

void place_char_box(CharBox& b, const platform::pdfium::RectF& r, double page_w, double page_h) {
  const double left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  const double bottom = std::min(r.top, r.bottom), top = std::max(r.top, r.bottom);
  b.x0 = left / page_w;
  b.x1 = right / page_w;
  b.y0 = (page_h - top) / page_h;
  b.y1 = (page_h - bottom) / page_h;
  b.cx = (b.x0 + b.x1) / 2;
  b.cy = (b.y0 + b.y1) / 2;
  b.h = std::fabs(b.y1 - b.y0);
}

text::PdfGlyph glyph_of(CharBox&& c) {
  text::PdfGlyph g;
  g.character = c.ch;
  g.char_index = static_cast<std::int32_t>(c.char_index);
  g.x = c.x0;
  g.y = c.y0;
  // At least 0, also for a box PDFium reports with coordinates that are not numbers.
  const double w = c.x1 - c.x0, h = c.y1 - c.y0;
  g.width = w > 0 ? w : 0.0;
  g.height = h > 0 ? h : 0.0;
  if (!c.font_name.empty()) g.font_name = std::move(c.font_name);
  if (c.font_size > 0) g.font_size = c.font_size;
  g.source_type = text::TextSourceType::Native;
  return g;
}

PdfiumPageRenderer::PdfiumPageRenderer(std::unique_ptr<pf::Library> lib, pdfium_lock::PdfiumLock lock)
    : pdfium_(std::move(lib)), lock_(std::move(lock)) {}

Result<std::unique_ptr<PdfiumPageRenderer>> PdfiumPageRenderer::try_new() {
  std::optional<std::filesystem::path> file = paths::resolve_pdfium_lib();
  if (!file) return err(paths::pdfium_resolve_status() + "; run scripts/download_pdfium.sh before build");
  auto lib = pf::Library::open(file->string());
  if (!lib) return err("bind pdfium " + file->string() + ": " + lib.error());
  pdfium_lock::PdfiumLock lock = pdfium_lock::PdfiumLock::acquire();
  lib.value()->api().FPDF_InitLibrary();
  return std::unique_ptr<PdfiumPageRenderer>(new PdfiumPageRenderer(std::move(lib).value(), std::move(lock)));
}

const std::string& PdfiumPageRenderer::library_path() const { return pdfium_->path(); }

void PdfiumPageRenderer::clear_char_cache() {
  std::lock_guard<std::mutex> lock(char_cache_mutex_);
  char_cache_.reset();
}

namespace {

struct KeptRenderer {
  std::mutex mutex;  // held while the renderer is lent
  std::atomic<bool> enabled{false};
  std::unique_ptr<PdfiumPageRenderer> renderer;
};

KeptRenderer& kept() {
  static KeptRenderer* k = new KeptRenderer();  // never destroyed: PDFium is not shut down at exit
  return *k;
}

}  // namespace

RendererLease::RendererLease(RendererLease&&) noexcept = default;
RendererLease& RendererLease::operator=(RendererLease&&) noexcept = default;
RendererLease::~RendererLease() = default;

void keep_renderer_between_jobs(bool keep) {
  KeptRenderer& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.enabled.store(keep, std::memory_order_release);
  if (!keep) k.renderer.reset();
}

Result<RendererLease> lease_renderer() {
  RendererLease lease;
  KeptRenderer& k = kept();
  if (!k.enabled.load(std::memory_order_acquire)) {
    auto made = PdfiumPageRenderer::try_new();
    if (!made) return made.take_error();
    lease.owned_ = std::move(made).value();
    lease.renderer_ = lease.owned_.get();
    return lease;
  }
  std::unique_lock<std::mutex> lock(k.mutex);
  // The lookup may point elsewhere since the renderer was made (another
  // library, or none any more).
  std::optional<std::filesystem::path> file = paths::resolve_pdfium_lib();
  if (k.renderer && (!file || file->string() != k.renderer->library_path())) k.renderer.reset();
  if (!k.renderer) {
    auto made = PdfiumPageRenderer::try_new();
    if (!made) return made.take_error();
    k.renderer = std::move(made).value();
  }
  k.renderer->clear_char_cache();
  lease.renderer_ = k.renderer.get();
  lease.kept_ = std::move(lock);
  return lease;
}

PdfiumPageRenderer::~PdfiumPageRenderer() {
  pdfium_->api().FPDF_DestroyLibrary();
  pdfium_.reset();
  lock_.release();
}

Result<std::uint32_t> PdfiumPageRenderer::page_count(const std::string& pdf_path) {
  auto doc = OpenDocument::open(pdfium_->api(), pdf_path);
  if (!doc) return doc.take_error();
  return doc.value()->page_count();
}

Result<std::vector<text::PdfPageTextDetail>> PdfiumPageRenderer::extract_all_page_text_details(
    const std::string& pdf_path) {
  const pf::Api& api = pdfium_->api();
  auto doc = OpenDocument::open(api, pdf_path);
  if (!doc) return doc.take_error();
  std::vector<text::PdfPageTextDetail> pages;
  const std::uint32_t count = doc.value()->page_count();
  pages.reserve(count);

  // PDFium reads page p + 1 while the layout of page p runs beside it; the
  // page and its text page stay open until its record is done, since a poor
  // record asks PDFium for the page's whole text.
  LayoutBuilder builder;
  struct InFlight {
    std::uint32_t page_num;
    double width, height;
    std::unique_ptr<LoadedPage> page;
    std::unique_ptr<LoadedTextPage> text;  // closed before the page
    LayoutBuilder::Ticket record;
  };
  std::optional<InFlight> in_flight;
  auto finish = [&](InFlight& f) {
    text::PdfPageTextDetail record = builder.take(f.record);
    // Glyphs that make poor text may still hold readable text that PDFium
    // can give as a whole (odd encodings, characters it cannot place).
    if (record.quality_score < 0.25f) {
      std::string plain = bounded_text(api, f.text->get(), f.width, f.height);
      if (text::non_whitespace_count(plain) > 7) {
        record = text::plain_page_detail(f.page_num, std::move(plain), text::TextSourceType::Native);
        record.width = static_cast<float>(f.width);
        record.height = static_cast<float>(f.height);
      }
    }
    f.text.reset();
    f.page.reset();
    pages.push_back(std::move(record));
  };

  for (std::uint32_t p = 1; p <= count; ++p) {
    auto page = load_page(api, *doc.value(), p);
    if (!page) return page.take_error();
    const double w = page.value()->width(), h = page.value()->height();
    pf::TextPage tp = api.FPDFText_LoadPage(page.value()->get());
    if (tp == nullptr) return err(page_error("pdfium text", p, last_error(api, "the text page could not be loaded")));
    auto text_page = std::make_unique<LoadedTextPage>(api, tp);

    std::vector<text::PdfGlyph> glyphs;
    {
      std::vector<CharBox> chars = collect_chars(api, tp, w, h, true);
      glyphs.reserve(chars.size());
      for (CharBox& c : chars) glyphs.push_back(glyph_of(std::move(c)));
    }
    LayoutBuilder::Ticket record = builder.submit([p, w, h, glyphs = std::move(glyphs)]() mutable {
      return text::page_from_glyphs(p, text::TextSourceType::Native, std::move(glyphs), static_cast<float>(w),
                                    static_cast<float>(h));
    });
    if (in_flight) finish(*in_flight);
    in_flight = InFlight{p, w, h, std::move(page).value(), std::move(text_page), std::move(record)};
  }
  if (in_flight) finish(*in_flight);
  return pages;
}

Result<std::vector<CharBox>> PdfiumPageRenderer::collect_chars_in_bbox(const std::string& pdf_path,
                                                                       std::uint32_t page_num,
                                                                       const layout::FigureBBox& region) {
  std::lock_guard<std::mutex> lock(char_cache_mutex_);
  if (!char_cache_ || char_cache_->path != pdf_path || char_cache_->page_num != page_num) {
    if (page_num == 0) return err("page_num is 1-based");
    const pf::Api& api = pdfium_->api();
    auto doc = OpenDocument::open(api, pdf_path);
    if (!doc) return doc.take_error();
    auto page = load_page(api, *doc.value(), page_num);
    if (!page) return page.take_error();
    const double w = page.value()->width(), h = page.value()->height();
    std::vector<CharBox> chars;
    if (w > 0 && h > 0) {
      pf::TextPage tp = api.FPDFText_LoadPage(page.value()->get());
      if (tp == nullptr) {
        return err(page_error("pdfium page text", page_num, last_error(api, "the text page could not be loaded")));
      }
      LoadedTextPage text_page(api, tp);
      chars = collect_chars(api, tp, w, h, false);
    }
    char_cache_ = CharCache{pdf_path, page_num, std::move(chars)};
  }

  std::vector<CharBox> out;
  for (const CharBox& c : char_cache_->chars) {
    if (region.x - 0.01 <= c.cx && c.cx <= region.x + region.w + 0.01 && region.y - 0.01 <= c.cy &&
        c.cy <= region.y + region.h + 0.01)
      out.push_back(c);
  }
  return out;
}

Result<PageBitmap> PdfiumPageRenderer::render_page(const std::string& pdf_path, std::uint32_t page_num,
                                                   std::uint32_t width_px) {
  if (page_num == 0) return err("page_num is 1-based");
  const pf::Api& api = pdfium_->api();
  auto doc = OpenDocument::open(api, pdf_path);
  if (!doc) return doc.take_error();
  doc.value()->open_forms();
  auto page = load_page(api, *doc.value(), page_num);
  if (!page) return page.take_error();

  // One scale for both directions. The size is checked in floating point
  // before anything is allocated: a very tall page (or one of width 0) would
  // otherwise ask for gigabytes.
  const std::uint32_t width = std::max<std::uint32_t>(width_px, 400);
  const double height_f = std::round(page.value()->height() * width / page.value()->width());
  if (!(static_cast<double>(width) * height_f * 4.0 <= kMaxBitmapBytes)) {
    return err(page_error("pdfium render page", page_num, "bitmap too large"));
  }
  if (!(height_f >= 1)) return err(page_error("pdfium render page", page_num, "the page has no height"));
  const int w = static_cast<int>(width), h = static_cast<int>(height_f);

  pf::Bitmap bitmap = api.FPDFBitmap_CreateEx(w, h, pf::kBitmapFormatBgra, nullptr, 0);
  if (bitmap == nullptr) {
    return err(page_error("pdfium render page", page_num,
                          "could not create a " + std::to_string(w) + "x" + std::to_string(h) + " bitmap"));
  }
  struct BitmapGuard {
    const pf::Api& api;
    pf::Bitmap b;
    ~BitmapGuard() { api.FPDFBitmap_Destroy(b); }
  } guard{api, bitmap};

  const int flags = pf::kRenderAnnotations | pf::kRenderReverseByteOrder;
  api.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFFul);
  api.FPDF_RenderPageBitmap(bitmap, page.value()->get(), 0, 0, w, h, 0, flags);
  if (pf::FormHandle form = doc.value()->form()) api.FPDF_FFLDraw(form, bitmap, page.value()->get(), 0, 0, w, h, 0, flags);

  const auto* buffer = static_cast<const std::uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap));
  const int stride = api.FPDFBitmap_GetStride(bitmap);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  if (buffer == nullptr || stride < static_cast<int>(row) || api.FPDFBitmap_GetWidth(bitmap) != w ||
      api.FPDFBitmap_GetHeight(bitmap) != h || api.FPDFBitmap_GetFormat(bitmap) != pf::kBitmapFormatBgra) {
    return err(page_error("pdfium render page", page_num, "the bitmap has an unexpected layout"));
  }
  PageBitmap out;
  out.page = page_num;
  out.width = width;
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(row * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(out.rgba.data() + row * static_cast<std::size_t>(y), buffer + static_cast<std::size_t>(stride) * y, row);
  return out;
}

Result<std::vector<std::vector<std::string>>> PdfiumPageRenderer::extract_text_grid(const std::string& pdf_path,
                                                                                  std::uint32_t page_num,
                                                                                  const layout::FigureBBox& region) {
  auto chars = collect_chars_in_bbox(pdf_path, page_num, region);
  if (!chars) return chars.take_error();
  return text_grid_from_chars(chars.value());
}

Result<std::string> PdfiumPageRenderer::extract_math_latex(const std::string& pdf_path, std::uint32_t page_num,
                                                           const layout::FigureBBox& region) {
  auto chars = collect_chars_in_bbox(pdf_path, page_num, region);
  if (!chars) return chars.take_error();
  return math_latex_from_chars(chars.value());
}

}  // namespace pdf_import::render::pdfium
