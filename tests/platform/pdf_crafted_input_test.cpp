// Crafted PDFs of the kinds that crash, hang or exhaust the memory of a
// careless reader: page trees deep or looping, streams that decode to far
// more than the file, tables without end, numbers beyond every range, stray
// brackets. Each gives a clear error or its page texts, in bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "pdf_writer.h"
#include "test_support.h"
#include "platform/pdf_objects.h"
#include "platform/pdf_plain_text.h"
#include "platform/pdf_plain_text/fonts.h"

namespace {

namespace ppt = platform::pdf_plain_text;
namespace po = platform::pdf_objects;
using ppt::detail::CMapData;
using testing_support::chained_page_tree_pdf;
using testing_support::one_page_pdf;
using testing_support::pdf_stream;
using testing_support::write_pdf;

// Files built with this catalog must have their page tree root as object 2.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A failed extraction is recorded without ending the test, and the placeholder returned keeps
// value() from being called on an error. The caller's comparison then fails as well.
std::vector<std::string> texts(const std::string& pdf, std::size_t budget = ppt::kDefaultMemoryBudget) {
  auto r = ppt::extract_pages(pdf, budget);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::vector<std::string>{"<failed>"};
}

// ------------------------------------------------------------ page trees

TEST(CraftedPageTree, DepthAndRepeatedNodes) {
  const std::string too_deep = "page tree nested more than 256 levels deep";
  // The two pages differ only in /Parent, which has to match the object number of the node that
  // lists them.
  const std::string page2 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  const std::string page3 = "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>";
  struct Case {
    const char* name;
    std::string pdf;
    std::string error;  // empty: loads
    uint32_t pages;
  };
  // 256 and 257 levels stand on either side of the limit. Reaching an intermediate node twice is
  // an error, while a page listed twice simply counts as two pages.
  const Case cases[] = {
      // 1.7 MB: qpdf's own walk recursed once a level and overflowed the stack.
      {"24,000 levels", chained_page_tree_pdf(24000), too_deep, 0},
      {"257 levels", chained_page_tree_pdf(257), too_deep, 0},
      {"256 levels", chained_page_tree_pdf(256), "", 1},
      {"a node below itself",
       write_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}),
       "page tree reaches object 2 0 twice", 0},
      {"a node under two parents",
       write_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>", page3}),
       "page tree reaches object 3 0 twice", 0},
      // Repairs that stay: the catalog pointing at a page, a page listed twice.
      {"the catalog points at a page",
       write_pdf({"<< /Type /Catalog /Pages 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>", page3, page3}),
       "", 2},
      {"one page listed twice", write_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", page2}), "",
       2},
  };
  for (const Case& c : cases) {
    auto doc = po::Document::load_bytes(c.pdf);
    if (c.error.empty()) {
      ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
      EXPECT_EQ(doc.value().page_count(), c.pages) << c.name;
      // The count and the list of pages are checked separately, since both must agree after a tree
      // has been repaired.
      EXPECT_EQ(doc.value().pages().size(), c.pages) << c.name;
    } else {
      ASSERT_FALSE(doc.ok()) << c.name;
      EXPECT_EQ(doc.error(), c.error) << c.name;
      // Text extraction must hand on the loader's error unchanged, not replace it or return
      // partial texts.
      auto pages = ppt::extract_pages(c.pdf);
      ASSERT_FALSE(pages.ok()) << c.name;
      EXPECT_EQ(pages.error(), c.error) << c.name;
    }
  }
}

// ------------------------------------------------------------ streams

// A page whose content stream is `content` (object 4), then `extra`.
std::string page_with_contents(const std::string& content, const std::vector<std::string>& extra = {}) {
  // The page is object 3 and points at object 4, so `content` must be a complete stream object
  // such as pdf_stream returns, and the first of `extra` becomes object 5.
  std::vector<std::string> objs = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                   content};
  objs.insert(objs.end(), extra.begin(), extra.end());
  return write_pdf(objs);
}

