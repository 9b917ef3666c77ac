// The messages between the program and its PDF workers: every request and
// value comes back as it went, and what cannot be read is refused with a
// plain error, never read past its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "pdf_import/worker/protocol.h"

namespace {

namespace protocol = pdf_import::worker::protocol;
namespace text = pdf_import::text;
using protocol::JobKind;
using protocol::Request;

// Shifting by 8 * i puts the lowest byte first whatever the byte order of the machine running the
// test: 17 becomes 11 00 00 00 in hex.
std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A header with the given version, kind and length.
std::string header(std::uint16_t version, std::uint16_t kind, std::uint32_t length) {
  // Twelve bytes in all: a tag of four, version and kind of two each with the low byte first, then
  // the length. The length is written as given and compared with nothing, so a case can announce
  // more or fewer bytes than it sends.
  std::string h = "VPDW";
  h += static_cast<char>(version & 0xFF);
  h += static_cast<char>(version >> 8);
  h += static_cast<char>(kind & 0xFF);
  h += static_cast<char>(kind >> 8);
  return h + le32(length);
}

// Leaves pdfium_resource_dir unset while the other three folders are filled, so one request
// carries both states of an optional folder. The round trip test relies on that gap when it
// expects nullopt.
protocol::Surroundings some_surroundings() {
  protocol::Surroundings s;
  s.working_dir = "/work/here";
  s.onnx_resource_dir = "/opt/vorelle/resources";
  s.app_data_dir = "/home/u/.config/Vorelle";
  // One entry for each forwarded setting, set or not: the decoder refuses a list of another size.
  // The indexes 0, 4 and 5 below need at least six entries.
  s.variables.assign(protocol::kForwardedCount, std::nullopt);
  s.variables[0] = "/opt/pdfium";
  s.variables[4] = "off";
  s.variables[5] = "";  // set but empty is not unset
  return s;
}

TEST(WorkerProtocol, EveryRequestKindRoundTrips) {
  // Kinds are numbered from 1 without gaps; 0 is refused as unknown in the next test. That test
  // also expects 12 to be unknown, so a kind added with that number needs its cases changed.
  for (std::uint16_t k = 1; k <= protocol::kJobKinds; ++k) {
    Request q;
    q.kind = static_cast<JobKind>(k);
    q.limit_ms = 600'000;
    q.path = "/papers/caf\xC3\xA9 \xFF.pdf";  // a name need not be UTF-8
    // From here on fields are filled only for certain kinds and otherwise keep their defaults. The
    // comparisons below run for every kind, so an unfilled field has to come back as its default
    // too.
    if (q.kind == JobKind::RenderPage || q.kind == JobKind::FigurePage) {
      q.page = 3;
      q.width_px = 2200;
    }
    if (q.kind == JobKind::FigureRenderOpen) q.page = 12;
    if (q.kind == JobKind::FigurePage) {
      q.figure_mode = pdf_import::types::PdfFigureExtractionMode::RenderFullPage;
      // One seed with a label and one without, so both states of the optional are carried. The
      // coordinates are later compared exactly: 0.2 must come back to the last bit, not merely
      // close.
      q.seeds = {{std::string("figure"), 0.1, 0.2, 0.5, 0.25}, {std::nullopt, 0, 0, 1, 1}};
    }
    // One of the two dimensions is set and the other is empty; both are compared below, so a
    // missing size must not come back as zero.
    if (q.kind == JobKind::VectorPlacements) q.figure_records = {{"p2-0", 2, "p2-0.png", 640, std::nullopt}};
    if (q.kind == JobKind::EmbeddedFigures) {
      q.output_dir = "/lib/figures/doc-1";
      q.document_id = "doc-1";
    }
    q.surroundings = some_surroundings();
    auto back = protocol::read_request_frame(protocol::encode_request(q));
    ASSERT_TRUE(back.ok()) << k << ": " << back.error();
    EXPECT_EQ(back.value().kind, q.kind);
    EXPECT_EQ(back.value().limit_ms, q.limit_ms);
    EXPECT_EQ(back.value().path, q.path);
    EXPECT_EQ(back.value().page, q.page);
    EXPECT_EQ(back.value().width_px, q.width_px);
    EXPECT_EQ(back.value().output_dir, q.output_dir);
    EXPECT_EQ(back.value().document_id, q.document_id);
    EXPECT_EQ(back.value().figure_mode, q.figure_mode);
    // A fatal check, because the loop indexes the decoded list by the size of the sent one and
    // would run past the end of a shorter list.
    ASSERT_EQ(back.value().figure_records.size(), q.figure_records.size());
    for (std::size_t i = 0; i < q.figure_records.size(); ++i) {
      EXPECT_EQ(back.value().figure_records[i].id, q.figure_records[i].id);
      EXPECT_EQ(back.value().figure_records[i].width, q.figure_records[i].width);
      EXPECT_EQ(back.value().figure_records[i].height, q.figure_records[i].height);
    }
    ASSERT_EQ(back.value().seeds.size(), q.seeds.size());
    for (std::size_t i = 0; i < q.seeds.size(); ++i) {
      EXPECT_EQ(back.value().seeds[i].label, q.seeds[i].label);
      EXPECT_EQ(back.value().seeds[i].y, q.seeds[i].y);
      EXPECT_EQ(back.value().seeds[i].h, q.seeds[i].h);
    }
    EXPECT_EQ(back.value().surroundings.working_dir, q.surroundings.working_dir);
    EXPECT_EQ(back.value().surroundings.pdfium_resource_dir, std::nullopt);
    EXPECT_EQ(back.value().surroundings.onnx_resource_dir, q.surroundings.onnx_resource_dir);
    EXPECT_EQ(back.value().surroundings.app_data_dir, q.surroundings.app_data_dir);
    EXPECT_EQ(back.value().surroundings.variables, q.surroundings.variables);
  }
}

TEST(WorkerProtocol, MalformedRequestsAreRefused) {
  Request q;
  q.kind = JobKind::PlainPageTexts;
  q.path = "a.pdf";
  q.surroundings.variables.assign(protocol::kForwardedCount, std::nullopt);
  const std::string good = protocol::encode_request(q);
  // The payload alone, so that the cases can put it behind headers of their own.
  const std::string payload = good.substr(protocol::kHeaderBytes);
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  // The payload with its settings list holding one entry too few.
  std::string few = payload;
  // The settings stand last in the payload: a count of four bytes, then one zero byte for each
  // unset entry, 4 + 6 = 10 bytes here. Those are cut off and replaced by a count of 5 with five
  // zero bytes, a list that is well formed in itself, so only the number of settings can be
  // refused.
  few.resize(few.size() - 4 - protocol::kForwardedCount);
  few += le32(protocol::kForwardedCount - 1) + std::string(protocol::kForwardedCount - 1, '\0');
  std::string nul_path = payload;
  // The path starts at byte 12, after eight bytes and its own length of four. The replacement is
  // also five bytes long, so that length stays true and only the NUL is at fault. The explicit 5
  // keeps the string from ending at the NUL.
  nul_path.replace(12, 5, std::string("a\0pdf", 5));

  struct Case {
    std::string frame;
    std::string error;
  };
  // Each row breaks one thing, and the text shows which check met it first. The frame over the
  // limit has no payload at all, so its header alone must be enough to refuse it. Dropping the
  // last byte gives two errors: with n - 1 announced, the settings count asks for more than is
  // left; with n announced, the frame itself does not add up. Ten bytes end inside the path's
  // length, which takes bytes 8 to 11. The messages spell out version 5, six settings and the
  // limit, so changing those constants means changing these rows.
  const Case cases[] = {
      {"VPDW", "a frame header of 4 bytes"},
      {"XPDW" + good.substr(4), "not a PDF worker frame"},
      {header(2, 3, n) + payload, "protocol version 2 where 5 is spoken"},
      {header(protocol::kVersion, 3, protocol::kMaxRequestBytes + 1), "a frame of 1048577 bytes, over the limit of 1048576"},
      {header(protocol::kVersion, 0, n) + payload, "unknown job kind 0"},
      {header(protocol::kVersion, 12, n) + payload, "unknown job kind 12"},
      {header(protocol::kVersion, 3, n - 1) + payload.substr(0, n - 1), "malformed request: a list longer than its payload"},
      {header(protocol::kVersion, 3, 10) + payload.substr(0, 10), "malformed request: the message ends early"},
      {header(protocol::kVersion, 3, n + 2) + payload + "xy", "malformed request: 2 bytes after the message"},
      {header(protocol::kVersion, 3, n) + payload.substr(0, n - 1), "a frame of " + std::to_string(n - 1) +
                                                       " payload bytes that announces " + std::to_string(n)},
      {header(protocol::kVersion, 3, static_cast<std::uint32_t>(few.size())) + few, "malformed request: 5 settings where 6 are forwarded"},
      {header(protocol::kVersion, 3, 20) + std::string(8, '\0') + le32(0) + std::string(4, '\0') + le32(0xFFFFFFF0u),
       "malformed request: a list longer than its payload"},
      {header(protocol::kVersion, 3, 22) + std::string(8, '\0') + le32(0) + std::string(4, '\x07') + "\x02" + std::string(5, '\0'),
       "malformed request: a flag byte of 7"},
      {header(protocol::kVersion, 3, n) + nul_path, "malformed request: a path holding a NUL byte"},
  };
  for (const Case& c : cases) {
    auto r = protocol::read_request_frame(c.frame);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(WorkerProtocol, AListLongerThanItsPayloadIsRefusedBeforeAnyAllocation) {
  // Four billion page texts announced in a dozen bytes.
  auto r = protocol::decode_page_texts(le32(0xFFFFFFFFu) + "abcd");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a list longer than its payload");
}

text::PdfPageTextDetail sample_page() {
  text::PdfPageTextDetail p;
  p.page = 2;
  p.width = 612;
  p.height = 792;
  p.text = "Title\n\nBody";
  p.raw_text = "Title Body";
  p.normalized_text = "Title Body";
  p.search_text = "title body";
  p.source_type = text::TextSourceType::Ocr;
  // NaN is not equal even to itself, so the round trip test asks isnan about this field instead of
  // comparing it.
  p.quality_score = std::numeric_limits<float>::quiet_NaN();
  p.quality_issues = {"short", "ocr"};
  text::PdfTextLine line;
  line.raw_text = "Title";
  line.bbox = text::TextBBox{0.1, 0.2, 0.3, 0.04};
  line.font_name = "Times-Bold";
  line.font_size = 14.5f;
  line.source_type = text::TextSourceType::PdfExtract;
  text::PdfTextSpan span;
  span.raw_text = "Title";
  line.spans.push_back(span);
  text::PdfTextBlock block;
  block.raw_text = "Title";
  block.role = "title";
  block.quality_score = 0.75f;
  block.lines.push_back(line);
  p.blocks.push_back(block);
  // A block with nothing filled in, to carry empty strings and lists beside the full one.
  p.blocks.push_back(text::PdfTextBlock{});
  // This glyph is there to be dropped: the hybrid test expects the decoded page to have none.
  p.glyphs.push_back(text::PdfGlyph{U'T', 0.1, 0.2, 0.01, 0.02, std::nullopt, std::nullopt, 0,
                                    text::TextSourceType::Native});
  return p;
}

TEST(WorkerProtocol, HybridExtractionRoundTripsWithoutItsGlyphs) {
  pdf_import::hybrid::HybridTextExtraction x;
  x.pages = {sample_page(), text::PdfPageTextDetail{}};
  x.warnings = {"OCR page 1 skipped: no"};
  x.ocr_regions_checked = 7;
  x.ocr_regions_used = 3;
  auto back = protocol::decode_hybrid_extraction(protocol::encode_value(x));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.value().pages.size(), 2u);
  // The JSON text stands in for a field by field comparison of the nested pages. The sent page has
  // a glyph and the decoded one does not, yet the texts must match, so this holds only while
  // write_json leaves glyphs out. What the JSON does not show needs a check of its own, as below.
  std::string sent, got;
  for (const auto& p : x.pages) text::write_json(sent, p);
  for (const auto& p : back.value().pages) text::write_json(got, p);
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(std::isnan(back.value().pages[0].quality_score));
  EXPECT_TRUE(back.value().pages[0].glyphs.empty());
  EXPECT_EQ(back.value().warnings, x.warnings);
  EXPECT_EQ(back.value().ocr_regions_checked, 7u);
  EXPECT_EQ(back.value().ocr_regions_used, 3u);
}

TEST(WorkerProtocol, OtherValuesRoundTrip) {
  pdf_import::hybrid::LibraryPageTexts lib;
  lib.pages = {"one", ""};
  lib.plain_pages = std::vector<std::string>{"one plain", ""};
  lib.first_page_title = "A Display Title";
  auto l = protocol::decode_library_page_texts(protocol::encode_value(lib));
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l.value().pages, lib.pages);
  ASSERT_TRUE(l.value().plain_pages.ok());
  EXPECT_EQ(l.value().plain_pages.value(), lib.plain_pages.value());
  EXPECT_EQ(l.value().first_page_title, lib.first_page_title);
  // plain_pages holds either a list or an error, and the error has to travel as part of a good
  // value: decoding succeeds, and only the inner result fails, with its text unchanged.
  lib.plain_pages = platform::err("Failed to extract text by pages: bad");
  lib.first_page_title.reset();
  auto lf = protocol::decode_library_page_texts(protocol::encode_value(lib));
  ASSERT_TRUE(lf.ok()) << lf.error();
  ASSERT_FALSE(lf.value().plain_pages.ok());
  EXPECT_EQ(lf.value().plain_pages.error(), "Failed to extract text by pages: bad");
  EXPECT_EQ(lf.value().first_page_title, std::nullopt);

  utils::pdf::PdfDocumentInfo info;
  info.info.title = "A title";
  // Set but empty, while the author is never set; the two must stay distinct after decoding.
  info.info.subject = "";
  info.page_count = 12;
  auto i = protocol::decode_document_info(protocol::encode_value(info));
  ASSERT_TRUE(i.ok()) << i.error();
  EXPECT_EQ(i.value().info.title, info.info.title);
  EXPECT_EQ(i.value().info.author, std::nullopt);
  EXPECT_EQ(i.value().info.subject, info.info.subject);
  EXPECT_EQ(i.value().page_count, 12u);

  // Two pixels by one at four bytes each make the eight bytes given. With a height of 2 the size
  // would be 16, and it is the decoder that refuses it: encoding takes the mismatch as it is.
  pdf_import::render::PageBitmap bitmap{{1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1};
  auto b = protocol::decode_bitmap(protocol::encode_value(bitmap));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b.value().rgba, bitmap.rgba);
  EXPECT_EQ(b.value().page, 4u);
  EXPECT_EQ(b.value().width, 2u);
  EXPECT_EQ(b.value().height, 1u);
  bitmap.height = 2;  // eight bytes cannot be two rows of two pixels
  auto bad = protocol::decode_bitmap(protocol::encode_value(bitmap));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "a bitmap whose size does not match its pixels");

