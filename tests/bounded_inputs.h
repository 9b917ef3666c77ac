#pragma once
// Small files of the shapes that once made a walk over them quadratic or
// exponential, each made at a size `n`: the tests run one of each with a
// generous limit, the benchmarks double `n` and compare the times.

#include <cstddef>
#include <string>
#include <vector>

#include "pdf_writer.h"
#include "word_parts.h"

namespace bounded_inputs {

// A Word file whose body is `body`, with the package parts other readers
// (pandoc) need to find it.
inline std::string docx_with_body(const std::string& body) {
  return word_parts::archive({
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
       R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
       R"(Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml", word_parts::document_xml(body)},
  });
}

// `n` letters, not all the same, with no space among them.
inline std::string letters(std::size_t n) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// An Office Math formula of one run of `n` letters.
inline std::string docx_office_math_letters(std::size_t n) {
  return docx_with_body("<w:p><m:oMath><m:r><m:t>" + letters(n) + "</m:t></m:r></m:oMath></w:p>");
}

// A formula object whose picture description carries MathML of one
// identifier of `n` letters.
inline std::string docx_mathml_letters(std::size_t n) {
  const std::string descr = "{&quot;mathml&quot;:&quot;&lt;math xmlns=\\&quot;http://www.w3.org/1998/Math/MathML"
                            "\\&quot;&gt;&lt;mi&gt;" +
                            letters(n) + "&lt;/mi&gt;&lt;/math&gt;&quot;}";
  return docx_with_body("<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Formula\" descr=\"" + descr +
                        "\"/></wp:inline></w:drawing></w:r></w:p>");
}

// One drawing holding `n` pictures.
inline std::string docx_drawing_pictures(std::size_t n) {
  std::string blips;
  for (std::size_t i = 0; i < n; ++i) blips += "<a:blip r:embed=\"rId" + std::to_string(i % 50 + 1) + "\"/>";
  return docx_with_body("<w:p><w:r><w:t>x</w:t></w:r><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Figure\"/>" +
                        blips + "</wp:inline></w:drawing></w:r></w:p>");
}

// A table of one cell holding `n` paragraphs of a line of words each.
inline std::string docx_cell_paragraphs(std::size_t n) {
  std::string cell;
  for (std::size_t i = 0; i < n; ++i) cell += "<w:p><w:r><w:t>The cell goes on with another line of text</w:t></w:r></w:p>";
  return docx_with_body("<w:tbl><w:tr><w:tc>" + cell + "</w:tc></w:tr></w:tbl>");
}

// A paragraph whose one element carries `n` attributes.
inline std::string docx_element_attributes(std::size_t n) {
  std::string attributes;
  for (std::size_t i = 0; i < n; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  return docx_with_body("<w:p><w:r><w:t" + attributes + ">x</w:t></w:r></w:p>");
}

// One word of `n` letters in one run, which the import tests for typed
// LaTeX.
inline std::string docx_long_word(std::size_t n) {
  return docx_with_body("<w:p><w:r><w:t>" + letters(n) + "</w:t></w:r></w:p>");
}

// A paragraph of `n` runs of one letter each, bold and plain in turn, split
// into paragraphs of 100 runs: every run stays a run of its own.
inline std::string docx_tiny_runs(std::size_t n) {
  std::string body, paragraph;
  for (std::size_t i = 0; i < n; ++i) {
    paragraph += i % 2 ? "<w:r><w:t>b</w:t></w:r>" : "<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r>";
    if (i % 100 == 99 || i + 1 == n) {
      body += "<w:p>" + paragraph + "</w:p>";
      paragraph.clear();
    }
  }
  return docx_with_body(body);
}

// ------------------------------------------------------------ PDFs

// A 600 x 400 grey image that passes the direct figure test.
inline std::string figure_image() {
  return testing_support::pdf_stream(std::string(600 * 400, '\x80'), 1,
                                     " /Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceGray "
                                     "/BitsPerComponent 8");
}

// A Form XObject listing the XObjects `xobjects` ("/A 6 0 R ...").
inline std::string form_object(const std::string& xobjects) {
  return testing_support::pdf_stream("", 0,
                                     " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " +
                                         xobjects + " >> >>");
}

// One page listing a figure and the first of `depth` Forms, each of which
// lists the next one twice.
inline std::string pdf_form_chain(std::size_t depth) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fig 4 0 R /F 5 0 R >> >> "
      ">>",
      figure_image(),
  };
  for (std::size_t i = 0; i < depth; ++i) {
    const std::string next = std::to_string(6 + i);
    objs.push_back(form_object(i + 1 < depth ? "/A " + next + " 0 R /B " + next + " 0 R" : ""));
  }
  return testing_support::write_pdf(objs);
}

// `n` pages that share one Form listing `n` small images (too small for a
// figure), and a figure on the first page.
inline std::string pdf_pages_sharing_a_form(std::size_t n) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  const std::size_t form = 3 + n, figure = form + 1, first_small = figure + 1;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (std::size_t i = 0; i < n; ++i)
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F " +
                   std::to_string(form) + " 0 R" + (i == 0 ? " /Fig " + std::to_string(figure) + " 0 R" : "") +
                   " >> >> >>");
  std::string listed;
  for (std::size_t i = 0; i < n; ++i) listed += "/I" + std::to_string(i) + " " + std::to_string(first_small + i) + " 0 R ";
  objs.push_back(form_object(listed));
  objs.push_back(figure_image());
  for (std::size_t i = 0; i < n; ++i)
    objs.push_back(testing_support::pdf_stream(std::string(16, static_cast<char>(i)), 0,
                                               " /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                                               "/DeviceGray /BitsPerComponent 8"));
  return testing_support::write_pdf(objs);
}

}  // namespace bounded_inputs
