/*
 * Loads PDF files and draws from them page counts, page text and the information dictionary's
 * title, author and subject, and guesses from raw bytes whether a file is encrypted. Loading and
 * text extraction first take the whole file; if that fails and data follows the last "%%EOF", they
 * try once more without that data and report the first error if this fails too. The one shared
 * state is a process-wide refusal callback behind a mutex, which can make a load or an extraction
 * fail with its own message before the PDF library sees the bytes.
 */
#include "utils/pdf.h"

#include <mutex>

#include "platform/fs.h"
#include "platform/pdf_plain_text.h"
#include "platform/text.h"

namespace utils::pdf {

using platform::err;
using platform::pdf_objects::Document;
using platform::pdf_objects::Object;

namespace {

using Refusal = std::function<std::optional<std::string>(std::string_view)>;

// A function-local static is built on first use, and that is thread-safe, so the order in which
// source files initialise does not matter. The slot below must be touched only while this mutex is
// held.
std::mutex& refusal_mutex() {
  static std::mutex m;
  return m;
}
Refusal& refusal_slot() {
  static Refusal r;
  return r;
}
std::optional<std::string> refused(std::string_view bytes) {
  Refusal r;
  {
    // The callback is copied under the lock and called after its release. Calling it while locked
    // would deadlock if it installed another refusal, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(refusal_mutex());
    r = refusal_slot();
  }
  if (!r) return std::nullopt;
  return r(bytes);
}
bool has_refusal() {
  std::lock_guard<std::mutex> lock(refusal_mutex());
  return static_cast<bool>(refusal_slot());
}

// The whole file, or the system's reason ("{description} (os error {code})");
// a directory or a failing read is a read failure, not an empty file, and
// anything but a regular file is refused rather than read without end.
Result<std::string> read_whole_file(const std::string& path) {
  return platform::fs::read_regular_file(path, platform::fs::kNoSizeLimit);
}

Result<Document> load_from_path(const std::string& path) {
  // The extra read of the file is paid only while a callback is installed. If that read fails, the
  // code goes on to load_file, which then gives its own result.
  if (has_refusal()) {
    Result<std::string> bytes = read_whole_file(path);
    if (bytes.ok()) {
      if (std::optional<std::string> why = refused(bytes.value())) return err(*why);
    }
  }
  return Document::load_file(path);
}

Result<Document> load_from_bytes(std::string bytes) {
  if (std::optional<std::string> why = refused(bytes)) return err(*why);
  return Document::load_bytes(std::move(bytes));
}

std::size_t find_last(std::string_view hay, std::string_view needle) {
  if (hay.size() < needle.size()) return std::string_view::npos;
  return hay.rfind(needle);
}

}  // namespace

namespace testing {
// Passing an empty function removes the refusal, because refused() treats an empty slot as
// consent.
void set_load_refusal(std::function<std::optional<std::string>(std::string_view)> refuse) {
  std::lock_guard<std::mutex> lock(refusal_mutex());
  refusal_slot() = std::move(refuse);
}
}  // namespace testing

std::optional<std::size_t> effective_end(std::string_view bytes) {
  if (bytes.size() < 5) return std::nullopt;
  // The last marker counts: a PDF updated in place gets new sections appended, each with its own
  // "%%EOF", and cutting at an earlier one would lose the later changes.
  std::size_t p = find_last(bytes, "%%EOF");
  if (p == std::string_view::npos) return std::nullopt;
  std::size_t end = p + 5;
  // One line ending belongs to the marker: CR, LF or CR LF. A marker at offset 100 followed by CR
  // LF gives 107.
  if (end < bytes.size() && bytes[end] == '\r') ++end;
  if (end < bytes.size() && bytes[end] == '\n') ++end;
  return end;
}

std::optional<std::size_t> trailing_garbage_end(std::string_view bytes) {
  std::optional<std::size_t> end = effective_end(bytes);
  // Nothing is returned when the marker ends the data, since a retry would then see the same bytes
  // again.
  if (!end || *end >= bytes.size()) return std::nullopt;
  return end;
}

Result<Document> load_pdf_document(const std::string& path) {
  // A first success returns without the second read below. The file is read again only to look for
  // data after the marker, and a failure of that read is reported in place of the load error.
  Result<Document> first = load_from_path(path);
  if (first.ok()) return first;
  Result<std::string> bytes = read_whole_file(path);
  if (!bytes.ok()) return err("Failed to load PDF: " + bytes.error());
  std::optional<std::size_t> end = trailing_garbage_end(bytes.value());
  if (!end) return err("Failed to load PDF: " + first.error());
  // The shortened copy goes through the refusal callback again, so a callback that judges by
  // content may answer differently this time.
  Result<Document> second = load_from_bytes(bytes.value().substr(0, *end));
  if (second.ok()) return second;
  return err("Failed to load PDF: " + first.error());
}

Result<uint32_t> get_pdf_page_count(const std::string& path) {
  Result<Document> doc = load_pdf_document(path);
  // The error already starts with "Failed to load PDF: ", so it is passed on without another
  // prefix.
  if (!doc.ok()) return doc.take_error();
  return doc.value().page_count();
}

Result<std::vector<std::string>> extract_normalized_pages(std::string_view bytes) {
  if (std::optional<std::string> why = refused(bytes)) return err("Failed to extract text by pages: " + *why);
  Result<std::vector<std::string>> pages = platform::pdf_plain_text::extract_pages(std::string(bytes));
  if (!pages.ok()) return err("Failed to extract text by pages: " + pages.error());
  std::vector<std::string> out;
  out.reserve(pages.value().size());
  // Each page yields one entry in page order, even if its text is empty, so an index in the result
  // still identifies the page.
  for (const std::string& p : pages.value()) out.push_back(normalize_extracted_pdf_text(p));
  return out;
}

namespace {

// `extract` over the whole file, and when that fails and data follows the
// final "%%EOF", once more over the bytes up to it; the first error stands.
template <class F>
auto extract_from_file(const std::string& path, F extract) -> decltype(extract(std::string_view())) {
  // `bytes` must outlive both calls of `extract`, which receive views into it; the retry therefore
  // needs no copy here.
  Result<std::string> bytes = read_whole_file(path);
  if (!bytes.ok()) return err("Failed to read PDF: " + bytes.error());
  auto first = extract(std::string_view(bytes.value()));
  if (first.ok()) return first;
  std::optional<std::size_t> end = trailing_garbage_end(bytes.value());
  if (!end) return first;
  auto second = extract(std::string_view(bytes.value()).substr(0, *end));
  if (second.ok()) return second;
  return first;
}

}  // namespace

Result<std::vector<std::string>> extract_text_by_pages(const std::string& path) {
  return extract_from_file(path, [](std::string_view bytes) { return extract_normalized_pages(bytes); });
}

Result<std::string> extract_document_text(const std::string& path) {
  return extract_from_file(path, [](std::string_view bytes) -> Result<std::string> {
    if (std::optional<std::string> why = refused(bytes)) return err(*why);
    Result<std::vector<std::string>> pages = platform::pdf_plain_text::extract_pages(std::string(bytes));
    if (!pages.ok()) return pages.take_error();
    // Room for the blank-line separators plus the text: three pages of 10 bytes need 4 + 30 = 34.
    // Zero pages are handled apart because size() - 1 would wrap round. Unlike
    // extract_normalized_pages, the page text is joined as extracted.
    std::size_t total = pages.value().empty() ? 0 : 2 * (pages.value().size() - 1);
    for (const std::string& p : pages.value()) total += p.size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < pages.value().size(); ++i) {
      if (i > 0) out += "\n\n";
      out += pages.value()[i];
    }
    return out;
  });
}

