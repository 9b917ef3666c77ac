// ZIP archives written in memory and read back entry by entry, and archives
// whose headers lie or that the reader cannot open.

#include "platform/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace zip = platform::zip;

// A failed write is recorded but doesn't end the test. The caller then gets an empty string, which
// a reader opens as an archive without entries, so later checks on entries fail too.
std::string archive_of(const std::vector<zip::NewEntry>& entries) {
  auto bytes = zip::write_archive(entries);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : std::string();
}

// Throws where a test would use ASSERT: that macro returns without a value, so it can't stand in a
// function returning a Reader. GoogleTest reports the escaping exception as a failure of the
// running test.
zip::Reader reader_of(std::string bytes) {
  auto r = zip::Reader::open_bytes(std::move(bytes));
  if (!r) throw std::runtime_error("open: " + r.error());
  return std::move(r).value();
}

// Every place a header of `signature` starts.
std::vector<std::size_t> headers(const std::string& archive, std::uint32_t signature) {
  std::vector<std::size_t> at;
  char sig[4];
  // Copies the number in host byte order. On a little-endian host 0x04034b50 becomes the bytes 50
  // 4b 03 04, the order in which ZIP stores it.
  std::memcpy(sig, &signature, 4);
  // Searches the raw bytes without parsing, so a signature inside entry data would count as well.
  // Matches come in file order, which lets callers take index 1 as the second entry.
  for (std::size_t i = archive.find(std::string_view(sig, 4)); i != std::string::npos;
       i = archive.find(std::string_view(sig, 4), i + 1)) {
    at.push_back(i);
  }
  return at;
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;

// Overwrites bytes in place with no bounds check: `at + 2` must lie within the string. The length
// stays the same, so offsets collected earlier remain valid after a patch.
void put16(std::string& s, std::size_t at, std::uint16_t v) { std::memcpy(&s[at], &v, 2); }
void put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(&s[at], &v, 4); }
std::uint16_t get16(const std::string& s, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, &s[at], 2);
  return v;
}

TEST(Zip, EntriesComeBackInTheOrderGivenWithTheirSizes) {
  const std::string xml(5000, 'x');
  const std::string png = "\x89PNG\r\n\x1a\n not really";
  const std::string archive = archive_of({{"[Content_Types].xml", "<Types/>"},
                                          {"word/document.xml", xml},
                                          {"word/media/image1.png", png, zip::Compression::Store}});
  zip::Reader r = reader_of(archive);
  ASSERT_EQ(r.entries().size(), 3u);
  const char* names[] = {"[Content_Types].xml", "word/document.xml", "word/media/image1.png"};
  // The null marks an entry whose size and content go unchecked; its name, index and encryption
  // flag are still compared.
  const std::string* contents[] = {nullptr, &xml, &png};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(r.entries()[i].name, names[i]);
    EXPECT_EQ(r.find(names[i]), std::optional<std::size_t>(i));
    EXPECT_FALSE(r.entries()[i].encrypted);
    if (contents[i] == nullptr) continue;
    EXPECT_EQ(r.entries()[i].size, contents[i]->size());
    EXPECT_EQ(r.read(i, contents[i]->size()).value(), *contents[i]);
  }
  // Deflated text shrinks; a stored entry keeps its size.
  EXPECT_LT(r.entries()[1].compressed_size, 100u);
  // The PNG text is 8 signature bytes plus 11 more, so 19 in both sizes.
  EXPECT_EQ(r.entries()[2].compressed_size, png.size());
}

TEST(Zip, NamesAreFoundOnlyAsStored) {
  zip::Reader r = reader_of(archive_of({{"word/document.xml", "a"}, {"word/document.xml.rels", "b"}}));
  for (const char* name : {"Word/document.xml", "word/document", "/word/document.xml", "word/document.xml ", ""}) {
    EXPECT_FALSE(r.find(name).has_value()) << name;
  }
  EXPECT_EQ(r.find("word/document.xml.rels"), std::optional<std::size_t>(1));
}