TEST(CraftedStreams, DecodingStopsAtTheLimit) {
  // Flate twice over turns kilobytes into gigabytes; the reader stops where
  // the limit lies instead of decoding the whole.
  const std::string raw(std::size_t{16} << 20, ' ');
  struct Case {
    int flate_layers;
    std::size_t limit;
    bool whole;
  };
  // The limit is inclusive: data of exactly raw.size() bytes is returned whole, and one byte less
  // fails. The last case sets 1 MiB against 16 MiB behind two filters, so the reader has to stop
  // in the middle of decoding.
  const Case cases[] = {
      {0, raw.size(), true},      {1, raw.size(), true},      {2, raw.size(), true},
      {0, raw.size() - 1, false}, {1, raw.size() - 1, false}, {2, std::size_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    auto doc = po::Document::load_bytes(page_with_contents(pdf_stream(raw, c.flate_layers)));
    ASSERT_TRUE(doc.ok()) << doc.error();
    auto data = doc.value().pages()[0].get("Contents").stream_data(c.limit);
    if (c.whole) {
      ASSERT_TRUE(data.ok()) << c.flate_layers << ": " << data.error();
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a
      // mismatch.
      EXPECT_TRUE(data.value() == raw) << c.flate_layers;
    } else {
      ASSERT_FALSE(data.ok()) << c.flate_layers;
      EXPECT_EQ(data.error(), "stream data longer than " + std::to_string(c.limit) + " bytes");
    }
  }
  // A filter that cannot be decoded does not stop the file from loading; the error comes only when
  // the stream's data is asked for, and it differs from the one for data that is too long.
  auto jpeg = po::Document::load_bytes(page_with_contents(pdf_stream("\xff\xd8", 0, " /Filter /DCTDecode")));
  ASSERT_TRUE(jpeg.ok());
  auto undecodable = jpeg.value().pages()[0].get("Contents").stream_data();
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error(), "stream uses a filter that cannot be decoded");
}

TEST(CraftedStreams, APageBeyondItsContentAllowanceIsReadAsEmpty) {
  // With a budget of 1 MiB a page may read at most 1 MiB of content; the
  // other pages are read as usual.
  std::string big = "BT /F1 12 Tf 72 700 Td (lost) Tj ET " + std::string(std::size_t{2} << 20, ' ');
  std::vector<std::string> objs = {
      kCatalog,
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> /Contents 6 0 R >>",
      pdf_stream(big, 2),
      pdf_stream("BT /F1 12 Tf 72 700 Td (kept) Tj ET"),
      kHelvetica,
  };
  // The text stands before the padding, so content cut off at 1 MiB would still show "lost". The
  // empty string shows that a page over its allowance is dropped whole. The default budget below
  // reads the same file in full.
  EXPECT_EQ(texts(write_pdf(objs), std::size_t{1} << 20), (std::vector<std::string>{"", "kept"}));
  EXPECT_EQ(texts(write_pdf(objs)), (std::vector<std::string>{"lost", "kept"}));
}

TEST(CraftedStreams, FormsThatDrawEachOtherWithoutEnd) {
  // Twelve forms, each drawing the next eight times: 8^11 runs of the last
  // one. The page's allowance of content bytes (each form read costs at
  // least a kilobyte) ends the drawing long before.
  std::vector<std::string> objs = {
      kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /X 6 0 R >> >> "
      "/Contents 4 0 R >>",
      pdf_stream("q 1 0 0 1 72 700 cm /X Do Q"), kHelvetica};
  // Form i becomes object 6 + i, after the catalog, page tree, page, content and font. Forms 0 to
  // 10 call the next one, and form 11, object 17, draws the text.
  for (int i = 0; i < 12; ++i) {
    std::string body = i < 11 ? "/X Do /X Do /X Do /X Do /X Do /X Do /X Do /X Do" : "BT /F1 12 Tf (x) Tj ET";
    // Object 7 + i is the form after this one. The last form gets no /XObject entry, so the chain
    // ends there instead of looping.
    std::string next = i < 11 ? " /XObject << /X " + std::to_string(7 + i) + " 0 R >>" : "";
    objs.push_back(pdf_stream(body, 0,
                              " /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >>" +
                                  next + " >>"));
  }
  // Every run draws its x at the same place: one x.
  EXPECT_EQ(texts(write_pdf(objs), std::size_t{4} << 20), std::vector<std::string>{"x"});
}

// A PDF 1.5 file whose catalog, page tree, page and font lie in object
// stream 6 and whose cross-reference table is stream 7. Each of the two is
// padded with `pad` spaces or zero rows and compressed `layers` times; with
// `filter_by_reference` the object stream names its filters through object 8.
struct StructureStreams {
  // The test cases fill these fields by position, as in {0, 1, false, over, 2}, so a change of
  // order changes what those cases build. The defaults give an ordinary file with both streams
  // compressed once and no padding.
  std::size_t objstm_pad = 0;
  int objstm_layers = 1;
  // Makes /Filter point at object 8, so the filters cannot be read from the stream's own
  // dictionary without resolving a reference.
  bool filter_by_reference = false;
  std::size_t xref_pad = 0;
  int xref_layers = 1;
};

// Each name carries a leading space, so the result can follow a key or an opening bracket
// directly.
std::string flate_names(int layers) {
  std::string f;
  for (int i = 0; i < layers; ++i) f += " /FlateDecode";
  return f;
}

