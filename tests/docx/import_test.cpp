// Whole DOCX imports: the driver's errors and limits on files built here,
// untrusted archives (lying headers, encrypted entries, hostile names and
// XML), the round trip from the export, a pandoc-written file, and the
// command's answer.

#include "docx/read/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "command_call.h"
#include "docx/read/zip_io.h"
#include "stories_db/document_assets.h"
#include "docx_fixture.h"
#include "docx_import_fixture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "test_support.h"
#include "app/data_dir.h"

namespace {

namespace fs = std::filesystem;
using docx::read::DocxReadResult;
using docx_import_fixture::archive;
using docx_import_fixture::document_xml;
using docx_import_fixture::json;
using docx_import_fixture::p;
using docx_import_fixture::Parts;
using docx_import_fixture::r;
using docx_import_fixture::Rel;
using docx_import_fixture::rels;
using testing_support::write_file;

// ------------------------------------------------------------ archive surgery

std::uint32_t le32(const std::string& s, std::size_t at) {
  // Each byte passes through unsigned char first, since a plain char above 0x7F could be
  // sign-extended and spoil the higher bits. Bytes 50 4b 03 04 give 0x04034b50.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Writes in place, low byte first, so the archive keeps its length and the offsets of its other
// records stay right.
void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  // Byte i takes bits 8*i to 8*i+7: 100 (0x64) is stored as 64 00 00 00.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Calls f(offset of the header, is_central) for the local and central
// headers of the entry of that name.
template <class F>
void for_each_header(std::string& zip, const std::string& name, F&& f) {
  // Walks the raw bytes one at a time instead of following the central directory. A central header
  // has 46 fixed bytes and a local one 30, so the bound keeps the field reads below inside the
  // string. The callback may overwrite bytes while the loop runs, but must not change the
  // archive's length.
  for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
    const std::uint32_t sig = le32(zip, i);
    if (sig == 0x04034b50u) {
      // A local header keeps its name length at offset 26 and the name itself at 30. The lengths
      // must agree as well, because compare() clips at the end of the string and could match a
      // header that claims a longer name.
      const std::size_t len = static_cast<unsigned char>(zip[i + 26]) | (static_cast<unsigned char>(zip[i + 27]) << 8);
      if (zip.compare(i + 30, len, name) == 0 && len == name.size()) f(i, false);
    } else if (sig == 0x02014b50u) {
      // In a central header the name length is at offset 28 and the name follows the 46 fixed
      // bytes.
      const std::size_t len = static_cast<unsigned char>(zip[i + 28]) | (static_cast<unsigned char>(zip[i + 29]) << 8);
      if (zip.compare(i + 46, len, name) == 0 && len == name.size()) f(i, true);
    }
  }
}

// The entry marked as encrypted with the traditional method.
std::string with_encrypted_entry(std::string zip, const std::string& name) {
  for_each_header(zip, name, [&](std::size_t at, bool central) {
    // The flags sit two bytes later in the central header, which begins with an extra version
    // field. Bit 0 says the entry is encrypted; the data itself stays as it was, so a refusal can
    // come only from the flag.
    const std::size_t flags = at + (central ? 8 : 6);
    zip[flags] = static_cast<char>(zip[flags] | 1);
  });
  return zip;
}

// The entry's compression method replaced by one no reader knows.
std::string with_unknown_method(std::string zip, const std::string& name) {
  // The method field is at offset 8 in the local header and 10 in the central one. Both are
  // changed, so the two headers still agree whichever one a reader looks at.
  for_each_header(zip, name, [&](std::size_t at, bool central) { put16(zip, at + (central ? 10 : 8), 18); });
  return zip;
}

// The entry's declared uncompressed size replaced.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
  // Only the uncompressed size is replaced, at offset 22 in the local header and 24 in the central
  // one. The compressed size and the data are left alone, so the entry still unpacks to its full
  // content and just the claim about it is false.
  for_each_header(zip, name, [&](std::size_t at, bool central) { put32(zip, at + (central ? 24 : 22), size); });
  return zip;
}

// ------------------------------------------------------------ fixtures

class DocxImport : public ::testing::Test {
 protected:
  // Runs before each test body, so pictures that an import saves land in this test's own data
  // folder, the one assets() looks in.
  void SetUp() override { app::set_app_data_dir(data_.path()); }

