// Front-matter line classifiers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/hosts.h"

using namespace utils::paper_extract::heuristics;

namespace {

// The line is an owning string, so a row can hold the temporary that sized() returns as well as a
// plain literal.
struct Case {
  std::string line;
  bool expect;
};

// Runs one table against one classifier. The plain function pointer fits only functions of the
// exact form bool(std::string_view), so predicates with another signature need their own loop. The
// name serves the failure message alone.
void check(bool (*fn)(std::string_view), const char* name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT keeps going after a mismatch, so one run reports each wrong row of a table. The byte
    // count is printed because the bounds are mostly in bytes: a line with accents or ideographs
    // is longer than it looks.
    EXPECT_EQ(fn(c.line), c.expect) << name << "(\"" << c.line << "\") [" << c.line.size()
                                    << " bytes]";
  }
}

// `prefix` followed by `fill` repeated until the text is exactly `bytes` long.
std::string sized(std::string prefix, std::size_t bytes, char fill = 'x') {
  // resize() cuts as well as pads, so a prefix longer than the wanted size would silently lose its
  // end, and perhaps the keyword under test. The 45-byte "Article in press ... awaiting p" grows
  // by four fill bytes to reach 49. As the fill is a single char, it cannot be a multi-byte
  // character.
  prefix.resize(bytes, fill);
  return prefix;
}

}  // namespace

// A blank line counts as template text, also when its only characters are a tab and an ideographic
// space. A caller therefore cannot take a true answer as proof that the line holds any text.
TEST(TemplateOrHeader, WholeLinesPrefixesAndLengthBounds) {
  // The bounds are tested in pairs that differ by one byte: 49 passes and 50 fails for the press
  // notice, 79 passes and 80 fails for a line opening with a web address. The Chinese label must
  // be the whole line once outer blanks are trimmed; one more ideograph makes it ordinary text.
  check(looks_like_template_or_header, "template",
        {
            {"", true},
            {" \t\u3000", true},
            {"研究论文", true},
            {"  研究论文  ", true},
            {"研究论文集", false},
            {"Research Article", true},
            {"A R T I C L E I N F O", true},
            {"Article in Press", true},
            // 50 bytes or more: not by the prefix rule ...
            {sized("Article in press uncorrected proof awaiting p", 49, 'q'), true},
            {sized("Article in press uncorrected proof awaiting p", 50, 'q'), false},
            // ... unless the line also names the journal.
            {sized("Nature Communications article in press proof copy ", 60), true},
            {sized("https://example.org/", 79), true},
            {sized("https://example.org/", 80), false},
            {sized("arXiv:2101.00001 ", 79), true},
            {"DOI: 10.1000/182", true},
            {"doi: 10.1000/182", true},
            {"■ Introduction", true},
            {"Check for updates", true},
            {"Angewandte Chemie International Edition", true},
            {"Tutorial review of quantum optics", true},
            {"Deep learning for protein folding", false},
            {"Quantum dots for bright displays", false},
        });
}

// Each banner shape is paired with prose that opens with the same word, so loosening a rule shows
// up as a false positive on real body text.
TEST(TemplateOrHeader, PublicationBannersDatesAndEditors) {
  // Dates must fill the line: "March 2021" is one, while "May 2021 bring better models" goes on
  // and is refused. Letter case matters too: "Received 5 July 2019; ..." is a date line but
  // "received 5 doses ..." is not, so lines must not be lower-cased before this call.
  check(looks_like_template_or_header, "template",
        {
            {"DRAFT VERSION MARCH 3, 2022", true},
            {"Draft version March 3, 2022", true},
            {"Preprint typeset using LATEX style emulateapj v. 12/16/11", true},
            {"DRAFT \u2014 March 2022", true},
            {"Draft genome assembly of the wild tomato", false},
            {"Proceedings of the Workshop on Learning 4:1\u201312, 2019", true},
            {"Proceedings of Machine Learning Research vol 134:1\u201334, 2021", true},
            {"Workshop on Learning Theory", true},
            {"The 38th International Conference on Machine Learning", true},
            {"Journal of Applied Thermal Science", true},
            {"The Journal of Chemical Physics", true},
            {"JSC Journal of Statistical Computing", true},
            {"Journal of Machine Learning Research 22 (2021) 1-48", true},
            {"Journal of a plague year retold with agent models", false},  // a sentence, not a name
            {"Annals of Applied Probability", true},
            {"Advance Access Publication Date: 2 May 2021", true},
            {"Published online: 12 March 2020", true},
            {"Available online 3 May 2021", true},
            {"Received 5 July 2019; accepted 3 May 2020", true},
            {"received 5 doses of the vaccine in two weeks", false},  // prose in lower case
            {"February 18, 2021", true},
            {"18 February 2021", true},
            {"March 2021", true},
            {"Feb. 3rd, 2021", true},
            {"March of the penguins", false},
            {"May 2021 bring better models", false},
            {"Editors: Gus Hay and Eva Fox", true},
            {"Communicated by Ann Bee", true},
        });
}