// One filter is written as a bare name and more than one as an array, the two forms PDF allows:
// filters(2) gives " /Filter [ /FlateDecode /FlateDecode ]".
std::string filters(int layers) {
  return layers == 1 ? " /Filter" + flate_names(1) : " /Filter [" + flate_names(layers) + " ]";
}

// flate_padded supplies the first layer, so the loop starts at 1. `layers` must be at least 1, or
// the data would not match the names that filters() writes.
std::string compressed(std::string_view head, char fill, std::size_t pad, int layers) {
  std::string data = testing_support::flate_padded(head, fill, pad);
  for (int i = 1; i < layers; ++i) data = testing_support::flate(data);
  return data;
}

// Builds the file front to back and notes the byte offset of each object as it is appended,
// because the cross-reference rows written last need them. Objects 1, 2, 3 and 5 go into object
// stream 6; object 4 stays outside because PDF does not allow a stream inside an object stream.
std::string structure_streams_pdf(const StructureStreams& s) {
  // The order matters: an object's position here is the index its cross-reference row gives, and
  // the length of the list must equal the /N 4 written below.
  const std::vector<std::pair<int, std::string>> inner = {
      {1, kCatalog},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
          "/Contents 4 0 R >>"},
      {5, kHelvetica}};
  std::string header, body;
  // Writes the pairs of object number and offset that open an object stream. Offsets count from
  // the start of the body, so its size is read before the text is added: the catalog is 33
  // characters plus a line break, which makes the pairs start "1 0 2 34".
  for (const auto& [n, text] : inner) {
    header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  std::string out = "%PDF-1.5\n";
  // Indexed by object number, 0 to 8. Entries of objects that are not written on their own stay 0.
  std::vector<std::size_t> offset(9, 0);
  // The offset must be taken before anything is appended, since it has to point at the object's
  // number.
  auto object = [&](int n, const std::string& text) {
    offset[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
  };
  object(4, pdf_stream("BT /F1 12 Tf 72 720 Td (Object streams) Tj ET"));
  // The padding goes after the last object, so it changes neither /First nor the offsets in the
  // header, and the file stays valid at whatever decoded size is chosen.
  std::string objstm = compressed(header + body, ' ', s.objstm_pad, s.objstm_layers);
  std::string objstm_filter = s.filter_by_reference ? " /Filter 8 0 R" : filters(s.objstm_layers);
  object(6, "<< /Type /ObjStm /N 4 /First " + std::to_string(header.size()) + " /Length " +
                std::to_string(objstm.size()) + objstm_filter + " >>\nstream\n" + objstm + "\nendstream");
  // Written only when something refers to it; otherwise the row for object 8 is marked free below.
  if (s.filter_by_reference) object(8, "[" + flate_names(s.objstm_layers) + " ]");

  // Rows of /W [1 4 1]: type, offset or object stream, generation or index.
  std::string rows;
  // Appends six bytes to match /W [1 4 1]. The middle field is written high byte first, so 6
  // becomes 00 00 00 06.
  auto row = [&](int type, std::uint32_t field, int last) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xff);
    rows += static_cast<char>(last);
  };
  // Taken before object 7 is appended, and stored by hand because this object does not go through
  // the lambda above. Both its own row and startxref use the value.
  const std::size_t xref_at = out.size();
  offset[7] = xref_at;
  for (int n = 0; n <= 8; ++n) {
    auto in_stream = std::find_if(inner.begin(), inner.end(), [&](const auto& o) { return o.first == n; });
    // Type 0 marks a free object, type 2 one inside an object stream and type 1 one at a byte
    // offset. Object 5 is the fourth in `inner`, so its row is type 2, stream 6, index 3.
    if (n == 0 || (n == 8 && !s.filter_by_reference))
      row(0, 0, 0);
    else if (in_stream != inner.end())
      row(2, 6, static_cast<int>(in_stream - inner.begin()));
    else
      row(1, static_cast<std::uint32_t>(offset[n]), 0);
  }
  // The nine rows take 54 bytes and the padding follows them, beyond the objects that /Size 9
  // announces.
  std::string xref = compressed(rows, '\0', s.xref_pad, s.xref_layers);
  // The stream's dictionary also serves as the trailer, so /Root stands here and startxref points
  // at this object instead of at an xref table.
  out += "7 0 obj\n<< /Type /XRef /Size 9 /W [1 4 1] /Root 1 0 R /Length " + std::to_string(xref.size()) +
         filters(s.xref_layers) + " >>\nstream\n" + xref + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