  // Calls that leave the name out write to the same path, so a test with several imports reuses
  // in.docx instead of collecting files.
  fs::path file(const std::string& bytes, const std::string& name = "in.docx") {
    const fs::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }
  // The id names the folder that pictures are saved under. Passing std::nullopt imports with no
  // document to save for.
  platform::Result<DocxReadResult> import(const std::string& bytes, std::optional<std::string> id = "d2") {
    return docx::read::read_docx_from_path_blocking(file(bytes).string(), id);
  }
  // A success becomes a text that starts with "succeeded", so one string comparison covers both
  // outcomes and an unexpected success shows its whole answer in the failure message.
  std::string error_of(const std::string& bytes) {
    auto r = import(bytes);
    return r ? "succeeded: " + json(*r) : r.error();
  }
  fs::path assets(const std::string& id = "d2") const { return data_ / ("assets/images/" + id); }
  std::size_t asset_count(const std::string& id = "d2") const {
    // directory_iterator throws on a missing folder, so that case is answered first. A count of 0
    // therefore means either no folder or an empty one; tests that need the folder never to have
    // been made check fs::exists themselves.
    if (!fs::exists(assets(id))) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(assets(id)), fs::directory_iterator()));
  }

  // App data and input files live in separate folders, so the archives a test writes are never
  // counted as saved pictures.
  testing_support::TempDir data_;
  testing_support::TempDir dir_;
};

// Holds word/document.xml and nothing else, so an import of it has to do without styles, relations
// and the other optional parts.
std::string simple_docx(const std::string& body = p(r("Hello"))) {
  return archive({{"word/document.xml", document_xml(body)}});
}

// ------------------------------------------------------------ errors

TEST_F(DocxImport, Errors) {
  // The first 38 characters of the fixture's text are cut off so that a new declaration and the
  // DOCTYPE can take their place. The number is tied to how document_xml() begins and has to
  // follow any change there.
  const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE w:document>" + document_xml(p(r("x"))).substr(38);
  // Nested entities: a is 10 characters, b is ten of a, c ten of b and d ten of c, so d stands for
  // 10,000 characters and the root's three references for 30,000. The expected error is the XML
  // reader's, not the missing body, so the document is refused while it is being parsed.
  const std::string bomb =
      R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
      R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]><d>&d;&d;&d;</d>)";
  // The last two cases damage extra.bin, which the import has no use for, and leave
  // word/document.xml readable. The whole archive is still refused, so the check covers entries
  // beyond the ones the import reads.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // a prefix where the cause is the reader's
    bool prefix;
  } cases[] = {
      {"a text file", "just text", "Not a valid DOCX zip: Not a zip archive", false},
      {"a capital W", archive({{"Word/document.xml", document_xml(p(r("x")))}}), "missing word/document.xml", false},
      {"a DOCTYPE", archive({{"word/document.xml", doctype}}), "Invalid document.xml: ", true},
      {"an entity bomb", archive({{"word/document.xml", bomb}}), "Invalid document.xml: ", true},
      {"not UTF-8", archive({{"word/document.xml", document_xml(p(r("\xFF")))}}),
       "word/document.xml not valid UTF-8: invalid utf-8 sequence of 1 bytes from index ", true},
      {"no body", archive({{"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"}}),
       "document.xml has no w:body", false},
      {"an empty body", simple_docx(""), "No readable content found in the Word document.", false},
      {"an encrypted entry the import does not need",
       with_encrypted_entry(archive({{"word/document.xml", document_xml(p(r("x")))}, {"extra.bin", "secret"}}), "extra.bin"),
       "zip entry: No password provided", false},
      {"an unknown compression method",
       with_unknown_method(archive({{"word/document.xml", document_xml(p(r("x")))}, {"extra.bin", "data"}}), "extra.bin"),
       "zip entry: Compression method not supported", false},
  };
  for (const auto& c : cases) {
    const std::string e = error_of(c.bytes);
    // Messages that end in the XML reader's or UTF-8 check's own detail are matched by their
    // beginning only; the others must match in full.
    if (c.prefix) EXPECT_TRUE(e.starts_with(c.error)) << c.name << ": " << e;
    else EXPECT_EQ(e, c.error) << c.name;
  }
}

TEST_F(DocxImport, PathsThatAreNotRegularFiles) {
  auto missing = docx::read::read_docx_from_path_blocking((dir_ / "none.docx").string(), std::nullopt);
  EXPECT_EQ(missing.error(), "Failed to open file: No such file or directory (os error 2)");
  // Nothing ever opens this fifo for writing, so an ordinary blocking open for reading would wait
  // forever. If the check for a regular file were lost, the test would hang here, not report a
  // wrong message.
  testing_support::make_fifo(dir_ / "fifo");
  auto fifo = docx::read::read_docx_from_path_blocking((dir_ / "fifo").string(), std::nullopt);
  EXPECT_EQ(fifo.error(), "Failed to open file: not a regular file");
}

// A picture that only a custom XML wrapper holds is saved, but the body
// gives no block: the failed import takes its asset back.
TEST_F(DocxImport, AFailedImportLeavesNoAsset) {
  const std::string bytes = archive({
      {"word/document.xml", document_xml("<w:customXml>" + p(docx_import_fixture::drawing("rId1")) + "</w:customXml>")},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/a.png"}})},
      {"word/media/a.png", docx_fixture::png(2, 2)},
  });
  EXPECT_EQ(error_of(bytes), "No readable content found in the Word document.");
  EXPECT_EQ(asset_count(), 0u);
}

