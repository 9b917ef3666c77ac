// One image stream through the stream-bytes and sample steps: the first byte
// picks the stream dictionary (filters, predictors, fax, Decode, colour
// space), the rest is the stream's content. Nothing may crash, predictor
// output has whole rows, fax output holds one byte per pel.

#include <string>

#include "fuzz_support.h"
#include "platform/pdf_objects.h"
#include "utils/pdf_figures.h"

namespace pf = utils::pdf_figures;
using fuzz_support::check;

namespace {

// The first input byte picks an entry by its position, so inserting or reordering entries makes
// saved inputs run with another dictionary.
const char* const kDicts[] = {
    "/ColorSpace /DeviceGray",
    "/ColorSpace /DeviceRGB /Filter /FlateDecode",
    "/ColorSpace /DeviceGray /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
    "/ColorSpace /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 4 >>",
    "/ColorSpace /DeviceCMYK /Filter /Fl /DP [null << /Predictor 15 /Colors 4 /Columns 4 >>]",
    "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 true >>",
    "/Filter /CCITTFaxDecode /DecodeParms << /K 0 >>",
    "/ColorSpace /DeviceGray /Decode [1 0]",
    "/ColorSpace /DeviceRGB /Decode [0.2 0.8 1 0 0 1]",
    "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]",
};
constexpr std::size_t kDictCount = sizeof(kDicts) / sizeof(kDicts[0]);

// Wraps the content in a one-page PDF whose image is object 4. Length is the exact byte count, so
// NUL bytes or the word "endstream" inside the content still count as content. Width, Height and
// BitsPerComponent are fixed here, and the 4s and 8 in the checks below depend on them.
std::string pdf_around(const std::string& dict, std::string_view content) {
  std::string objs[4] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << /I 4 0 R >> >> >>",
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 " + dict +
          " /Length " + std::to_string(content.size()) + " >>\nstream\n" + std::string(content) + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::string xref = "xref\n0 5\n0000000000 65535 f \n";
  for (int i = 0; i < 4; ++i) {
    char line[32];
    // The size of the text before an object is appended is that object's offset: the first follows
    // the 9-byte header line, giving 0000000009. Each entry must be exactly 20 bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    xref += line;
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  // Taken before the table is appended, because startxref must give the offset of the xref
  // keyword.
  const std::size_t at = out.size();
  return out + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // With ten entries, a first byte of 12 picks index 2, the Predictor 12 dictionary.
  const std::string dict = kDicts[data[0] % kDictCount];
  auto doc = platform::pdf_objects::Document::load_bytes(pdf_around(dict, fuzz_support::text(data + 1, size - 1)));
  if (!doc) return 0;
  auto image = doc->pages().at(0).get("Resources").get("XObject").get("I");
  const std::uint8_t components = pf::colorspace_components(image);
  auto bytes = pf::extract_stream_bytes(image, components, 8, 4);
  if (!bytes) return 0;
  // One gray byte per pel and 4 columns make 4-byte rows once each row's leading predictor byte is
  // gone.
  if (dict.find("Predictor 12") != std::string::npos) check(bytes->size() % 4 == 0, "a PNG-predicted row cut short");
  // The mapping works in place, so a copy keeps the original bytes for the size comparison and the
  // fax step.
  std::string samples = bytes.value();
  if (auto ranges = pf::decode_ranges(image, components)) pf::apply_decode_to_samples(samples, components, *ranges);
  check(samples.size() == bytes->size(), "the decode mapping changed the sample count");
  if (pf::is_ccitt_fax(pf::filter_chain(image))) {
    auto pels = pf::decode_ccitt_fax_to_luma(image, bytes.value(), 4, 4);
    // A refusal is fine; otherwise 4 × 4 pels give 16 bytes.
    check(!pels || pels->size() == 16, "fax samples that do not fill the picture");
  }
  return 0;
}