TEST(CraftedStreams, StructureStreamsThatDecodeBeyondTheCapFailTheLoad) {
  // qpdf decodes cross-reference and object streams whole while it loads a
  // file: five kilobytes of Flate over Flate once took 3 GiB and 17 seconds.
  const std::size_t over = po::Document::kMaxStructureStreamBytes + (std::size_t{1} << 20);
  struct Case {
    const char* name;
    StructureStreams streams;
    std::string error;  // empty: loads
  };
  // The case within the cap shows that two filters are accepted as such and that only the decoded
  // size counts. One filter is enough to go beyond the cap, which rules out a check that looks
  // only at stacked filters.
  const Case cases[] = {
      {"compressed once", {}, ""},
      {"an object stream through two filters, within the cap", {std::size_t{1} << 20, 2}, ""},
      {"an object stream through two filters, beyond the cap", {over, 2},
       "object stream 6 0 decodes to more than 64 MiB"},
      {"an object stream through one filter, beyond the cap", {over, 1},
       "object stream 6 0 decodes to more than 64 MiB"},
      {"an object stream whose filters are given by reference", {over, 2, true},
       "object stream 6 0 decodes to more than 64 MiB"},
      {"a cross-reference stream through two filters, beyond the cap", {0, 1, false, over, 2},
       "cross-reference stream 7 0 decodes to more than 64 MiB"},
  };
  for (const Case& c : cases) {
    const std::string pdf = structure_streams_pdf(c.streams);
    auto doc = po::Document::load_bytes(pdf);
    if (c.error.empty()) {
      ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
      // Loading alone would not show that the objects were found; reading the text needs the page
      // and font from the object stream and the content from outside it.
      EXPECT_EQ(texts(pdf), std::vector<std::string>{"Object streams"}) << c.name;
      continue;
    }
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_EQ(doc.error(), c.error) << c.name;
    // The same from a file, which qpdf reads itself.
    testing_support::TempDir dir;
    testing_support::write_file(dir / "bomb.pdf", pdf);
    auto from_file = po::Document::load_file((dir / "bomb.pdf").string());
    ASSERT_FALSE(from_file.ok()) << c.name;
    EXPECT_EQ(from_file.error(), c.error) << c.name;
  }
}

// ------------------------------------------------------------ the content lexer

TEST(CraftedContent, StrayClosingBracketsAndBraces) {
  // Each stray ")" or "}" once cost a stack frame.
  std::string stray;
  for (int i = 0; i < 200000; ++i) stray += ")}>";
  // The brackets come before, after and between the text operators. In the last case "o" and "k"
  // must still join into one word, so skipping 600,000 stray characters may not disturb the text
  // position.
  for (const std::string& content : {stray + " BT /F1 12 Tf 72 700 Td (ok) Tj ET",
                                     "BT /F1 12 Tf 72 700 Td (ok) Tj ET " + stray,
                                     "BT /F1 12 Tf 72 700 Td (o) Tj " + stray + " (k) Tj ET"}) {
    EXPECT_EQ(texts(one_page_pdf(content, kHelvetica)), std::vector<std::string>{"ok"});
  }
}

// ------------------------------------------------------------ numbers from the file