// An import that runs past its time stops with a clear error and takes
// back the pictures it saved; here the clock passes the deadline as soon as
// the picture is saved.
TEST_F(DocxImport, AnImportPastItsDeadlineStopsAndLeavesNoAsset) {
  // The paragraph has text as well as the picture, so the import has content to answer with and
  // the deadline is the only thing that can fail it.
  const std::string bytes = archive({
      {"word/document.xml", document_xml(p(r("x") + docx_import_fixture::drawing("rId1")))},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/a.png"}})},
      {"word/media/a.png", docx_fixture::png(2, 2)},
  });
  auto zip = platform::zip::Reader::open_bytes(bytes);
  ASSERT_TRUE(zip.ok());
  const auto start = std::chrono::steady_clock::now();
  // The second argument stands in for the clock. It answers the start time until a file appears in
  // the asset folder, then one hour later, which is past the 120 seconds allowed. No real waiting
  // is involved, and the stop has to come after the picture was written.
  docx::read::Deadline deadline(start + std::chrono::seconds(120), [&] {
    return asset_count() > 0 ? start + std::chrono::hours(1) : start;
  });
  auto r = docx::read::read_docx_archive(*zip, "d2", deadline);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DOCX import took longer than 120 seconds and was stopped");
  // The clock only jumps once a picture is on disk, so the error above proves that one was saved;
  // a count of 0 now means it was removed again.
  EXPECT_EQ(asset_count(), 0u);
  // Without the clock's jump the same file imports with its picture.
  auto whole = docx::read::read_docx_archive(*zip, "d2", docx::read::Deadline(start + std::chrono::hours(1)));
  ASSERT_TRUE(whole.ok()) << whole.error();
  // The folder was empty after the stopped import, so this one file comes from the second run.
  EXPECT_EQ(asset_count(), 1u);
}

// ------------------------------------------------------------ limits

// A part padded to `size` with comments before its root's end tag (one long
// text, or filler after the root, would pass the XML reader's own limits).
std::string padded(const std::string& xml, std::size_t size) {
  // The sizes are unsigned, so without this check a part larger than the target would wrap to a
  // huge padding length. A caller must also leave at least 7 bytes to spare, the length of an
  // empty comment.
  if (xml.size() > size) throw std::runtime_error("part larger than its padding");
  // The filler goes in front of the last closing tag, so the root needs a separate end tag; a
  // self-closing root would give no place to insert.
  const std::size_t end_tag = xml.rfind("</");
  std::string filler;
  // 4 bytes of opening, 4089 of text and 3 of closing make 4096 bytes a chunk. The loop stops
  // while at least 8 bytes are still to fill, which leaves room for the 7 bytes of marks in the
  // closing comment.
  const std::string chunk = "<!--" + std::string(4089, 'x') + "-->";
  while (size - xml.size() - filler.size() >= chunk.size() + 8) filler += chunk;
  // The last comment makes the size exact. With 10,000 bytes to fill, two chunks take 8192 and
  // leave 1808: 1801 of text and 7 of marks.
  filler += "<!--" + std::string(size - xml.size() - filler.size() - 7, 'x') + "-->";
  return xml.substr(0, end_tag) + filler + xml.substr(end_tag);
}

TEST_F(DocxImport, ArchiveSizeLimit) {
  const std::string doc = document_xml(p(r("x")));
  // The contents of the two entries add up to exactly the limit, then to one byte more. The filler
  // is not a part the import reads, yet its size counts.
  for (std::uint64_t extra : {0u, 1u}) {
    const std::string bytes = archive(
        {{"word/document.xml", doc}, {"filler.bin", std::string(docx::read::kMaxArchiveBytes - doc.size() + extra, '\0')}});
    const std::string e = error_of(bytes);
    if (extra == 0) EXPECT_TRUE(e.starts_with("succeeded")) << e;
    else EXPECT_EQ(e, "DOCX archive is too large");
  }
}

TEST_F(DocxImport, DocumentSizeLimit) {
  const std::string doc = document_xml(p(r("x")));
  // padded() hits the size to the byte, so these two imports differ by a single byte on either
  // side of the limit.
  const std::string at_limit = error_of(archive({{"word/document.xml", padded(doc, docx::read::kMaxDocumentBytes)}}));
  EXPECT_TRUE(at_limit.starts_with("succeeded")) << at_limit.substr(0, 300);
  EXPECT_EQ(error_of(archive({{"word/document.xml", padded(doc, docx::read::kMaxDocumentBytes + 1)}})),
            "word/document.xml too large");
}