// Three host rules with different reach meet here, so a change to one bound should leave the rows
// of the other two as they are.
TEST(TemplateOrHeader, HostsFragmentsAndCompanyLines) {
  check(looks_like_template_or_header, "template",
        {
            {"https://doi.org/10.1038/s41586-020-2649-2", true},
            // The DOI host counts only below 120 bytes.
            {sized("see doi.org for the record of this paper ", 119, 'y'), true},
            {sized("see doi.org for the record of this paper ", 120, 'y'), false},
            // "https://doi" even without the rest of the host.
            {"Read at https://doi", true},
            // The journal host counts at any length.
            {sized("Visit www.angewandte.org for the latest issue ", 150, 'z'), true},
            {"More at www.example.org", true},
            {sized("More at www.example.org ", 80, 'z'), false},
            {"This journal is © The Royal Society of Chemistry 2020", true},
            {"First Solar Inc", true},
            {"Made by Acme Ltd in town", true},
            {"Advanced Materials Corp", true},
        });
}

// Here one clue is often not enough, and the false rows show which second clue is missing.
TEST(TemplateOrHeader, CombinedAndShapeRules) {
  // "Smith & Jones" alone is refused, but a year or a comma after it turns it into a citation.
  // Likewise "Science" needs four digits beside it. Word count limits the archive rule: the
  // three-word line is taken, the eight-word one is body text.
  check(looks_like_template_or_header, "template",
        {
            {"Published as a conference paper at ICLR 2021", true},
            {"Science Advances 2020 volume six", true},  // "SCIENCE " and 4 digits
            {"Science of the small", false},
            {"Nature | Vol 586 | 2020", true},
            {"Smith et al. Nat Commun 12, 345 (2021)", true},
            {"Smith, Jones et al. A new result", true},  // ',' in the first 25 characters
            {"See the paper by Jones et al", true},
            {"The Zenodo archive", true},
            {"One two three four five six seven archive", false},  // 7 words
            {"1Department of Chemistry, MIT, Cambridge", true},    // numbered affiliation
            {"A. Smith* and B. Jones", true},                       // starred author list
            {"a, b, c, d, e", true},                                // four commas
            {"Smith, J., Doe, A. Nature 2020.", true},              // short citation
            {"Smith & Jones 2019", true},
            {"Smith & Jones, Oxford", true},
            {"Smith & Jones", false},
        });
}

// This classifier accepts several unrelated patterns, and one match is enough; the false rows sit
// just outside a pattern.
TEST(AuthorNamesOnly, PatternsAndVetoes) {
  check(looks_like_author_names_only, "authors",
        {
            {"John Smith and Jane Doe.", true},
            {"John Smith and Jane Doe", false},
            {"John Smith \u2217and Jane Doe.", true},  // the asterisk operator separates
            {"张三，李四，王五", true},
            {"张三, 李 四", true},  // white space inside a name is ignored
            {"张三，Li Si", false},
            {"张三，李四五六七八", false},  // a five-ideograph name
            {"contact: someone@example.org", true},
            {"A. Smith*, B. Jones\u2020", true},
            {"A. Smith\u2020 B. Jones\u2021", true},  // two markers, no comma
            {"Results*", false},                      // one marker, nothing else
            {"A. Smith +, B. Jones", true},
            {"Alice Smith1, Bob Jones2,", true},      // ends with ','
            {"Alice Smith, Bob Jones", true},
            {"A. B. Smith, C.-D. O'Neil", true},
            {"Alice Smith, Bob Jones, and Carol White", true},  // comma list with "and"
            {"Deep learning, protein folding", false},
            {"Quantum dots for bright displays", false},
            {"", false},
        });
}