  EXPECT_EQ(protocol::decode_text(protocol::encode_value(std::string("cover"))).value(), "cover");
  EXPECT_EQ(protocol::decode_count(protocol::encode_value(std::uint32_t{20000})).value(), 20000u);
  // Three bytes are one short of a 32-bit count.
  EXPECT_FALSE(protocol::decode_count("abc").ok());
  EXPECT_EQ(protocol::decode_page_numbers(protocol::encode_value(std::vector<std::uint32_t>{2, 7})).value(),
            (std::vector<std::uint32_t>{2, 7}));

  pdf_import::figures::LayoutFiguresResult page;
  // The image bytes hold a NUL, so the length of 10 is given by hand, and the comparison below
  // fails if the bytes are cut at the NUL anywhere on the way.
  page.figures.push_back({5, pdf_import::layout::FigureBBox{std::string("table"), 0.1, 0.2, 0.3, 0.4},
                          std::string("\x89PNG\0bytes", 10)});
  page.figures.push_back({5, std::nullopt, "whole page"});
  // Rows of two cells and of one: each row must keep its own length, with no padding to a
  // rectangle.
  page.tables.push_back({{std::string("table"), 0.1, 0.2, 0.3, 0.4}, {{"a", "b"}, {"c"}}});
  page.formulas.push_back({{std::string("formula"), 0.5, 0.6, 0.2, 0.05}, "x^2"});
  page.notes = {"Formula on page 5 kept as image"};
  auto f = protocol::decode_page_figures(protocol::encode_value(page));
  ASSERT_TRUE(f.ok()) << f.error();
  ASSERT_EQ(f.value().figures.size(), 2u);
  EXPECT_EQ(f.value().figures[0].png, page.figures[0].png);
  EXPECT_EQ(f.value().figures[0].bbox->label, "table");
  EXPECT_EQ(f.value().figures[0].bbox->h, 0.4);
  EXPECT_EQ(f.value().figures[1].bbox, std::nullopt);
  EXPECT_EQ(f.value().tables[0].second, page.tables[0].second);
  EXPECT_EQ(f.value().formulas[0].second, "x^2");
  EXPECT_EQ(f.value().notes, page.notes);