TEST(Zip, ReadsStopAtTheLimit) {
  const std::string data(100000, 'q');
  zip::Reader r = reader_of(archive_of({{"big.txt", data}}));
  const struct {
    std::uint64_t limit;
    std::size_t got;
  } cases[] = {{0, 0}, {1, 1}, {99999, 99999}, {100000, 100000}, {100001, 100000}};
  for (const auto& c : cases) {
    // One reader serves the cases in turn, so a read has to start at the entry's beginning again:
    // after the 1-byte read, the next must still return 99,999 bytes.
    auto read = r.read(0, c.limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->size(), c.got) << c.limit;
  }
}

TEST(Zip, AReadStopsAtItsLimitWhenTheHeaderUnderstatesTheEntry) {
  const std::string data(200000, 'z');
  std::string archive = archive_of({{"bomb.xml", data}});
  // Declare 10 bytes where 200,000 inflate.
  for (std::size_t at : headers(archive, kLocalHeader)) put32(archive, at + 22, 10);
  // The central header holds one more 2-byte version field ahead of the sizes, so the uncompressed
  // size sits at 24 there and at 22 in the local header. Both copies are patched so that they
  // agree.
  for (std::size_t at : headers(archive, kCentralHeader)) put32(archive, at + 24, 10);
  zip::Reader r = reader_of(archive);
  EXPECT_EQ(r.entries()[0].size, 10u);
  auto read = r.read(0, 1000);
  // Whatever the reader makes of the lie, it never hands out more than asked.
  if (read.ok()) EXPECT_LE(read->size(), 1000u);
}

TEST(Zip, EntriesTheReaderCannotOpenAnswerLibzipsText) {
  const struct {
    const char* what;
    std::size_t local_at, central_at;  // offsets of the patched field
    std::uint16_t value;
    const char* error;
  } cases[] = {
      // The general-purpose flag's bit 0: encrypted.
      {"encrypted", 6, 8, 1, "No password provided"},
      {"unknown method", 8, 10, 99, "Compression method not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = archive_of({{"ok.txt", "fine"}, {"word/document.xml", "<w:document/>"}});
    const auto local = headers(archive, kLocalHeader);
    const auto central = headers(archive, kCentralHeader);
    ASSERT_EQ(local.size(), 2u);
    ASSERT_EQ(central.size(), 2u);
    // The value is OR-ed in, which keeps the other flag bits. For the method field it turns 0
    // (stored) into 99 and 8 (deflated) into 107; the test expects either to be refused.
    put16(archive, local[1] + c.local_at, c.value | get16(archive, local[1] + c.local_at));
    put16(archive, central[1] + c.central_at, c.value | get16(archive, central[1] + c.central_at));
    zip::Reader r = reader_of(archive);
    // Entry 0 was left unpatched and must still open: one bad entry spoils neither the archive nor
    // its neighbours.
    EXPECT_TRUE(r.open(0).ok());
    auto opened = r.open(1);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(r.read(1, 100).error(), c.error);
  }
}

TEST(Zip, WhatIsNoArchive) {
  auto text = zip::Reader::open_bytes("just some text, not an archive");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Not a zip archive");
  // Forty bytes cover the 30-byte local header and the 5-byte name, but the directory and the end
  // record that a reader looks for are cut off.
  auto cut = zip::Reader::open_bytes(archive_of({{"a.txt", "abc"}}).substr(0, 40));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "Not a zip archive");
  // No bytes at all read as an archive without entries.
  auto empty = zip::Reader::open_bytes("");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->entries().empty());
}

// The duplicate is refused while writing, so no archive comes back, and the error starts with the
// name concerned.
TEST(Zip, ANameGivenTwiceIsRefused) {
  auto bytes = zip::write_archive({{"a.xml", "1"}, {"a.xml", "2"}});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "a.xml: File already exists");
}

TEST(Zip, AnArchiveIsReadFromAnOpenFile) {
  testing_support::TempDir dir;
  const auto path = dir / "a.zip";
  testing_support::write_file(path, archive_of({{"x.txt", "hello"}}));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    // The inner block destroys the reader before the descriptor is tested. If the reader had
    // closed it, `lseek` would return -1 instead of 0.
    auto r = zip::Reader::open_fd(fd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->read(0, 100).value(), "hello");
  }
  // The caller's descriptor is still its own.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  ::close(fd);
}

}  // namespace
