#pragma once
// Host names that the paper-text heuristics look for in front matter. Every
// rule that mentions "the DOI host" or "the journal host" reads them from here.

#include <string_view>

namespace utils::paper_extract::hosts {

// The public DOI resolver, as it appears in DOI links.
inline constexpr std::string_view DOI_HOST = "doi.org";
// The same in capitals, for tests on an ASCII upper-cased line.
inline constexpr std::string_view DOI_HOST_UPPER = "DOI.ORG";
// The first label of the DOI host (before its first dot), in capitals.
inline constexpr std::string_view DOI_HOST_FIRST_LABEL_UPPER = "DOI";
// The first three letters of the DOI host, in capitals.
inline constexpr std::string_view DOI_HOST_FIRST_THREE_UPPER = "DOI";

// The web host printed in the banner of the journal whose banner starts
// "ANGEWANDTE CHEMIE", in capitals.
inline constexpr std::string_view JOURNAL_HOST_UPPER = "WWW.ANGEWANDTE.ORG";

}  // namespace utils::paper_extract::hosts