TEST(AffiliationLine, RulesAndTheTwoHundredByteBound) {
  // The base already has two commas and two institution words, and the padding adds neither. The
  // 200-byte and 201-byte rows therefore differ in length alone, and the bound of 200 is
  // inclusive.
  const std::string base = "University of Oxford, Department of Physics, ";
  // The closing country must be a known one and must end in a full stop: "Oxford, UK." passes,
  // "Oxford, Narnia." and "Oxford, UK" do not. The stop also rescues the bare "Institute of
  // Physics.", whereas "Chinese Academy of Sciences" passes without one.
  check(looks_like_affiliation_line, "affiliation",
        {
            {"Department of Physics, University of Oxford, Oxford, UK.", true},
            {"Department of Physics, Oxford, UK.", true},
            {"Faculty of Science, Prague, Czech Republic.", true},
            {"Department of Physics, Oxford, Narnia.", false},
            {"Department of Physics, Oxford, UK", false},  // no final '.'
            {"Chinese Academy of Sciences", true},
            {"Center for Quantum Matter, Institute of Physics", true},
            {"Institute of Physics.", true},
            {"Institute of Physics", false},
            {"Academy of Sciences: annual report", false},
            {"Quantum dots for bright displays", false},
            {"Computer Science Division University of California Berkeley, CA 94720", true},
            {"Department of Mathematics University of the \u00c6gean GR-832 00 Karlovassi", true},
            {"Institut f\u00fcr Physik, Universit\u00e4t Wien", false},  // one comma, no unit word
            // Prose that names university departments stays prose.
            {"We surveyed the department heads of 120 universities in 2019", false},
            {"University Department Heads and Their Budgets", true},  // heading case: taken for one
            {"", false},
            {sized(base, 200), true},
            {sized(base, 201), false},
        });
}

// Accepted lengths run from 12 to 400 bytes, both ends included, and the digit must touch the word
// that follows it.
TEST(NumberedAffiliationLine, ShapeAndBounds) {
  check(looks_like_numbered_affiliation_line, "numbered",
        {
            {"1Department of Chemistry, MIT", true},
            {"2Key Laboratory of Optics", true},
            {"1 Department of Chemistry", false},  // second character is a blank
            {"1Center abc", false},                // 11 bytes
            {"1Center abcd", true},                // 12 bytes
            {"2Smith lab notes", false},           // no institution word
            {"\u00B9Department of Chemistry", false},  // superscript one is not 0-9
            {sized("3School of ", 400), true},
            {sized("3School of ", 401), false},
        });
}

// Digits are what counts here. A line marked only with daggers is refused, though the byline
// classifier takes such a line when it joins two names.
TEST(AuthorLineWithSuperscripts, MarkedWordsAndBareNumbers) {
  // Two rows straddle the lower bound: "A Smith1 B Jones2 C" is 19 bytes, and one more letter
  // makes it 20. A number standing apart from its name still counts, as in "Alice Smith 1 and
  // Bob".
  check(looks_like_author_line_with_superscripts, "superscripts",
        {
            {"Alice Smith1, Bob Jones2, Carol White3", true},
            {"Alice Smith 1 and Bob", true},       // a bare number, 5 words
            {"A Smith1 B Jones2 C", false},        // 19 bytes
            {"A Smith1 B Jones2 Cd", true},        // 20 bytes
            {"Alice Smith\u2020, Bob Jones\u2021", false},  // marks but no digits
            {"Deep learning for protein folding", false},
            {"Smith1 Jones", false},  // fewer than 4 words
        });
}

// This is the strict byline test, which prefers to miss a byline than to swallow a title. Names
// without marks need stronger evidence than names with them.
TEST(AuthorByline, MarkedNamesNameListsAndSideBySideNames) {
  // Without marks, three whole names pass but two joined by "and" do not. With marks, one whole
  // name is enough if a digit is present ("Priya Raman1*"), while a symbol alone needs a second
  // name. A mark on a single-word item such as "Processing1" proves nothing. The side-by-side row
  // depends on its wide gap, which collapsing white space beforehand would erase.
  check(looks_like_author_byline, "byline",
        {
            {"Priya Raman1*", true},
            {"Mateo Fernández1\u2217 Daniel Okafor2", true},
            {"Mehmet Yılmaz1, François Dubois1, and Aisha Bello1", true},
            {"Anna Schäfer1, \u2217 and Mateo Fernández1", true},  // a mark set apart
            {"J. Peña\u2020 and W. Chen", true},
            {"Rahul Mehta, Sofia Petrova and Daniel Kim", true},    // three whole names
            {"Wei Zhang                     Ana López", true},       // side by side
            {"Claire Dubois1 \u00b7 Marco Rossi2 \u00b7 Jens Olsen1", true},  // middle dots
            {"Claire Dubois \u00b7 Marco Rossi \u00b7 Jens Olsen", true},
            {"Karin Holm and Samuel Adeyemi", false},  // reads as well as a title line
            {"Neural Networks and Deep Learning", false},
            {"Theory, Experiments and Applications", false},  // one-word items
            {"COVID19 IN EUROPE AND ASIA", false},            // all capitals
            {"AISHA BELLO1 AND WEI CHEN2", false},
            {"with Quantized Feature Pyramids", false},
            {"Part 2", false},  // one name word
            // A title with its footnote mark: the marked word is no whole name.
            {"Index Preparation and Processing\u2217", false},
            {"Index Preparation and Processing1", false},
            {"Quantum Chromodynamics*", false},  // one name, a symbol alone
            {"Priya Raman\u2020 and Wei Chen", true},
            {"Smith1", false},
            {"1Department of Physics, University of Oslo", false},
            {"", false},
        });
}

