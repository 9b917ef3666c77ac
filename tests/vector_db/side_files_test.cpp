// The journal beside a side file: how its members are read with the file,
// what a crash in the middle of an append leaves, and folding it in.

#include <gtest/gtest.h>

#include "platform/json.h"
#include "test_support.h"
#include "vector_db/side_files.h"

namespace {

namespace fs = std::filesystem;
namespace sf = vector_db::side_files;
using testing_support::read_file;
using testing_support::write_file;

TEST(SideFileJournal, MembersAreReadAfterTheFilesOwn) {
  struct Case {
    const char* what;
    std::string object, journal, spliced;
  } cases[] = {
      {"no journal", "{\n  \"a\": 1\n}", "", "{\n  \"a\": 1\n}"},
      {"into a file with members", "{\n  \"a\": 1\n}", "\"b\":2\n\"a\":3\n", "{\n  \"a\": 1,\n\"b\":2,\n\"a\":3\n}"},
      {"into an empty object", "{}", "\"b\":2\n", "{\n\"b\":2\n}"},
      {"into an empty object with blanks", "{ \n}\n", "\"b\":2\n", "{\n\"b\":2\n}\n"},
      {"a last line cut short is not read", "{\"a\":1}", "\"b\":2\n\"c\":{\"ti", "{\"a\":1,\n\"b\":2\n}"},
      {"a file that is not an object is left to its readers", "[1]", "\"b\":2\n", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sf::splice_journal(c.object, c.journal), c.spliced);
  }
  // Later members replace earlier ones of the same key.
  auto v = platform::json::parse(sf::splice_journal("{\"a\":1}", "\"a\":3\n"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("a")->as_uint(), 3u);
}

TEST(SideFileJournal, AnAppendFirstCutsOffALineACrashLeftUnfinished) {
  testing_support::TempDir dir;
  const fs::path file = dir / "info.json";
  write_file(file, "{\"a\":1}");
  ASSERT_TRUE(sf::append_journal(file, {"\"b\":2"}).ok());
  // A crash in the middle of the next append.
  write_file(sf::journal_path(file), read_file(sf::journal_path(file)) + "\"c\":{\"tit");
  ASSERT_TRUE(sf::append_journal(file, {"\"d\":4", "\"e\":5"}).ok());
  EXPECT_EQ(read_file(sf::journal_path(file)), "\"b\":2\n\"d\":4\n\"e\":5\n");
  EXPECT_EQ(sf::journal_bytes(file), 18u);
  EXPECT_EQ(sf::read_with_journal(file).value(), "{\"a\":1,\n\"b\":2,\n\"d\":4,\n\"e\":5\n}");

  ASSERT_TRUE(sf::fold_journal(file).ok());
  EXPECT_EQ(read_file(file), "{\"a\":1,\n\"b\":2,\n\"d\":4,\n\"e\":5\n}");
  EXPECT_FALSE(fs::exists(sf::journal_path(file)));
  EXPECT_TRUE(sf::fold_journal(file).ok()) << "nothing to fold";
}

}  // namespace