// Each optional part at its limit is read; one byte over, it is absent.
TEST_F(DocxImport, PartLimits) {
  const std::string ns = docx_import_fixture::kNamespaces;
  const std::string styles = "<w:styles" + ns + R"(><w:style w:styleId="H"><w:name w:val="heading 1"/></w:style></w:styles>)";
  const std::string numbering =
      "<w:numbering" + ns +
      R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
  const std::string notes = "<w:footnotes" + ns + R"(><w:footnote w:id="1">)" + p(r("note")) + "</w:footnote></w:footnotes>";
  const std::string core =
      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title></cp:coreProperties>)";
  // The body leans on the optional parts: H is a heading only through the styles, numId 1 an
  // ordered list only through the numbering, and the picture and the link resolve only through the
  // relations. Losing one of these parts changes the answer without failing the import.
  const std::string body = p(r("head"), R"(<w:pStyle w:val="H"/>)") + p(r("item"), R"(<w:numPr><w:numId w:val="1"/></w:numPr>)") +
                           p(docx_import_fixture::drawing("rId1")) +
                           p(R"(<w:hyperlink r:id="rId2">)" + r("link") + "</w:hyperlink>");
  const std::string relations = rels({{"rId1", "image", "media/a.png"}, {"rId2", "hyperlink", "https://x.example/"}});
  // The text in seen must appear in the answer only because that part was read. The body has no
  // reference to the footnote, so the "Footnotes" heading comes from the notes part alone.
  const struct {
    const char* part;
    std::string content;
    std::uint64_t limit;
    const char* seen;  // in the answer's JSON when the part was read
  } cases[] = {
      {"word/styles.xml", styles, docx::read::kMaxStylesBytes, R"({"type":"heading")"},
      {"word/numbering.xml", numbering, docx::read::kMaxStylesBytes, R"({"type":"orderedList")"},
      {"word/footnotes.xml", notes, docx::read::kMaxNotesBytes, R"("Footnotes")"},
      {"docProps/core.xml", core, docx::read::kMaxCoreBytes, R"("core_title":"T")"},
      {"word/_rels/document.xml.rels", relations, docx::read::kMaxRelsBytes, R"("hyperlink":"https://x.example/")"},
      {"word/media/a.png", "", docx::read::kMaxImageBytes, R"("relativePath":"assets/a.png")"},
  };
  for (const auto& c : cases) {
    for (std::uint64_t extra : {0u, 1u}) {
      // The picture must stay at index 1, because its own case replaces the content there.
      Parts parts = {{"word/document.xml", document_xml(body)}, {"word/media/a.png", "png"}};
      // Left out when the relations are the part being tested; the padded copy is added below, and
      // the archive would otherwise hold two entries of one name.
      if (std::string(c.part) != "word/_rels/document.xml.rels") parts.push_back({"word/_rels/document.xml.rels", relations});
      // The picture is filled with zeros instead of XML comments. Its content need not be a real
      // picture, as the three bytes "png" used in the other cases show.
      if (std::string(c.part) == "word/media/a.png") parts[1].second = std::string(c.limit + extra, '\0');
      else parts.push_back({c.part, padded(c.content, c.limit + extra)});
      // The id is built from the case's index and the extra byte, such as lim0_0 and lim0_1, so
      // each import saves into a folder of its own and a.png never meets one from an earlier
      // round.
      auto result = import(archive(parts), std::string("lim") + std::to_string(&c - cases) + "_" + std::to_string(extra));
      // An optional part over its limit must not fail the import, only go missing from the answer.
      ASSERT_TRUE(result.ok()) << c.part << ": " << result.error();
      // Compares two truth values: the text must be there at the limit and must be gone one byte
      // over it.
      EXPECT_EQ(json(*result).find(c.seen) != std::string::npos, extra == 0) << c.part << " + " << extra;
    }
  }
}

TEST_F(DocxImport, ReadsStopAtTheLimitWhenAHeaderLies) {
  // The entry declares 10 bytes and holds 100,000.
  const std::string lying = with_declared_size(archive({{"big.xml", std::string(100000, 'a')}}), "big.xml", 10);
  auto reader = platform::zip::Reader::open_bytes(lying);
  ASSERT_TRUE(reader.ok()) << reader.error();
  // The reader passes on the declared size, so this number cannot be relied on for a limit.
  EXPECT_EQ(reader->entries()[0].size, 10u);
  // The limit of 1000 lies between the 10 bytes declared and the 100,000 held. A check of the
  // header alone would let the entry through; only counting the bytes as they come out refuses it.
  auto text = docx::read::read_zip_entry_limited(*reader, "big.xml", 1000);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "big.xml too large");

  // A document part that declares less than it holds is refused as too
  // large once more than its limit comes out, not cut short.
  const std::string doc = padded(document_xml(p(r("x"))), docx::read::kMaxDocumentBytes + 4096);
  // The declared 100 bytes are far below the document limit, so the refusal has to come from
  // reading the part.
  const std::string big = with_declared_size(archive({{"word/document.xml", doc}}), "word/document.xml", 100);
  EXPECT_EQ(error_of(big), "word/document.xml too large");
}

