// A page's content read as operations: operands of every kind, inline
// images passed over, content streams joined, and the bounds on what a
// crafted stream can make the parser hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_writer.h"
#include "platform/pdf_objects.h"

namespace {

namespace po = platform::pdf_objects;
using testing_support::pdf_stream;
using testing_support::write_pdf;

// Reduces a parse to its operator names in stream order, so a test can check the whole sequence in
// one assertion before it indexes into the operations.
std::vector<std::string> operators(const std::vector<po::Operation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.op);
  return out;
}

TEST(PdfContentOperations, OperandsOfEveryKind) {
  const auto ops = po::parse_content(
      "q 1 -2.5 .5 3. 0 0 cm\n"
      "/P << /MCID 3 /Tags [/A (b)] >> BDC\n"
      "[(Fig) -250.5 (ure) [1]] TJ\n"
      "true false null (a\\)b) <4142> /N#20ame Do EMC Q");
  // Fatal on purpose: the indexing below relies on cm, BDC, TJ and Do standing at positions 1 to
  // 4.
  ASSERT_EQ(operators(ops), (std::vector<std::string>{"q", "cm", "BDC", "TJ", "Do", "EMC", "Q"}));

  const auto& cm = ops[1].operands;
  ASSERT_EQ(cm.size(), 6u);
  EXPECT_EQ(cm[0].kind(), po::Kind::Integer);
  EXPECT_EQ(cm[0].as_int(), 1);
  EXPECT_EQ(cm[1].kind(), po::Kind::Real);
  EXPECT_DOUBLE_EQ(cm[1].as_number(), -2.5);
  EXPECT_DOUBLE_EQ(cm[2].as_number(), 0.5);
  EXPECT_DOUBLE_EQ(cm[3].as_number(), 3.0);
  // Numbers in content are direct values, so a run such as "0 0" must not be taken for the start
  // of an indirect reference.
  EXPECT_FALSE(cm[0].is_reference());

  const auto& bdc = ops[2].operands;
  ASSERT_EQ(bdc.size(), 2u);
  EXPECT_EQ(bdc[0].name(), "P");
  ASSERT_TRUE(bdc[1].is_dictionary());
  EXPECT_EQ(bdc[1].get("MCID").as_int(), 3);
  EXPECT_EQ(bdc[1].get("Tags").at(1).string_bytes(), "b");

  const auto& tj = ops[3].operands;
  ASSERT_EQ(tj.size(), 1u);
  // TJ takes one operand, the array; its four elements are a string, a number, a string and a
  // nested array.
  ASSERT_EQ(tj[0].size(), 4u);
  EXPECT_EQ(tj[0].at(0).string_bytes(), "Fig");
  EXPECT_DOUBLE_EQ(tj[0].at(1).as_number(), -250.5);
  EXPECT_EQ(tj[0].at(3).at(0).as_int(), 1);

  const auto& d = ops[4].operands;
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].kind(), po::Kind::Bool);
  EXPECT_TRUE(d[0].as_bool());
  // The argument is the opposite of the expected value, so a result taken from the argument
  // instead of the token would fail here.
  EXPECT_FALSE(d[1].as_bool(true));
  EXPECT_TRUE(d[2].is_null());
  // The stream holds a\)b: the backslash keeps the bracket from ending the string and is itself
  // removed. The hex pairs 41 and 42 give "AB", and #20 in a name stands for a space.
  EXPECT_EQ(d[3].string_bytes(), "a)b");
  EXPECT_EQ(d[4].string_bytes(), "AB");
  EXPECT_EQ(d[5].name(), "N ame");
}