TEST(CraftedNumbers, RealsSaturateAsIntegers) {
  const std::string huge = std::string(400, '9') + ".0";  // beyond a double: infinite
  // The numbers are carried as extra entries of the font dictionary, where the test can fetch
  // them. /Big and /Small are about 1e300 in size: finite as doubles but far outside 64 bits,
  // unlike /Inf.
  auto doc = po::Document::load_bytes(one_page_pdf(
      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Big 1" + std::string(300, '0') +
              ".5 /Small -1" + std::string(300, '0') + ".5 /Inf " + huge + " /Mid 2.7 /Neg -2.7 >>"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  po::Object font = doc.value().pages()[0].get("Resources").get("Font").get("F1");
  EXPECT_EQ(font.get("Big").as_int(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(font.get("Small").as_int(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(font.get("Inf").as_int(), std::numeric_limits<int64_t>::max());
  // Conversion cuts towards zero: -2.7 gives -2, where rounding down would give -3.
  EXPECT_EQ(font.get("Mid").as_int(), 2);
  EXPECT_EQ(font.get("Neg").as_int(), -2);
}

TEST(CraftedNumbers, FontsAndPositionsOutOfRange) {
  const std::string inf = std::string(400, '9');  // the lexer reads it as infinity
  struct Case {
    const char* what;
    std::string font;
    std::string content;
    std::string text;
  };
  // Most cases draw this line, alone or after the faulty operators, so they also show that the
  // rest of the page is still read.
  const std::string ok = "BT /F1 12 Tf 72 700 Td (ok) Tj ET";
  // Adds entries to an otherwise ordinary font, so that a failure can only come from the entry
  // under test.
  auto simple = [](const std::string& more) {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + more + " >>";
  };
  // A width's code is FirstChar plus its index, which overflows at the top of 64 bits, and
  // subtracting FirstChar from a code overflows at the bottom. In the -1 case /space falls on -1,
  // outside the codes, and /A on 0, so <00> reads "A". In the last case q and Q confine the
  // infinite matrix, so the final "ok" is placed normally.
  const Case cases[] = {
      {"FirstChar at the top of 64 bits", simple("/FirstChar 9223372036854775807 /Widths [500 600]"), ok, "ok"},
      {"FirstChar at the bottom of 64 bits", simple("/FirstChar -9223372036854775808 /Widths [500 600]"), ok, "ok"},
      {"FirstChar as a huge real", simple("/FirstChar 1" + std::string(300, '0') + ".0 /Widths [500]"), ok, "ok"},
      {"Differences codes at the ends of 64 bits",
       simple("/Encoding << /Differences [9223372036854775807 /a /b -9223372036854775808 /c /d] >>"), ok, "ok"},
      {"Differences counting on from -1 reach code 0", simple("/Encoding << /Differences [-1 /space /A] >>"),
       "BT /F1 12 Tf 72 700 Td <00> Tj ET", "A"},
      {"an infinite font size", kHelvetica, "BT /F1 " + inf + " Tf 72 700 Td (lost) Tj ET " + ok, "ok"},
      {"an infinite position", kHelvetica, "BT /F1 12 Tf 1 0 0 1 " + inf + " 700 Tm (lost) Tj ET " + ok, "ok"},
      {"infinity times zero", kHelvetica,
       "BT /F1 12 Tf 0 0 0 0 72 700 Tm (a) Tj ET q " + inf + " 0 0 1 0 0 cm BT /F1 12 Tf 0 0 Td (b) Tj ET Q " + ok,
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(one_page_pdf(c.content, c.font)), std::vector<std::string>{c.text}) << c.what;
}

TEST(CraftedNumbers, CidsOutsideThirtyTwoBitsAreIgnored) {
  CMapData cm = ppt::detail::parse_cmap(
      "begincmap 3 begincidrange <00> <0F> -5 <10> <1F> 4294967296 <20> <2F> 7 endcidrange\n"
      "3 begincidchar <30> -1 <31> " + std::string(30, '9') + " <32> 9 endcidchar endcmap");
  // Of the six entries two survive. -5 and -1 lie below zero, while 4294967296 is 2^32, which
  // would become 0 if cut to 32 bits, and thirty nines exceed even 64 bits.
  ASSERT_EQ(cm.cid_ranges.size(), 2u);
  EXPECT_EQ(cm.cid_ranges[0].lo, 0x20u);
  EXPECT_EQ(cm.cid_ranges[0].hi, 0x2Fu);
  EXPECT_EQ(cm.cid_ranges[0].cid, 7u);
  // A single cidchar code lands in the same table as the ranges, in the order in which the CMap
  // gives it.
  EXPECT_EQ(cm.cid_ranges[1].lo, 0x32u);
  EXPECT_EQ(cm.cid_ranges[1].cid, 9u);
}

// ------------------------------------------------------------ tables without end

// A Type0 font with Identity-H codes: object 5, its CID font 6, ToUnicode 7
// (mapping <0041> to A).
std::string type0_pdf(const std::string& content, const std::string& cid_font_more) {
  // one_page_pdf numbers the font 5 and the extra objects from 6, which the references in the font
  // dictionary rely on. `cid_font_more` goes into the CID font, where /W belongs.
  return one_page_pdf(
      content, "<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [6 0 R] "
               "/ToUnicode 7 0 R >>",
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /T " + cid_font_more + " >>",
       pdf_stream("begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0041> <0041> "
                  "endbfchar endcmap")});
}

TEST(CraftedTables, WidthArraysEndWhereTheBoundLies) {
  std::string ranges;
  // The ranges lie end to end, 0 to 65536, then 65537 to 131073 and so on, about 1.3 billion
  // widths in all. The largest number is 1,310,739,999, so the int arithmetic does not overflow.
  for (int i = 0; i < 20000; ++i)
    ranges += std::to_string(i * 65537) + " " + std::to_string(i * 65537 + 65536) + " 500 ";
  const std::string draw = "BT /F1 12 Tf 72 700 Td <0041> Tj ET";
  struct Case {
    const char* what;
    std::string w;
  };
  // /W mixes two forms, "first last width" and "first [widths]". In the third case the second
  // width belongs to CID 2^32, which would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"20,000 ranges of 65,537 widths", "/W [" + ranges + "]"},
      {"a range ending at the last CID", "/W [4294967290 4294967295 300]"},
      {"an array running past the last CID", "/W [4294967295 [600 700]]"},
      {"negative and fractional CIDs", "/W [-5 [500] -1 3 400 2.5 [300]]"},
  };
  // Only the text is compared. The widths kept are not asserted, just that bad or excessive ones
  // neither fail the page nor lose its character.
  for (const Case& c : cases) EXPECT_EQ(texts(type0_pdf(draw, c.w)), std::vector<std::string>{"A"}) << c.what;
}

// A CMap of `count` ranges of 65,536 four-byte codes each, none shared.
std::string wide_ranges_cmap(uint32_t count) {
  // Range i covers the codes whose upper 16 bits are i; range 1 is <00010000> to <0001FFFF>.
  // `count` may be at most 65,536, since i << 16 loses bits beyond that and ranges would repeat.
  std::string cmap = "begincmap 1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange " +
                     std::to_string(count) + " beginbfrange\n";
  for (uint32_t i = 0; i < count; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "<%08X> <%08X> <0041>\n", i << 16, (i << 16) + 0xFFFF);
    cmap += line;
  }
  return cmap + "endbfrange endcmap";
}

TEST(CraftedTables, CMapEntriesAreBoundedInNumberAndWork) {
  // The ranges ask for 20,000 * 65,536 entries, about 1.3 billion. The table must end exactly at
  // its bound, so a range that crosses it is taken in part.
  EXPECT_EQ(ppt::detail::parse_cmap(wide_ranges_cmap(20000)).unicode.size(), ppt::detail::kMaxCMapEntries);

  // The same range again and again: the table stays small, and rewriting it
  // counts as work.
  std::string repeated = "begincmap 100000 beginbfrange\n";
  for (int i = 0; i < 100000; ++i) repeated += "<0000> <FFFF> <0041>\n";
  repeated += "endbfrange endcmap";
  CMapData cm = ppt::detail::parse_cmap(repeated);
  EXPECT_EQ(cm.unicode.size(), 65536u);
  // The target counts up with the code: 0x41 + 0xFFFF = 0x10040, which lies beyond 16 bits and
  // must come out as one character instead of wrapping.
  EXPECT_EQ(cm.unicode[0xFFFF], U"\U00010040");

  std::string cid = "begincmap 100000 begincidrange\n";
  // All these ranges cover the same two codes, yet each counts towards the bound, since parsing
  // stores them as they come.
  for (int i = 0; i < 100000; ++i) cid += "<0000> <0001> " + std::to_string(i) + "\n";
  cid += "endcidrange 1000 begincodespacerange\n";
  for (int i = 0; i < 1000; ++i) cid += "<00> <FF>\n";
  cid += "endcodespacerange endcmap";
  cm = ppt::detail::parse_cmap(cid);
  // The codespace section follows the overfull CID section, so this also shows that reaching one
  // bound does not stop the sections after it from being read.
  EXPECT_EQ(cm.cid_ranges.size(), ppt::detail::kMaxCidRanges);
  EXPECT_EQ(cm.codespaces.size(), ppt::detail::kMaxCodeSpaces);
}

TEST(CraftedTables, MappedTextIsBounded) {
  // One code mapped to more text than a whole CMap may hold is dropped; the
  // entries after it are read.
  std::string huge(4 * (ppt::detail::kMaxCMapText + 1), '0');
  // Four hex digits make one UTF-16 unit, so setting every fourth digit yields units of 0001, one
  // more than the bound allows.
  for (std::size_t i = 3; i < huge.size(); i += 4) huge[i] = '1';
  CMapData cm = ppt::detail::parse_cmap("begincmap 2 beginbfchar <01> <" + huge + "> <02> <0042> endbfchar endcmap");
  // The entry must be absent, not cut short or left with an empty text.
  EXPECT_EQ(cm.unicode.count(1), 0u);
  EXPECT_EQ(cm.unicode[2], U"B");
}

TEST(CraftedTables, LongSectionsAreReadWhole) {
  // Sections are taken in slices; no entry is lost at a slice's edge.
  std::string bf = "begincmap 10001 beginbfchar\n";
  // 10,001 distinct targets from U+4E00 to U+7510, all below the surrogates, so each code maps to
  // exactly one character.
  for (int i = 0; i <= 10000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "<%04X> <%04X>\n", i, 0x4E00 + i);
    bf += line;
  }
  bf += "endbfchar 5001 begincidrange\n";
  // Codes advance by 2 and CIDs by 7 from one range to the next, so neighbours never continue each
  // other and the number of ranges read can be compared exactly.
  for (int i = 0; i <= 5000; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "<%04X> <%04X> %d\n", 2 * i, 2 * i + 1, 7 * i);
    bf += line;
  }
  bf += "endcidrange endcmap";
  CMapData cm = ppt::detail::parse_cmap(bf);
  ASSERT_EQ(cm.unicode.size(), 10001u);
  // Looks at both ends and on either side of 3072 and 6144; the CID check below does the same
  // around 2048.
  for (int i : {0, 3071, 3072, 6143, 6144, 10000}) EXPECT_EQ(cm.unicode[i], std::u32string(1, 0x4E00 + i)) << i;
  ASSERT_EQ(cm.cid_ranges.size(), 5001u);
  for (int i : {0, 2047, 2048, 5000}) {
    EXPECT_EQ(cm.cid_ranges[i].lo, uint32_t(2 * i));
    EXPECT_EQ(cm.cid_ranges[i].cid, uint32_t(7 * i));
  }
}

TEST(CraftedTables, OverlappingCidRangesBecomeDisjoint) {
  using Range = CMapData::CidRange;
  constexpr uint32_t kTop = 0xFFFFFFFF;
  struct Case {
    // Each range is written as first code, last code and the CID of the first code.
    std::vector<Range> in, out;
  };
  // Input order decides which range wins, while the output is sorted by code. Cutting {5, 14, 100}
  // down to 10 to 14 moves its CID along: 100 + (10 - 5) = 105. A later range can also be split
  // around an earlier one, as 0 to 9 is around 5 to 6. With kTop, adding 1 to the last code would
  // wrap to 0.
  const Case cases[] = {
      {{}, {}},
      {{{0, 10, 100}}, {{0, 10, 100}}},
      // Where ranges overlap, the earlier one holds.
      {{{0, 255, 0}, {16, 17, 500}}, {{0, 255, 0}}},
      {{{0, 9, 0}, {5, 14, 100}}, {{0, 9, 0}, {10, 14, 105}}},
      {{{5, 6, 50}, {0, 9, 0}}, {{0, 4, 0}, {5, 6, 50}, {7, 9, 7}}},
      {{{kTop - 5, kTop, 1}, {0, kTop, 0}}, {{0, kTop - 6, 0}, {kTop - 5, kTop, 1}}},
      {{{9, 3, 1}, {20, 20, 2}}, {{20, 20, 2}}},  // a range ending before it starts
  };
  for (const Case& c : cases) {
    std::vector<Range> got = ppt::detail::disjoint_cid_ranges(c.in);
    // Fatal, because the loop reads both lists by the same index.
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lo, c.out[i].lo) << i;
      EXPECT_EQ(got[i].hi, c.out[i].hi) << i;
      EXPECT_EQ(got[i].cid, c.out[i].cid) << i;
    }
  }
}