  std::vector<utils::pdf_figure_placements::PdfVectorFigureRect> rects = {{0.1, 0.2, 0.5, 0.25, 3}};
  auto vr = protocol::decode_vector_rects(protocol::encode_value(rects));
  ASSERT_TRUE(vr.ok()) << vr.error();
  ASSERT_EQ(vr.value().size(), 1u);
  EXPECT_EQ(vr.value()[0].page, 3u);
  EXPECT_EQ(vr.value()[0].h, 0.25);
}

TEST(WorkerProtocol, Replies) {
  struct Case {
    protocol::Reply reply;
  };
  protocol::Reply value;
  value.outcome = protocol::Outcome::Value;
  value.kind = JobKind::PdfiumPageCount;
  value.value = protocol::encode_value(std::uint32_t{9});
  protocol::Reply failed;
  failed.outcome = protocol::Outcome::Failed;
  failed.text = "Failed to read PDF: gone";
  protocol::Reply panicked;
  panicked.outcome = protocol::Outcome::Panicked;
  panicked.text = "std::bad_alloc";
  protocol::Reply timed_out;
  timed_out.outcome = protocol::Outcome::TimedOut;
  // The retire flag is separate from the outcome, so it is tried with a failure that has a text
  // and with a time-out that has none.
  protocol::Reply retired = failed;
  retired.retire = true;
  protocol::Reply timed_out_retired = timed_out;
  timed_out_retired.retire = true;
  for (const protocol::Reply& r : {value, failed, panicked, timed_out, retired, timed_out_retired}) {
    const std::string frame = protocol::encode_reply(r);
    // Header and payload are decoded in two steps, the header first, since decode_reply needs its
    // kind to know the outcome and how to read the rest.
    auto h = protocol::read_header(frame, protocol::kMaxReplyBytes);
    ASSERT_TRUE(h.ok()) << h.error();
    auto back = protocol::decode_reply(h.value(), std::string_view(frame).substr(protocol::kHeaderBytes));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().outcome, r.outcome);
    EXPECT_EQ(back.value().text, r.text);
    EXPECT_EQ(back.value().value, r.value);
    EXPECT_EQ(back.value().retire, r.retire);
    // The job kind is part of a reply only when it carries a value, so there is nothing to compare
    // for the other outcomes.
    if (r.outcome == protocol::Outcome::Value) EXPECT_EQ(back.value().kind, r.kind);
  }

  struct Bad {
    std::uint16_t kind;
    std::string payload;
    const char* error;
  };
  // The outcome is checked before the payload: 104 with no payload is an unknown outcome, not a
  // missing worker state. The first payload byte is then the worker state, where 2 is refused. For
  // outcome 100 a job kind of two bytes follows; one byte is too few, and 12 is no known kind.
  // Payloads that start with a NUL are given with their length, or they would come out empty.
  const Bad bad[] = {
      {104, "", "malformed reply: unknown outcome 104"},
      {99, std::string(1, '\0'), "malformed reply: unknown outcome 99"},
      {101, "", "malformed reply: no worker state"},
      {102, "\x02oops", "malformed reply: a worker state of 2"},
      {103, std::string("\0x", 2), "malformed reply: a time-out with a payload"},
      {100, std::string("\0\x01", 2), "malformed reply: no job kind"},
      {100, std::string("\0\x0c\x00", 3), "malformed reply: no job kind"},
  };
  for (const Bad& b : bad) {
    // The announced length matches the payload, so an error can only come from its content or the
    // outcome.
    protocol::Header h{protocol::kVersion, b.kind, static_cast<std::uint32_t>(b.payload.size())};
    auto r = protocol::decode_reply(h, b.payload);
    ASSERT_FALSE(r.ok()) << b.error;
    EXPECT_EQ(r.error(), b.error);
  }
}