// Images whose headers understate them: one that holds more than an
// image's limit is skipped with a warning, never saved cut short; images
// that together hold more than the archive's limit end the import, taking
// back what was saved.
TEST_F(DocxImport, ImagesThatHoldMoreThanTheyDeclare) {
  const std::string big(docx::read::kMaxImageBytes + 1, '\0');
  std::string one = archive({
      {"word/document.xml", document_xml(p(docx_import_fixture::drawing("rId1")) + p(r("text")))},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/a.png"}})},
      {"word/media/a.png", big},
  });
  // The header now claims 10 bytes, so the entry's true size shows only when it is unpacked.
  one = with_declared_size(one, "word/media/a.png", 10);
  auto result = import(one);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(std::find(result->warnings.begin(), result->warnings.end(),
                      "Skipped one or more Word images that could not be read from the DOCX archive."),
            result->warnings.end());
  // Nothing may remain of the picture, not even the part that was read before its limit was
  // passed.
  EXPECT_EQ(asset_count(), 0u);

  // Five images of 24 MiB each, declared at 10 bytes: 120 MiB in all.
  const std::string image(24u << 20, '\0');
  // Each picture has to stay within the image limit, or it would be skipped with a warning as
  // above and the total would never be reached.
  std::string body;
  std::vector<Rel> relations;
  Parts parts;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "rId" + std::to_string(i), name = "media/i" + std::to_string(i) + ".png";
    body += p(docx_import_fixture::drawing(id));
    relations.push_back({id, "image", name});
    parts.push_back({"word/" + name, image});
  }
  // The document comes after the pictures in the archive, and the import finds it by name.
  parts.push_back({"word/document.xml", document_xml(body + p(r("text")))});
  parts.push_back({"word/_rels/document.xml.rels", rels(relations)});
  std::string many = archive(parts);
  // The five pictures now declare 50 bytes together, so a sum over the headers stays far below the
  // archive limit and only a running count of what is unpacked can end the import.
  for (int i = 1; i <= 5; ++i) many = with_declared_size(many, "word/media/i" + std::to_string(i) + ".png", 10);
  EXPECT_EQ(error_of(many), "DOCX archive is too large");
  EXPECT_EQ(asset_count(), 0u);
}

// An id that cannot name a folder of its own is refused before anything is
// read or written: "." would be the folder every document's folder is in.
TEST_F(DocxImport, DocumentIdsThatCannotBeAFolder) {
  const std::string bytes = archive({
      {"word/document.xml", document_xml(p(docx_import_fixture::drawing("rId1")) + p(r("text")))},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/a.png"}})},
      {"word/media/a.png", "png"},
  });
  // The id with a NUL is built with an explicit length of 3; from the bare literal the string
  // would end at the NUL and be just "a", an ordinary name.
  for (const std::string& id : std::vector<std::string>{".", "..", "../x", "a/b", std::string("a\0b", 3), "a\xe2\x80\xae"}) {
    auto r = import(bytes, id);
    // The id is quoted for the message because some of these hold bytes that would not print.
    ASSERT_FALSE(r.ok()) << platform::fs::debug_quote(id);
    EXPECT_EQ(r.error(), "Invalid document id");
  }
  // The file has a picture that could be saved, so a missing assets folder shows that the refusal
  // comes before any saving starts.
  EXPECT_FALSE(fs::exists(data_ / "assets"));
}

// ------------------------------------------------------------ images

