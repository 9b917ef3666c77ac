#pragma once
// PDFs written object by object, for constructions that the reportlab
// generator does not make: crafted page trees, fonts, CMaps and streams.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A PDF whose object i + 1 is `objects[i]`; object 1 is the catalog.
inline std::string write_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// `data` compressed with zlib (Flate).
inline std::string flate(std::string_view data) {
  uLongf n = compressBound(data.size());
  std::string z(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  z.resize(n);
  return z;
}

// `head` followed by `fill_bytes` copies of `fill`, compressed with zlib
// without building the whole in memory (for streams that decode to far more
// than a test should hold).
inline std::string flate_padded(std::string_view head, char fill, std::size_t fill_bytes) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("zlib init failed");
  std::string out;
  std::string chunk(std::size_t{1} << 20, fill);
  char buf[1 << 16];
  auto pump = [&](const char* data, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  pump(head.data(), head.size(), Z_NO_FLUSH);
  for (std::size_t left = fill_bytes; left > 0;) {
    std::size_t n = std::min(left, chunk.size());
    pump(chunk.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A stream object holding `data` Flate-compressed `layers` times (0: plain),
// with `extra` added to its dictionary.
inline std::string pdf_stream(std::string data, int layers = 0, const std::string& extra = "") {
  for (int i = 0; i < layers; ++i) data = flate(data);
  std::string filter;
  if (layers == 1) filter = " /Filter /FlateDecode";
  if (layers > 1) {
    filter = " /Filter [";
    for (int i = 0; i < layers; ++i) filter += " /FlateDecode";
    filter += " ]";
  }
  return "<< /Length " + std::to_string(data.size()) + filter + extra + " >>\nstream\n" + data + "\nendstream";
}

// A one-page PDF with the content stream given: catalog 1, page tree 2,
// page 3, content 4, the font /F1 as object 5, then `extra` from object 6.
inline std::string one_page_pdf(const std::string& content, const std::string& font,
                                const std::vector<std::string>& extra = {}, const std::string& more_resources = "") {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + more_resources +
          " >> /Contents 4 0 R >>",
      pdf_stream(content),
      font,
  };
  objs.insert(objs.end(), extra.begin(), extra.end());
  return write_pdf(objs);
}

// A one-page PDF drawing `content` with /F1 a Type 3 font as pdfTeX embeds a
// METAFONT bitmap font: each code of `codes` listed in its Differences under
// `prefix` and its decimal code ("a28"), no ToUnicode map, every glyph 50
// units wide and 70 high, drawn by one shared procedure. With the FontMatrix
// scale 0.01 the em is one unit of text space (glyphs half an em wide); with
// 0.001 it is a tenth of one, so the font size must be ten times the size
// the glyphs appear at.
inline std::string type3_numbered_font_pdf(const std::string& content, const std::string& codes,
                                           const std::string& prefix = "a", const std::string& scale = "0.01") {
  bool used[256] = {};
  for (unsigned char c : codes) used[c] = true;
  int first = 0, last = 255;
  while (first < 255 && !used[first]) ++first;
  while (last > 0 && !used[last]) --last;
  std::string diffs, procs, widths;
  for (int c = first; c <= last; ++c) {
    widths += used[c] ? "50 " : "0 ";
    if (!used[c]) continue;
    const std::string name = prefix + std::to_string(c);
    diffs += std::to_string(c) + " /" + name + " ";
    procs += "/" + name + " 6 0 R ";
  }
  std::string font = "<< /Type /Font /Subtype /Type3 /FontMatrix [" + scale + " 0 0 " + scale + " 0 0] /FontBBox [0 0 50 70] "
                     "/Resources << >> /FirstChar " + std::to_string(first) + " /LastChar " + std::to_string(last) +
                     " /Widths [" + widths + "] /Encoding << /Type /Encoding /Differences [" + diffs +
                     "] >> /CharProcs << " + procs + ">> >>";
  return one_page_pdf(content, font, {pdf_stream("50 0 0 0 50 70 d1 5 0 40 70 re f")});
}

// Content drawing `words` in /F1 at 10 points on one line, 3 points apart,
// each glyph half an em wide (the fonts of type3_numbered_font_pdf); adds
// every code drawn to `codes`.
inline std::string half_em_words(const std::vector<std::string>& words, std::string* codes) {
  std::string out = "BT /F1 10 Tf 72 700 Td";
  std::size_t before = 0;
  for (const std::string& w : words) {
    if (before) out += " " + std::to_string(5 * before + 3) + " 0 Td";
    out += " <";
    for (unsigned char c : w) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      out += hex;
    }
    out += "> Tj";
    before = w.size();
    *codes += w;
  }
  return out + " ET";
}

// A page tree of `depth` nodes in a chain above one page.
inline std::string chained_page_tree_pdf(std::size_t depth) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (std::size_t d = 0; d < depth; ++d) {
    std::string parent = d ? " /Parent " + std::to_string(d + 1) + " 0 R" : "";
    objs.push_back("<< /Type /Pages /Kids [" + std::to_string(d + 3) + " 0 R] /Count 1" + parent + " >>");
  }
  objs.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) + " 0 R /MediaBox [0 0 612 792] >>");
  return write_pdf(objs);
}

}  // namespace testing_support