TEST(CraftedTables, EncodingCMapLooksUpTheFirstRangeOfACode) {
  // Codes 10 and 11 lie in both ranges; the first gives them CIDs 16 and 17,
  // a tenth of an em wide, so "c", placed after 0.2 em, follows them in the
  // same word. CIDs 500 and 501 would be 3 em wide and push "c" apart.
  std::string font =
      "<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding 6 0 R /DescendantFonts [7 0 R] /ToUnicode 8 0 R >>";
  std::string encoding = pdf_stream(
      "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 begincidrange <0000> <00FF> 0 <0010> <0011> 500 endcidrange endcmap");
  std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /T /W [16 [100 100 100] 500 [3000 3000]] >>";
  std::string to_unicode = pdf_stream(
      "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <0010> <0061> <0011> <0062> <0012> <0063> endbfchar endcmap");
  // The first string starts at 72 and is 2 * 0.1 * 12 = 2.4 points wide, so it ends at 74.4,
  // exactly where "c" is set. With the second range's widths it would end at 72 + 2 * 3 * 12 =
  // 144.
  std::string content = "BT /F1 12 Tf 72 700 Td <00100011> Tj ET BT /F1 12 Tf 74.4 700 Td <0012> Tj ET";
  EXPECT_EQ(texts(one_page_pdf(content, font, {encoding, cid_font, to_unicode})), std::vector<std::string>{"abc"});
}