TEST_F(DocxImport, ImagesAreSavedOncePerEntryUnderCleanNames) {
  // Six drawings lead to two saved files. rId1 and rId2 share one entry, rId3 points out of the
  // document's folder, rId4 has a hostile name, rId5 is in an unsupported format, and rId6 has a
  // TIFF name but no TIFF content.
  const std::string body = p(docx_import_fixture::drawing("rId1")) + p(docx_import_fixture::drawing("rId2")) +
                           p(docx_import_fixture::drawing("rId3")) + p(docx_import_fixture::drawing("rId4")) +
                           p(docx_import_fixture::drawing("rId5")) + p(docx_import_fixture::drawing("rId6"));
  // x.png does exist in the archive, so rId3 is turned down for where its target points and not
  // because the entry is missing. rId7 has a relation, but no drawing uses it.
  const std::string bytes = archive({
      {"word/document.xml", document_xml(body)},
      {"word/_rels/document.xml.rels",
       rels({{"rId1", "image", "media/photo.JPG"},
             {"rId2", "image", "media/photo.JPG"},
             {"rId3", "image", "../../x.png"},
             {"rId4", "image", "media/..%2F..%2Fevil..png"},
             {"rId5", "image", "media/chart.emf"},
             {"rId6", "image", "media/scan.TIFF"},
             {"rId7", "image", "media/unused.emf"}})},
      {"word/media/photo.JPG", "jpeg bytes"},
      {"word/media/..%2F..%2Fevil..png", "png bytes"},
      {"word/media/chart.emf", "emf"},
      {"word/media/scan.TIFF", "not a tiff"},
      {"x.png", "outside"},
  });
  auto result = import(bytes);
  ASSERT_TRUE(result.ok()) << result.error();
  // Collects the paths in block order. A repeated path shows that two drawings got a block each
  // while sharing one saved file.
  std::string images;
  for (const auto& b : result->blocks)
    if (auto* i = std::get_if<docx::DocxExportBlock::Image>(&b.value)) images += i->relative_path + " ";
  // A name holding ".." is saved under one every reader takes back.
  EXPECT_EQ(images, "assets/photo.JPG assets/photo.JPG assets/.__2F.__2Fevil._png ");
  EXPECT_EQ(asset_count(), 2u);
  // Read back through the app's own asset reader, which has to accept the cleaned name. Compared
  // with the entry's name, the second dot of each pair and each percent sign have become
  // underscores: "..%2F" is now ".__2F" and "evil..png" is "evil._png".
  EXPECT_EQ(*stories_db::document_assets::read_document_asset_bytes("d2", "assets/.__2F.__2Fevil._png"), "png bytes");
  EXPECT_EQ(testing_support::read_file(assets() / "photo.JPG"), "jpeg bytes");
  // The whole list is compared, so the order counts, and so does each warning standing once
  // however many drawings caused it.
  EXPECT_EQ(result->warnings,
            (std::vector<std::string>{
                "Word image pixels and alt text are preserved when possible, but crop, size, anchoring, and text "
                "wrapping are simplified.",
                "Skipped one or more Word images in unsupported formats (EMF/WMF/SVG). Imported raster formats are PNG, "
                "JPEG, GIF, WebP, BMP, and TIFF.",
                "Skipped one or more TIFF images that could not be converted to PNG.",
                "Skipped one or more Word images that could not be imported safely.",
                "Skipped one or more Word drawings that are not importable images."}));
}

TEST_F(DocxImport, TiffBecomesPng) {
  bool missing = !platform::process::find_in_path("convert").has_value();
  if (missing) GTEST_SKIP() << "imagemagick is missing (scripts/setup installs it)";
  // The TIFF is made on the spot from a small PNG of known size. Its entry is then named with an
  // upper-case extension, which the import must recognise too.
  write_file(dir_ / "in.png", docx_fixture::png(3, 2));
  platform::process::Command cmd;
  cmd.argv = {"convert", (dir_ / "in.png").string(), (dir_ / "scan.tif").string()};
  ASSERT_TRUE(platform::process::run(cmd, std::chrono::minutes(1)).ok());
  const std::string bytes = archive({
      {"word/document.xml", document_xml(p(docx_import_fixture::drawing("rId1")))},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/scan.TIFF"}})},
      {"word/media/scan.TIFF", testing_support::read_file(dir_ / "scan.tif")},
  });
  auto result = import(bytes);
  ASSERT_TRUE(result.ok()) << result.error();
  // The block names the converted file, so the extension changes from TIFF to png along with the
  // content.
  EXPECT_EQ(json(result->blocks.at(0)), R"({"type":"image","relativePath":"assets/scan.png","caption":null})");
  auto decoded = platform::image::decode(testing_support::read_file(assets() / "scan.png"));
  ASSERT_TRUE(decoded.ok());
  // The width of the source picture has come through the conversion, so the saved file holds the
  // real image and not just a new name.
  EXPECT_EQ(decoded->width, 3u);
}