// The names must come first, so an institution alone is no byline. The English word "University"
// is ambiguous inside a title and counts only when "of" follows.
TEST(AuthorByline, NamesRunOnIntoTheirInstitutions) {
  // Author rows read across: names, then an institution's name.
  check(looks_like_author_byline, "byline",
        {
            {"Ann Bee Universit\u00e9 de Nantes Carl Dee Universit\u00e9 de Lille", true},
            {"Carl Dee Ann Bee Universit\u00e9 de Nantes", true},
            {"Ann Bee, Carl Dee and Eva Fox Universit\u00e4t Wien", true},
            {"Jane Doe University of Leeds", true},
            {"Open Access University Presses in Europe", false},  // no "of" after the English word
            {"Learned Index Structures for Spatial Data", false},
            {"University of Leeds", false},  // an institution without names
        });
}

// No row has more than one true column: the three predicates split unmarked names into separate
// shapes. They are looser than looks_like_author_byline, which refuses a line of two names joined
// by "and".
TEST(UnmarkedNames, ListsSideBySideNamesAndOnePerson) {
  // This local type hides the file-level Case, because each line needs three answers and so cannot
  // go through check().
  struct Case {
    std::string line;
    bool list, side_by_side, person;
  } cases[] = {
      {"Ann Bee and Carl Dee", true, false, false},
      {"Ann Bee, Carl Dee, and Eva Fox", true, false, false},
      {"Anna van der Berg & J. R. Smith", true, false, false},
      {"Random Forests and Gradient Boosting", true, false, false},  // a title can read so too
      {"Ann Bee Carl Dee Eva Fox Gus Hay", false, true, false},
      {"Ann Bee Carl Dee", false, true, false},
      {"Jane Doe", false, false, true},
      {"J. R. Smith", false, false, true},
      {"Anna van der Berg", false, false, true},
      {"Quantum Dots And Their Many Applications", false, false, false},  // capitalised small words
      {"Neural networks for crops", false, false, false},
      {"Ann Bee Carl", false, false, true},
      {"Ann and", false, false, false},
      {"", false, false, false},
  };
  // Word count separates the last two columns: "Ann Bee Carl" is one person with three words, "Ann
  // Bee Carl Dee" is two names of two words. Lower-case particles such as "van der" do not break a
  // name, but capitalised small words do.
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_unmarked_names(c.line), c.list) << c.line;
    EXPECT_EQ(looks_like_names_side_by_side(c.line), c.side_by_side) << c.line;
    EXPECT_EQ(looks_like_personal_name(c.line), c.person) << c.line;
  }
}

// Unlike the whole-line tests, this one needs a byline only at the start; affiliations may run on
// behind it.
TEST(AuthorByline, OpensTheLineBeforeItsAffiliations) {
  // The affiliation begins where a digit touches a capital, as in "1School". "Towards 3D printing"
  // has the same digit and capital but no names before them, so it is refused. So is prose whose
  // marked words are single surnames.
  check(opens_with_author_byline, "opens",
        {
            {"Ingrid H\u00e5kansson,1, \u2217 Aisha Bello,2 and Tom\u00e1s Ortega3 1School of Engineering", true},
            {"Anna Sch\u00e4fer1, \u2217 and Mateo Fern\u00e1ndez1 1D\u00e9partement d'informatique", true},
            {"Priya Raman1*", true},  // a byline alone
            {"Smith1 and Jones2 showed that the method converges", false},
            {"1School of Engineering Sciences, KTH", false},
            {"Towards 3D printing of scaffolds", false},
        });
}

