#pragma once
// Small text PDFs written object by object: each page a column of lines in
// Helvetica (bold for a larger size), an optional Info title. Enough for the
// text extractors, the title heuristics and the import, and quick to make.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace textpdf {

struct Line {
  std::string text;  // ASCII; an empty text leaves a gap of one line
  double size = 10;
};

using Page = std::vector<Line>;

inline std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

inline std::string pdf(const std::vector<Page>& pages, const std::optional<std::string>& info_title = std::nullopt) {
  std::vector<std::string> objects;  // object i + 1
  const std::size_t n = pages.size();
  // 1 catalog, 2 pages, 3 regular font, 4 bold font, then per page: page, content; last: info
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    std::string content = "BT\n";
    double y = 770;
    for (const Line& line : pages[i]) {
      y -= line.size * 1.35;
      if (line.text.empty()) continue;
      char pos[64];
      std::snprintf(pos, sizeof pos, "1 0 0 1 60 %.2f Tm\n", y);
      content += std::string(line.size > 12 ? "/F2 " : "/F1 ") + std::to_string(static_cast<int>(line.size)) + " Tf\n";
      content += pos;
      content += "(" + escape(line.text) + ") Tj\n";
    }
    content += "ET\n";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
        ">> >> /Contents " +
        std::to_string(6 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  if (info_title) objects.push_back("<< /Title (" + escape(*info_title) + ") >>");

  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (info_title) out += " /Info " + std::to_string(objects.size()) + " 0 R";
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Body text of about `words` words in sentences, different for each seed.
inline std::vector<Line> body(int seed, int lines) {
  static const char* kWords[] = {"analysis", "method",   "result", "sample",    "protein",  "signal",
                                 "network",  "surface",  "energy", "structure", "response", "growth",
                                 "pattern",  "region",   "factor", "sequence",  "particle", "carbon",
                                 "quantum",  "reaction", "stable", "linear"};
  std::vector<Line> out;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 12345u;
  for (int l = 0; l < lines; ++l) {
    std::string text;
    for (int w = 0; w < 11; ++w) {
      state = state * 1103515245u + 12345u;
      std::string word = kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += (w ? " " : "") + word;
    }
    out.push_back({text + " " + std::to_string(seed) + ".", 10});
  }
  return out;
}

// A paper: a title in 16 pt, an author line, an abstract paragraph, then
// body pages.
inline std::string paper(const std::string& title, int seed, int body_pages = 1,
                         const std::optional<std::string>& info_title = std::nullopt) {
  Page first{{title, 16}, {""}, {"Jane Doe1, John Smith2, Wei Zhang1*", 10}, {""}, {"Abstract", 10}};
  for (auto& l : body(seed, 6)) first.push_back(l);
  first.push_back({""});
  first.push_back({"1. Introduction", 10});
  for (auto& l : body(seed + 1000, 20)) first.push_back(l);
  std::vector<Page> pages{first};
  for (int p = 0; p < body_pages; ++p) pages.push_back(body(seed * 31 + p, 40));
  return pdf(pages, info_title);
}

// A journal's paper: every page opens with the running head `head` set
// apart from the text under it; page 1 holds the title in 16 pt, an
// affiliation line and the abstract heading before its body.
inline std::string paper_with_running_head(const std::string& title, const std::string& head, int body_pages = 3) {
  Page first{{head, 8}, {""}, {title, 16}, {""}, {"Department of Chemistry, University of Example, Example City", 10},
             {""}, {"Abstract", 10}};
  for (auto& l : body(1, 20)) first.push_back(l);
  std::vector<Page> pages{first};
  for (int p = 0; p < body_pages; ++p) {
    Page page{{head, 8}, {""}};
    for (auto& l : body(10 + p, 30)) page.push_back(l);
    pages.push_back(page);
  }
  return pdf(pages);
}

}  // namespace textpdf