PdfEmbeddedInfo get_pdf_embedded_info(const std::string& path) { return get_pdf_document_info(path).info; }

PdfDocumentInfo get_pdf_document_info(const std::string& path) {
  PdfDocumentInfo out;
  Result<Document> doc = load_pdf_document(path);
  // A failed load is not reported: the caller gets the default-constructed result, with no reason
  // attached.
  if (!doc.ok()) return out;
  out.info.title = decode_pdf_info_value(doc.value(), "Title");
  out.info.author = decode_pdf_info_value(doc.value(), "Author");
  out.info.subject = decode_pdf_info_value(doc.value(), "Subject");
  out.page_count = doc.value().page_count();
  return out;
}

namespace {

// PDFDocEncoding: byte to Unicode; 0 where the byte has no character.
char32_t pdfdoc_char(unsigned char b) {
  static const char32_t k18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static const char32_t k80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                   0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                   0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                   0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
  // The ranges below must stay in step with the table lengths, 8 entries for 0x18 to 0x1F and 31
  // for 0x80 to 0x9E, or the index would run past the end. Bytes outside every range fall through
  // to 0.
  if (b == 0x09 || b == 0x0A || b == 0x0D) return b;
  if (b >= 0x18 && b <= 0x1F) return k18[b - 0x18];
  if (b >= 0x20 && b <= 0x7E) return b;
  if (b >= 0x80 && b <= 0x9E) return k80[b - 0x80];
  if (b == 0xA0) return 0x20AC;
  if (b >= 0xA1 && b != 0xAD) return b;
  return 0;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // An odd last byte is dropped by this division, so unit() never reads past the end.
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(bytes[2 * i]);
    unsigned char b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, and the extra step of `i` skips the second half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        platform::text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate becomes U+FFFD, as UTF-8 has no valid form for it.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    platform::text::append_utf8(out, u);
  }
  return out;
}