TEST(MainSectionHeading, NumberingIsSkippedNothingElse) {
  // 1 digit, 51 blanks and 12 letters make 64 bytes, the longest line accepted. Putting another
  // "1" in front gives 65 bytes and still reads as numbering, so only the length can turn the
  // answer to false.
  std::string padded = "1" + std::string(51, ' ') + "INTRODUCTION";  // 64 bytes
  // After the numbering the rest must equal a known heading, in either case. A trailing full stop
  // or colon, or further words, make it fail, and Roman numerals are not skipped as numbering.
  check(looks_like_main_section_heading, "heading",
        {
            {"1 Introduction", true},
            {"2. Results and Discussion", true},
            {"3) Methods", true},
            {"4.2 - Conclusions", true},
            {"Acknowledgements", true},
            {"参考文献", true},
            {"2 结果与讨论", true},
            {"III-CONCLUSIONS", false},
            {"Introduction.", false},
            {"Introduction:", false},
            {"Introduction to physics", false},
            {padded, true},
            {"1" + padded, false},
            {"", false},
        });
}

// An opening word is needed at the very start, followed by a few more words: "Results" alone is
// too little, and eleven words are too many.
TEST(ShortSectionHeading, OpenersWordsAndBounds) {
  check(looks_like_short_section_heading, "short heading",
        {
            {"Results of the survey", true},
            {"Based on prior work", true},
            {"Results", false},
            {"Results of a long survey that has far too many words", false},
            {"Our results on the survey", false},
        });
}

// The lower-case row stands for a piece of a wrapped notice, which has to be recognised without
// its opening words.
TEST(PublisherDisclaimer, KeywordsAnywhere) {
  check(looks_like_publisher_disclaimer, "disclaimer",
        {
            {"Licensed under a Creative Commons Attribution 4.0 licence", true},
            {"the article before final publication", true},
            {"Deep learning for protein folding", false},
        });
}

// An empty line is a crumb, as it is a template line, while the author, affiliation and heading
// tests answer false for it.
TEST(FormulaOrPageCrumb, DigitsOperatorsAndLimits) {
  // Letters are limited to six: "Page 3 of 10" has exactly six and passes, "Pages 3 of 10" has
  // seven and fails. Digits or an operator must be present otherwise, except for very short text
  // in parentheses. The bold x lies above U+FFFF and so needs the eight-digit \U escape.
  check(looks_like_formula_or_page_crumb, "crumb",
        {
            {"", true},
            {"E = mc2", true},
            {"Page 3 of 10", true},
            {"Table of contents", false},
            {"a + b", true},
            {"x \u00D7 y", true},
            {"\U0001D431 \u2208 S", true},  // mathematical bold x
            {"(a)", true},
            {"(seen)", false},              // 4 ASCII letters in parentheses
            {"Pages 3 of 10", false},       // 7 ASCII letters
            {"1 2 3 4 5 6 7 8 9", false},   // 9 words
            {sized("1", 47, '.'), true},
            {sized("1", 48, '.'), false},   // 48 characters
        });
}

// A single mark anywhere is enough here, so a true answer is only a hint; commas and digits are
// not marks.
TEST(AffiliationMarkers, AnyMarkerCharacter) {
  check(has_author_affiliation_markers, "markers",
        {
            {"Smith#", true},
            {"Smith\u00A7", true},
            {"Smith\u2021", true},
            {"Smith 1,2", false},
            {"", false},
        });
}

// Every rule that looks for the DOI resolver reads one host; the forms the
// rules use (capitals, first label, first three letters) must stay that host.
TEST(HostConstants, DerivedFormsFollowTheDoiHost) {
  namespace hosts = utils::paper_extract::hosts;
  std::string upper(hosts::DOI_HOST);
  // Plain ASCII arithmetic, independent of the locale: 'd' (100) becomes 100 - 97 + 65 = 68, 'D'.
  // Dots and digits pass unchanged, and the cast is there because the sum is an int.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  EXPECT_EQ(hosts::DOI_HOST_UPPER, upper);
  // For a host like "doi.org" this gives "DOI". If the host had no dot, find() would return npos
  // and the whole name would be compared.
  EXPECT_EQ(hosts::DOI_HOST_FIRST_LABEL_UPPER, upper.substr(0, upper.find('.')));
  // This equals the first label only when that label has three letters. A host opening with
  // "link." would give "LINK" above but "LIN" here, so the two constants must be updated
  // separately.
  EXPECT_EQ(hosts::DOI_HOST_FIRST_THREE_UPPER, upper.substr(0, 3));
  EXPECT_TRUE(hosts::JOURNAL_HOST_UPPER.substr(0, 4) == "WWW.");
  // A banner line of the journal is a template line at any length.
  const std::string banner = "Visit " + std::string(hosts::JOURNAL_HOST_UPPER) + " " +
                             std::string(200, 'z');
  // With 200 fill bytes the banner is beyond the 80-byte and 120-byte limits of the other host
  // rules, so only the unbounded journal rule can accept it.
  EXPECT_TRUE(looks_like_template_or_header(banner));
}