TEST_F(DocxImport, WithoutADocumentIdNothingIsStored) {
  const std::string bytes = archive({
      {"word/document.xml", document_xml(p(r("text")) + p(docx_import_fixture::drawing("rId1")))},
      {"word/_rels/document.xml.rels", rels({{"rId1", "image", "media/a.png"}})},
      {"word/media/a.png", docx_fixture::png(2, 2)},
  });
  auto result = import(bytes, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  // The picture has a valid relation and real content, yet it gives no block: without an id there
  // is no saved file for a block to name, and only the text remains.
  EXPECT_EQ(result->blocks.size(), 1u);
  EXPECT_FALSE(fs::exists(data_ / "assets"));
}

// ------------------------------------------------------------ features

TEST_F(DocxImport, FeatureWarnings) {
  // The body mixes a tracked insertion, a page break, a comment mark and columns. The page break
  // and the columns share one warning, so three warnings are expected, in a fixed order.
  const std::string body = p(R"(<w:ins>)" + r("x") + R"(</w:ins><w:r><w:br w:type="page"/></w:r>)") +
                           p("<w:commentRangeStart w:id=\"0\"/>" + r("c")) + "<w:sectPr><w:cols/></w:sectPr>";
  auto with_comments = import(archive({{"word/document.xml", document_xml(body)}, {"word/comments.xml", "<x/>"}}));
  ASSERT_TRUE(with_comments.ok());
  EXPECT_EQ(with_comments->warnings,
            (std::vector<std::string>{
                "Word comments are not imported; the manuscript content uses the document's visible text.",
                "Tracked changes were imported as an accepted view: insertions are kept and deletions are omitted.",
                "Page breaks, multi-column sections, margins, and other print-layout settings are not reproduced in "
                "editable content."}));
  // The body refers to a comment but the archive has no word/comments.xml, and no warning follows:
  // the mark alone is not enough to report comments.
  auto without = import(archive({{"word/document.xml", document_xml(p("<w:commentReference w:id=\"0\"/>" + r("c")))}}));
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->warnings.empty());
}

// A body without content still imports when a note has some; endnotes
// follow footnotes.
TEST_F(DocxImport, NotesAlone) {
  const std::string ns = docx_import_fixture::kNamespaces;
  // The endnotes are put into the archive before the footnotes, so the order in the answer cannot
  // come from the order of the entries.
  auto result = import(archive({
      {"word/document.xml", document_xml(p(""))},
      {"word/endnotes.xml", "<w:endnotes" + ns + R"(><w:endnote w:id="1">)" + p(r("End.")) + "</w:endnote></w:endnotes>"},
      {"word/footnotes.xml", "<w:footnotes" + ns + R"(><w:footnote w:id="2">)" + p(r("Foot.")) + "</w:footnote></w:footnotes>"},
  }));
  ASSERT_TRUE(result.ok()) << result.error();
  std::string texts;
  for (const auto& b : result->blocks) {
    // Only the variant's first two kinds are expected here. std::get throws on any other kind, so
    // an unexpected block fails the test instead of being passed over.
    const auto& runs = b.value.index() == 0 ? std::get<0>(b.value).runs : std::get<1>(b.value).runs;
    for (const auto& run : runs) texts += run.text;
    texts += "|";
  }
  // Each kind of note starts with its heading, and each note with its w:id in brackets, so the
  // footnote with id 2 reads "[2] Foot.".
  EXPECT_EQ(texts, "Footnotes|[2] Foot.|Endnotes|[1] End.|");
}

// ------------------------------------------------------------ the round trip

TEST_F(DocxImport, TheExportComesBack) {
  // The exporter reads its picture from this in-memory map, while the import writes a real file
  // into the test's data folder.
  docx_fixture::FakeAssets pictures;
  pictures.files["assets/pic.png"] = docx_fixture::png(40, 30);
  auto built = docx::build_docx("doc1", docx_fixture::blocks(docx_fixture::kDocument), pictures.reader());
  ASSERT_TRUE(built.ok()) << built.error();
  auto result = import(*built, "d2");
  ASSERT_TRUE(result.ok()) << result.error();
  std::string got;
  for (const auto& b : result->blocks) got += json(b) + "\n";
  // The run fields that keep their default values throughout this document, shared by the two
  // helpers below.
  const std::string plain = R"("bold":false,"italic":false,"superscript":false,"subscript":false,"hyperlink":null,"anchor":null)";
  auto text = [&](const std::string& t) { return R"({"text":")" + t + R"(",)" + plain + R"(,"mathLatex":null,"mathDisplay":false})"; };
  // The LaTeX goes into the JSON as given, so callers pass it already escaped: four backslashes in
  // the C++ source are two in the JSON and one in the formula.
  auto math = [&](const std::string& l, bool display) {
    return R"({"text":"",)" + plain + R"(,"mathLatex":")" + l + R"(","mathDisplay":)" + (display ? "true" : "false") + "}";
  };
  const std::string want =
      R"({"type":"paragraph","runs":[)" + text("A Study") + R"(],"wordStyle":"Title","align":null})" + "\n" +
      R"({"type":"heading","level":1,"runs":[)" + text("Methods") + "]}\n" +
      R"({"type":"paragraph","runs":[)" + text("We fit ") + "," + math("\\\\text{y=ax+b}", false) + "," + text(" to the data.") +
      R"(],"wordStyle":null,"align":"both"})" + "\n" +
      R"({"type":"paragraph","runs":[)" + math("\\\\int_{0}^{1}f\\\\left(x\\\\right)dx", true) + R"(],"wordStyle":null,"align":"center"})" + "\n" +
      R"({"type":"bulletList","items":[{"runs":[)" + text("first point") + R"(]},{"runs":[)" + text("second point") + "]}]}\n" +
      R"({"type":"orderedList","items":[{"runs":[)" + text("step one") + R"(]},{"runs":[)" + text("step two") + "]}]}\n" +
      R"({"type":"table","rows":[{"cells":[[)" + text("Name") + "],[" + text("Value") + R"(]]},{"cells":[[)" + text("alpha") +
      "],[" + text("0.5") + R"(]]}],"headerRows":1})" + "\n";
  // Only the opening blocks are compared in full, in order; the ones after them are looked for one
  // by one below.
  EXPECT_EQ(got.substr(0, want.size()), want);
  // The picture, its caption and the bibliography come back as blocks of
  // their own kinds: an image, then paragraphs and a heading.
  EXPECT_NE(got.find(R"({"type":"image","relativePath":"assets/image1.png","caption":null})" "\n" R"({"type":"paragraph","runs":[)" +
                     text("Figure 1") + R"(],"wordStyle":null,"align":"center"})"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"({"type":"heading","level":1,"runs":[)" + text("References") + "]}"), std::string::npos) << got;
  EXPECT_NE(got.find("Smith, J. (2020). A paper."), std::string::npos) << got;
  // One picture went into the export, so exactly one file must come back.
  EXPECT_EQ(asset_count("d2"), 1u);
  EXPECT_TRUE(result->core_date.has_value());
}