// Splits at runs of Unicode white space and joins the pieces with one space.
std::string collapse_whitespace(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  // A space is only noted here and written before the next visible character, so blanks at either
  // end vanish: "  A \n B " gives "A B".
  bool pending_space = false;
  while (i < s.size()) {
    std::size_t len = 1;
    char32_t cp = platform::text::decode_at(s, i, &len);
    if (platform::text::is_unicode_whitespace(cp)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

// The byte order mark decides first, then valid UTF-8, and PDFDocEncoding comes last because it
// accepts any bytes and would hide the other forms. The bytes C3 A9 thus give one "é", and a lone
// E9, which is not valid UTF-8, reaches the same letter through the last branch. A value of
// nothing but white space counts as absent.
std::optional<std::string> decode_pdf_info_bytes(std::string_view b) {
  std::string text;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    text = decode_utf16(b.substr(2), true);
  } else if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
    text = decode_utf16(b.substr(2), false);
  } else if (platform::text::is_valid_utf8(b)) {
    text = std::string(b);
  } else {
    for (unsigned char c : b) {
      char32_t cp = pdfdoc_char(c);
      if (cp) platform::text::append_utf8(text, cp);
    }
  }
  std::string cleaned = collapse_whitespace(text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<std::string> decode_pdf_info_value(const Document& doc, const std::string& key) {
  Object info = doc.trailer().get("Info");
  if (!info.is_dictionary()) return std::nullopt;
  Object v = info.get(key);
  if (!v.is_string()) return std::nullopt;
  return decode_pdf_info_bytes(v.string_bytes());
}

bool pdf_bytes_look_encrypted(std::string_view bytes) {
  // Data after the final marker is cut off first, so a stray "trailer" or "/Encrypt" in it cannot
  // sway the answer.
  if (std::optional<std::size_t> end = trailing_garbage_end(bytes)) bytes = bytes.substr(0, *end);
  std::size_t t = find_last(bytes, "trailer");
  if (t != std::string_view::npos) {
    std::size_t e = find_last(bytes, "%%EOF");
    if (e == std::string_view::npos) e = bytes.size();
    if (t < e) {
      // Once a trailer is found, this window alone decides; "/Encrypt" elsewhere in the file is
      // ignored.
      std::string_view window = bytes.substr(t, e - t);
      if (window.size() < 8) return false;
      return window.find("/Encrypt") != std::string_view::npos;
    }
  }
  if (bytes.size() <= 7) return false;
  // Files with cross-reference streams have no "trailer" keyword and keep those entries in an
  // object usually near the end, so the last 16384 bytes are searched instead. This is a text
  // match, not a parse.
  std::string_view tail = bytes.size() > 16384 ? bytes.substr(bytes.size() - 16384) : bytes;
  return tail.find("/Encrypt") != std::string_view::npos;
}

bool pdf_file_looks_encrypted(const std::string& path) {
  Result<std::string> bytes = read_whole_file(path);
  // An unreadable file also gives false, so false does not prove that the file is unencrypted.
  if (!bytes.ok()) return false;
  return pdf_bytes_look_encrypted(bytes.value());
}

// ------------------------------------------------------------ timed work

std::string TimedPdfWorkError::to_import_reason() const {
  switch (kind_) {
    case Kind::TimedOut:
      return "extract timeout (" + std::to_string(seconds_) + "s)";
    case Kind::Panicked:
    case Kind::Failed:
      return text_;
    case Kind::SpawnFailed:
      return "extract spawn failed: " + text_;
  }
  return text_;
}

std::string panic_payload_message(std::exception_ptr e) {
  return platform::runtime::exception_text(std::move(e), "Unknown panic");
}

uint64_t timeout_seconds(std::chrono::nanoseconds limit) {
  // The cast drops fractions: 2500 ms gives 2, while 300 ms gives 0 and is raised to 1, so a
  // message never speaks of a limit of 0 seconds.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return secs < 1 ? 1 : static_cast<uint64_t>(secs);
}

}  // namespace utils::pdf