TEST(PdfContentOperations, InlineImagesAndStrayTokensPassedOver) {
  const auto ops = po::parse_content(
      "q BI /W 4 /H 1 /BPC 8 /CS /G ID \x01 Q EIx cm EI\nQ ] >> 5 [1 2 Q 3] Tj 7 (x) '");
  // The Q and cm between ID and EI are image data and must not appear, and "EIx" must not end the
  // image early. The stray "]" and ">>" afterwards leave no operation either.
  ASSERT_EQ(operators(ops), (std::vector<std::string>{"q", "Q", "Tj", "'"}));
  EXPECT_TRUE(ops[1].operands.empty()) << "what the image held is no operand";
  ASSERT_EQ(ops[2].operands.size(), 2u);
  EXPECT_EQ(ops[2].operands[1].size(), 3u) << "an operator inside an array is dropped";
  EXPECT_EQ(ops[3].operands.size(), 2u);
}

TEST(PdfContentOperations, OperandCountsAreBounded) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += std::to_string(i) + " ";
  auto ops = po::parse_content(many + "cm");
  ASSERT_EQ(ops.size(), 1u);
  // The operands are 0 to 99, so when the oldest are dropped the first one left equals 100 minus
  // the bound. Index 6 then shows that the rest still follow in order.
  ASSERT_EQ(ops[0].operands.size(), po::kMaxOperands);
  EXPECT_EQ(ops[0].operands[0].as_int(), 100 - static_cast<int>(po::kMaxOperands)) << "the last ones kept";
  EXPECT_EQ(ops[0].operands[6].as_int(), 100 - static_cast<int>(po::kMaxOperands) + 6);

  std::string nested(10000, '[');
  ops = po::parse_content(nested + " 1 " + std::string(10000, ']') + " Tj");
  // Only the number of operations is asserted; what the nested operand looks like after the depth
  // bound is left open.
  ASSERT_EQ(ops.size(), 1u) << "deep nesting neither overflows the stack nor hides the operator";
}

TEST(PdfContentPage, StreamsJoinedAndFailures) {
  struct Case {
    const char* what;
    std::string contents;  // the page's /Contents
    std::string want;      // the content, or the error when `fails`
    bool fails;
  };
  // Objects 4 and 5 are streams and object 6 is a plain dictionary. Entries are counted from zero
  // in the error, so the second entry of "[4 0 R 6 0 R]" is entry 1.
  const Case cases[] = {
      {"one stream", "4 0 R", "0 0 m", false},
      {"an array joined with a line break", "[4 0 R 5 0 R]", "0 0 m\n10 10 l S", false},
      {"no contents", "", "", false},
      {"an entry that is no stream", "[4 0 R 6 0 R]", "page content entry 1 is not a stream", true},
      {"neither stream nor array", "6 0 R", "page content is neither a stream nor an array", true},
  };
  for (const Case& c : cases) {
    // Object numbers follow the position in this list, starting at 1. The first stream is
    // compressed and the second is not, so joining them also needs each to be decoded by its own
    // filters.
    auto doc = po::Document::load_bytes(write_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" +
            (c.contents.empty() ? std::string() : " /Contents " + c.contents) + " >>",
        pdf_stream("0 0 m", 1),
        pdf_stream("10 10 l S"),
        "<< /A 1 >>",
    }));
    ASSERT_TRUE(doc.ok()) << doc.error();
    auto content = po::page_content(doc->pages().at(0));
    ASSERT_EQ(content.ok(), !c.fails) << c.what;
    EXPECT_EQ(content.ok() ? content.value() : content.error(), c.want) << c.what;
  }
}

// The page names one stream of 100 bytes three times. With a line break between neighbours that
// makes 3 * 100 + 2 = 302 bytes, so a cap of 302 passes and 301 fails, although no single stream
// comes near either.
TEST(PdfContentPage, CapCountsAllStreamsTogether) {
  auto doc = po::Document::load_bytes(write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 4 0 R 4 0 R] >>",
      pdf_stream(std::string(100, 'n'), 1),
  }));
  ASSERT_TRUE(doc.ok()) << doc.error();
  const po::Object page = doc->pages().at(0);
  auto whole = po::page_content(page, 302);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->size(), 302u);
  auto over = po::page_content(page, 301);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "stream data longer than 301 bytes");
}

}  // namespace