// A pipe whose write end the test feeds.
struct Pipe {
  Pipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of any program started meanwhile; a write end held open
    // elsewhere would keep the reader from ever seeing the end of the input.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    in = platform::process::PipeEnd(fds[0]);
    out = platform::process::PipeEnd(fds[1]);
  }
  platform::process::PipeEnd in, out;
};

TEST(WorkerProtocol, FramesArriveInPiecesAndEndCleanlyOrNot) {
  Request q;
  q.kind = JobKind::CoverOcrText;
  q.path = "cover.pdf";
  q.surroundings.variables.assign(protocol::kForwardedCount, std::nullopt);
  const std::string frame = protocol::encode_request(q);

  Pipe p;
  protocol::FrameReader reader(p.in, protocol::kMaxRequestBytes);
  EXPECT_EQ(reader.read(std::chrono::milliseconds(0)), protocol::FrameReader::Status::Waiting);
  // Seven bytes do not even fill the header of twelve. The reader must report that it is still
  // waiting and keep them, as the next write continues from byte 7.
  ASSERT_TRUE(p.out.write_all(frame.substr(0, 7)).ok());
  EXPECT_EQ(reader.read(std::chrono::milliseconds(0)), protocol::FrameReader::Status::Waiting);
  // The rest of the first frame and a whole second one arrive in one write. The reader has to stop
  // at the boundary and hand out the second frame on the next call. Both are small enough for the
  // pipe's buffer, so writing before reading in the same thread does not block.
  ASSERT_TRUE(p.out.write_all(frame.substr(7) + frame).ok());
  for (int i = 0; i < 2; ++i) {
    // No deadline is given, which is fine only because both frames are already in the pipe.
    ASSERT_EQ(reader.read(std::nullopt), protocol::FrameReader::Status::Frame) << reader.error();
    auto back = protocol::decode_request(reader.header(), reader.payload());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().path, "cover.pdf");
  }
  p.out.close();
  // The write end closed exactly between two frames, so this is an ordinary end and not an error.
  EXPECT_EQ(reader.read(std::nullopt), protocol::FrameReader::Status::End);

  Pipe cut;
  protocol::FrameReader cut_reader(cut.in, protocol::kMaxRequestBytes);
  // One byte short of a frame: the same closing now falls inside a frame and must be reported as a
  // failure.
  ASSERT_TRUE(cut.out.write_all(frame.substr(0, frame.size() - 1)).ok());
  cut.out.close();
  EXPECT_EQ(cut_reader.read(std::nullopt), protocol::FrameReader::Status::Failed);
  EXPECT_EQ(cut_reader.error(), "the input ended inside a frame");

  Pipe big;
  protocol::FrameReader big_reader(big.in, 16);
  // Only the header is sent, announcing 17 bytes against a limit of 16, and the write end stays
  // open. The refusal has to come from the header alone; a reader that waited for the payload
  // would hang here, since the read has no deadline.
  ASSERT_TRUE(big.out.write_all(header(protocol::kVersion, 3, 17)).ok());
  EXPECT_EQ(big_reader.read(std::nullopt), protocol::FrameReader::Status::Failed);
  EXPECT_EQ(big_reader.error(), "a frame of 17 bytes, over the limit of 16");
}

}  // namespace
