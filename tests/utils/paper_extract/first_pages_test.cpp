// The title and abstract rules on the first pages of varied invented papers
// (tests/utils/fixtures/first_pages). Each file records the true title and
// abstract and whether the rules find them today; the test holds the rules to
// that record, so a change that gains or loses a paper shows up here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/metadata.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

namespace fs = std::filesystem;
namespace pe = utils::paper_extract;

namespace {

fs::path fixture_dir() { return fs::path(VORELLE_TEST_FIXTURES_DIR) / "utils" / "fixtures" / "first_pages"; }

struct Page {
  std::string file;
  std::map<std::string, std::string> header;
  std::string text;
};

std::optional<Page> load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  const std::string sep = "#!---\n";
  const std::size_t at = all.find(sep);
  if (at == std::string::npos) return std::nullopt;
  Page page;
  page.file = p.filename().string();
  page.text = all.substr(at + sep.size());
  std::istringstream head(all.substr(0, at));
  std::string line;
  while (std::getline(head, line)) {
    if (line.rfind("#!", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    page.header[line.substr(2, colon - 2)] =
        std::string(pe::text_kit::trim(std::string_view(line).substr(colon + 1)));
  }
  return page;
}

// The true abstract: as written in the header, or the page text from its
// first words through its last (words joined by single blanks), where no
// other column's lines stand between them.
std::optional<std::string> true_abstract(const Page& page) {
  if (const auto exact = page.header.find("abstract"); exact != page.header.end()) return exact->second;
  const auto from = page.header.find("abstract-from");
  const auto to = page.header.find("abstract-to");
  if (from == page.header.end() || to == page.header.end()) return std::nullopt;
  const std::size_t a = page.text.find(from->second);
  const std::size_t b = page.text.find(to->second, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return std::string("<markers not found>");
  return pe::text_kit::joined_words(page.text.substr(a, b + to->second.size() - a));
}

std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "(none)"; }

}  // namespace

TEST(FirstPages, TitlesAndAbstractsMatchTheRecord) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fixture_dir()))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u) << "fixture folder: " << fixture_dir();

  int titles_right = 0, abstracts_right = 0, import_titles_right = 0, import_abstracts_right = 0;
  std::ostringstream report;
  for (const fs::path& p : files) {
    const auto page = load(p);
    ASSERT_TRUE(page.has_value()) << p;
    const std::string want_title = page->header.at("title");
    const std::optional<std::string> want_abstract = true_abstract(*page);

    const auto title = pe::title::extract_title(page->text);
    const auto abstract = pe::abstract_extract::extract_abstract(page->text);
    const bool title_ok = title == want_title;
    const bool abstract_ok = abstract == want_abstract;
    titles_right += title_ok;
    abstracts_right += abstract_ok;

    // What the import keeps: the chosen title (no embedded or second title
    // here) and the abstract only when it is plausible.
    const std::string chosen =
        pe::metadata::choose_import_title(title, std::nullopt, std::nullopt, page->text, page->file);
    const std::optional<std::string> kept =
        abstract && pe::metadata::plausible_paper_abstract(*abstract) ? abstract : std::nullopt;
    import_titles_right += chosen == want_title;
    import_abstracts_right += kept == want_abstract;

    report << page->file << "\n  title " << (title_ok ? "right" : "MISS") << ": " << show(title)
           << "\n  abstract " << (abstract_ok ? "right" : "MISS") << ": " << show(abstract) << "\n";

    EXPECT_EQ(title_ok, page->header.at("title-ok") == "yes")
        << page->file << ": title " << show(title) << ", true title " << show(want_title);
    EXPECT_EQ(abstract_ok, page->header.at("abstract-ok") == "yes")
        << page->file << ": abstract " << show(abstract) << "\n  true abstract " << show(want_abstract);
  }
  std::cout << report.str() << "titles right: " << titles_right << " of " << files.size()
            << "; abstracts right: " << abstracts_right << " of " << files.size()
            << "\nafter the import checks: titles " << import_titles_right << ", abstracts "
            << import_abstracts_right << "\n";
}