// ------------------------------------------------------------ the memory budget

TEST(CraftedTables, AMemoryBudgetPerDocument) {
  // 200 fonts, each small: on one page, and one on each of 200 pages.
  std::string names, content, kids;
  std::vector<std::string> one_page_fonts, many_pages;
  // Builds both files in one pass. In the first, font i is object 5 + i; in the second, page i is
  // object 3 + 2 * i and its font the object after it, so the pages and fonts fill objects 3 to
  // 402.
  for (int i = 0; i < 200; ++i) {
    names += " /F" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R";
    content += "BT /F" + std::to_string(i) + " 12 Tf 72 " + std::to_string(700 - 3 * i) + " Td (a) Tj ET\n";
    one_page_fonts.push_back(kHelvetica);
    kids += " " + std::to_string(3 + 2 * i) + " 0 R";
    many_pages.push_back("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 " + std::to_string(4 + 2 * i) +
                         " 0 R >> >> /Contents 403 0 R >>");
    many_pages.push_back(kHelvetica);
  }
  std::vector<std::string> one_page = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /Resources << /Font <<" + names +
                                           " >> >> /Contents 4 0 R >>",
                                       pdf_stream(content)};
  one_page.insert(one_page.end(), one_page_fonts.begin(), one_page_fonts.end());
  // Put in front only now, because /Kids is complete only after the loop. The pages already refer
  // to numbers that allow for these two objects.
  many_pages.insert(many_pages.begin(), {kCatalog, "<< /Type /Pages /Kids [" + kids + " ] /Count 200 >>"});
  // Must come last: this is object 403, which every page names as its /Contents.
  many_pages.push_back(pdf_stream("BT /F1 12 Tf 72 700 Td (a) Tj ET"));

  // Fonts that each fill their table to the bound, sharing one ToUnicode map.
  std::vector<std::string> large = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R /F2 7 0 R /F3 8 0 R "
                                    "/F4 9 0 R >> >> /Contents 4 0 R >>",
                                    pdf_stream("BT /F1 12 Tf (a) Tj /F2 12 Tf (a) Tj /F3 12 Tf (a) Tj /F4 12 Tf (a) "
                                               "Tj ET"),
                                    pdf_stream(wide_ranges_cmap(8), 1)};
  // These become objects 6 to 9, and the CID font they share is object 10. The map in object 5
  // holds 8 * 65,536 = 524,288 codes.
  for (int i = 0; i < 4; ++i)
    large.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [10 0 R] "
                    "/ToUnicode 5 0 R >>");
  large.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /T >>");

  // 20 pages sharing one content stream that draws a character mapped to
  // 100,000 letters.
  std::string letters(4 * 100000, '0');
  // Turns each group of four digits into 0061, the letter "a".
  for (std::size_t i = 2; i < letters.size(); i += 4) letters.replace(i, 2, "61");
  // The empty string keeps the place of object 2, so that the pages start at object 3; it is
  // filled in once the list of kids is known.
  std::vector<std::string> long_texts = {kCatalog, ""};
  std::string long_kids;
  for (int i = 0; i < 20; ++i) {
    long_kids += " " + std::to_string(3 + i) + " 0 R";
    // Twenty pages take objects 3 to 22, so the font is 23, the content 24 and the ToUnicode map
    // 25. They must be appended below in that order.
    long_texts.push_back("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 23 0 R >> >> /Contents 24 0 R >>");
  }
  long_texts[1] = "<< /Type /Pages /Kids [" + long_kids + " ] /Count 20 >>";
  long_texts.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 25 0 R >>");
  long_texts.push_back(pdf_stream("BT /F1 12 Tf 72 700 Td (A) Tj ET"));
  long_texts.push_back(pdf_stream("begincmap 1 beginbfchar <41> <" + letters + "> endbfchar endcmap"));

  struct Case {
    const char* what;
    std::string pdf;
    std::size_t budget;
    std::size_t pages;  // 0: over the budget
  };
  // Most files appear under both a small and a larger budget, so a failure is tied to the budget
  // and not to the file. The long texts come to 20 * 100,000 characters, which a single page would
  // not reach: the texts of all pages count together.
  const Case cases[] = {
      {"200 fonts on a page in 1 MiB", write_pdf(one_page), std::size_t{1} << 20, 0},
      {"200 fonts on a page in 8 MiB", write_pdf(one_page), std::size_t{8} << 20, 1},
      // Fonts of earlier pages are let go when they fill half the budget.
      {"a font on each of 200 pages in 1 MiB", write_pdf(many_pages), std::size_t{1} << 20, 200},
      {"4 full tables in 32 MiB", write_pdf(large), std::size_t{32} << 20, 0},
      {"4 full tables in the default budget", write_pdf(large), ppt::kDefaultMemoryBudget, 1},
      {"2 MB of page texts in 1 MiB", write_pdf(long_texts), std::size_t{1} << 20, 0},
      {"2 MB of page texts in 4 MiB", write_pdf(long_texts), std::size_t{4} << 20, 20},
  };
  for (const Case& c : cases) {
    auto pages = ppt::extract_pages(c.pdf, c.budget);
    if (c.pages) {
      ASSERT_TRUE(pages.ok()) << c.what << ": " << pages.error();
      EXPECT_EQ(pages.value().size(), c.pages) << c.what;
    } else {
      ASSERT_FALSE(pages.ok()) << c.what;
      // The message gives whole MiB, so the budget in bytes is shifted down by 20 bits; 32 << 20
      // reads as 32.
      EXPECT_EQ(pages.error(), "text extraction needs more than " + std::to_string(c.budget >> 20) + " MiB of memory")
          << c.what;
    }
  }
}

}  // namespace