// ------------------------------------------------------------ pandoc

TEST_F(DocxImport, APandocFileWithMathAndAFootnote) {
  if (!platform::process::find_in_path("pandoc")) GTEST_SKIP() << "pandoc is missing (scripts/setup installs it)";
  write_file(dir_ / "in.md", "Inline $a^2$ here.\n\n$$\\frac{1}{2}$$\n\nA claim.[^1]\n\n[^1]: The note.\n");
  platform::process::Command cmd;
  cmd.argv = {"pandoc", (dir_ / "in.md").string(), "-o", (dir_ / "p.docx").string()};
  auto ran = platform::process::run(cmd, std::chrono::minutes(2));
  // A command can start and still fail, so both the launch and the exit status are checked before
  // p.docx is read.
  ASSERT_TRUE(ran.ok() && ran->status.success());
  auto result = docx::read::read_docx_from_path_blocking((dir_ / "p.docx").string(), "d3");
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string got = json(*result);
  // The formula returns in the import's own spelling: a^2 in the Markdown is a^{2} after passing
  // through Word's math markup.
  EXPECT_NE(got.find(R"("mathLatex":"a^{2}","mathDisplay":false)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("mathLatex":"\\frac{1}{2}","mathDisplay":true)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"({"type":"heading","level":1,"runs":[{"text":"Footnotes")"), std::string::npos) << got;
  // The note paragraph carries the id of the reference mark in the body.
  const std::size_t mark = got.find(R"("superscript":true)");
  // The first superscript run in the answer is taken as the reference mark, so the Markdown must
  // not put other superscript text before the footnote.
  ASSERT_NE(mark, std::string::npos) << got;
  // Searches backwards from the superscript flag to the start of the same run's text, because text
  // is written before that flag in a run.
  const std::size_t open = got.rfind(R"("text":"[)", mark);
  // The searched text "text":"[ is 9 characters long, so the id starts at open + 9 and runs up to
  // the closing bracket: "text":"[1]" gives 1. The id is read from the answer because pandoc
  // chooses the number.
  const std::string id = got.substr(open + 9, got.find(']', open) - open - 9);
  EXPECT_NE(got.find(R"({"type":"paragraph","runs":[{"text":"[)" + id + R"(] ")"), std::string::npos) << got;
}

// ------------------------------------------------------------ the command

TEST_F(DocxImport, TheCommandAnswersSnakeCaseKeys) {
  const std::string path = file(archive({{"word/document.xml", document_xml(p(r("Hi")))}})).string();
  std::string quoted;
  // The path is written as a JSON string, so a character in the temporary folder's name that needs
  // escaping cannot break the request.
  platform::json::write_string(quoted, path);
  const std::string body = testing_support::call_ok("read_docx_from_path", R"({"path":)" + quoted + "}");
  // The whole answer is compared, so an added, renamed or reordered key fails here. No document id
  // is sent, and the file has no core properties, so no core_title key appears.
  EXPECT_EQ(body, R"({"blocks":[{"type":"paragraph","runs":[{"text":"Hi","bold":false,"italic":false,"superscript":false,"subscript":false,"hyperlink":null,"anchor":null,"mathLatex":null,"mathDisplay":false}],"wordStyle":null,"align":null}],"warnings":[]})");
  // The command hands on the import's own message unchanged, the same one the direct call gives
  // for a missing file.
  EXPECT_EQ(testing_support::call_fails("read_docx_from_path", R"({"path":"/nonexistent/x.docx","documentId":"d"})"),
            "Failed to open file: No such file or directory (os error 2)");
}

}  // namespace
