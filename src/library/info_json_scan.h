#pragma once
// The quick pass over a summary file for the listings; not part of the
// interface (see info_json::ListingSummaries).

#include <string>
#include <string_view>
#include <unordered_map>

namespace library::info_json::scan {

// Checks the whole text as the listing's reading would and notes the JSON
// text of each summary by key (a later key replaces an earlier one). True
// only when the full reading is sure to accept the text; false when the text
// is bad or merely unusual (escaped keys, records written as arrays, very
// deep nesting, numbers at the edge of their range): then the full reading
// decides.
bool scan_listing_summaries(std::string_view text, std::unordered_map<std::string, std::string_view>& spans);

}  // namespace library::info_json::scan
