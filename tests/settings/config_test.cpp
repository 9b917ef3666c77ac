/*
 * Checks how the configuration is loaded, merged, written and decoded, comparing file bytes and
 * error texts exactly. The file tests build a DataDir, which points the process-wide data
 * directory at a temporary folder, then call load and save functions that take no path and find
 * config.json through that shared setting. Saving loads first and lays the given members over the
 * result, so what a load returns also shapes what a save writes. The setting outlives the DataDir,
 * so the test for an unset directory works only before a DataDir has been built.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>

#include "platform/fs.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using settings::AppConfig;
using settings::kDefaultFeedbackApiUrl;
using settings::load_app_config_merged;
using settings::normalize_optional_string;
using settings::set_app_config;
using settings::write_app_config_file;
using types::PdfFigureExtractionMode;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Held as a std::string so that the expected file and log texts can be put together with +.
const std::string kDefault(kDefaultFeedbackApiUrl);

// A fresh application data directory for one test.
struct DataDir {
  // Must stay ahead of dir: members are initialised in declaration order, and dir is derived from
  // tmp.
  TempDir tmp;
  fs::path dir = tmp / "Vorelle";
  // Nothing restores the earlier directory on destruction; the next DataDir simply replaces it.
  // Two alive at once would both work on the later one's folder, so the table tests build theirs
  // inside the loop.
  DataDir() { app::set_app_data_dir(dir); }
  fs::path config() const { return dir / "config.json"; }
};

// A nullopt argument yields a record that lacks the member, which is not the same as one holding
// an empty string: a save keeps the stored value for the first and overwrites it for the second.
AppConfig make(std::optional<std::string> url, std::optional<PdfFigureExtractionMode> mode) {
  AppConfig c;
  c.feedback_api_url = std::move(url);
  c.pdf_figure_extraction_mode = mode;
  return c;
}

// Builds a record the way a caller's JSON argument becomes one, so that null, absent and unknown
// members reach set_app_config as decoding leaves them. The checks are EXPECT because gtest's
// ASSERT macros return without a value and cannot be used in a function that returns one.
AppConfig decode_arg(const std::string& json_text) {
  auto v = platform::json::parse(json_text);
  EXPECT_TRUE(v.ok()) << json_text;
  auto c = platform::json::decode<AppConfig>(*v);
  EXPECT_TRUE(c.ok()) << json_text << ": " << c.error();
  return c.ok() ? *c : AppConfig{};
}

TEST(AppConfig, NoDataDirectory) {
  if (app::get_app_data_dir()) {
    GTEST_SKIP() << "the application data directory was set by an earlier test of this process; "
                    "ctest runs this test in a process of its own";
  }
  auto loaded = load_app_config_merged();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "App data directory not set");
  // Saving needs the directory as well, so it fails with the same text, with no "Write config: "
  // in front.
  auto set = set_app_config(make(std::nullopt, PdfFigureExtractionMode::Auto));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "App data directory not set");
  auto path = settings::config_path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "App data directory not set");
}

TEST(AppConfig, MissingFileGivesDefaultsLogsAndCreatesNothing) {
  DataDir d;
  auto loaded = load_app_config_merged();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Only the address has a built-in value that loading fills in. The mode stays absent, and the
  // JSON on the next line leaves it out rather than writing null.
  EXPECT_EQ(*loaded, make(kDefault, std::nullopt));
  EXPECT_EQ(platform::json::to_json(*loaded), "{\"feedback_api_url\":\"" + kDefault + "\"}");
  EXPECT_FALSE(fs::exists(d.config()));
  std::string log = read_file(d.dir / "logs/app.log");
  // The search starts at the closing bracket of whatever prefix the logger writes, so the prefix
  // may vary, and ends with the line feed, so extra text after the address would fail.
  EXPECT_NE(log.find("] [config] resolve_feedback_api_url result: " + kDefault + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] [config] get_app_config loaded final: feedback_api_url=\"" + kDefault + "\"\n"),
            std::string::npos)
      << log;
}

// The cases fix the rules of a successful load: a blank or null address gives the built-in one,
// surrounding white space is trimmed, including U+00A0 and U+3000, undeclared keys are ignored,
// and white space after the closing brace is allowed.
TEST(AppConfig, LoadsFileContents) {
  struct Case {
    std::string file;
    AppConfig want;
  } cases[] = {
      {"{}", make(kDefault, std::nullopt)},
      {"{\"feedback_api_url\":\"   \"}", make(kDefault, std::nullopt)},
      {"{\"feedback_api_url\":\" \\t https://fb.example/api/feedback\\n \"}",
       make("https://fb.example/api/feedback", std::nullopt)},
      {"{\"feedback_api_url\":\"\\u00a0x\\u3000\"}", make("x", std::nullopt)},
      {"{\"feedback_api_url\":null,\"pdf_figure_extraction_mode\":null}", make(kDefault, std::nullopt)},
      {"{\"pdf_figure_extraction_mode\":\"renderFullPage\"}",
       make(kDefault, PdfFigureExtractionMode::RenderFullPage)},
      {"{\"pdf_figure_extraction_mode\":\"renderLayoutFigures\",\"feedback_api_url\":\"u\"}",
       make("u", PdfFigureExtractionMode::RenderLayoutFigures)},
      {"{\"other\":[1,{\"x\":2}],\"pdf_figure_extraction_mode\":\"auto\"}",
       make(kDefault, PdfFigureExtractionMode::Auto)},
      {"\n{\n  \"feedback_api_url\": \"u\"\n}\n\t \r\n", make("u", std::nullopt)},
  };
  for (const auto& c : cases) {
    DataDir d;
    write_file(d.config(), c.file);
    auto loaded = load_app_config_merged();
    ASSERT_TRUE(loaded.ok()) << c.file << ": " << loaded.error();
    EXPECT_EQ(*loaded, c.want) << c.file;
    // Loading never rewrites the file.
    EXPECT_EQ(read_file(d.config()), c.file);
  }
}

// Positions count from one and name the last character read. In {"feedback_api_url":1} the brace
// is column 1, the quoted key fills 2 to 19, the colon is 20 and the faulty value is 21. With the
// key repeated after "a", the second key ends at column 42, and the fault is raised there, before
// its value is read. The invalid UTF-8 case fails as a read error without a position, because the
// bytes are checked before parsing.
TEST(AppConfig, RefusesBrokenFiles) {
  const std::string variants = "expected one of `renderFullPage`, `renderLayoutFigures`, `auto`";
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"{} x",
       "Invalid config JSON: syntax error while parsing value - invalid literal; last read: '{} x'; "
       "expected end of input at line 1 column 4"},
      {"", "Invalid config JSON: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal at line 1 column 1"},
      // Faults of the record end with where the reader stood: just past
      // the faulty value, or past the repeated key.
      {"{\"feedback_api_url\":1}",
       "Invalid config JSON: invalid type: integer `1`, expected a string at line 1 column 21"},
      {"{\"pdf_figure_extraction_mode\":\"Auto\"}",
       "Invalid config JSON: unknown variant `Auto`, " + variants + " at line 1 column 36"},
      {"{\"pdf_figure_extraction_mode\":2}",
       "Invalid config JSON: invalid type: integer `2`, expected enum PdfFigureExtractionMode at line 1 column 31"},
      {"{\"feedback_api_url\":\"a\",\"feedback_api_url\":\"b\"}",
       "Invalid config JSON: duplicate field `feedback_api_url` at line 1 column 42"},
      {"\"x\"", "Invalid config JSON: invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {" null ", "Invalid config JSON: invalid type: null, expected struct AppConfig at line 1 column 5"},
      {"[\"u\"]",
       "Invalid config JSON: invalid length 1, expected struct AppConfig with 2 elements at line 1 column 5"},
      // The first fault in file order is the one reported.
      {"{\"pdf_figure_extraction_mode\":\"x\",\"feedback_api_url\":1}",
       "Invalid config JSON: unknown variant `x`, " + variants + " at line 1 column 33"},
      {"{\"feedback_api_url\":\"a\",\"pdf_figure_extraction_mode\":{\"k\":\"}\"},\"feedback_api_url\":null}",
       "Invalid config JSON: invalid type: a map, expected enum PdfFigureExtractionMode at line 1 column 62"},
      {"{\n  \"other\": [\"\\\"]\", {\"feedback_api_url\": 1}],\n  \"feedback_api_url\": 5\n}",
       "Invalid config JSON: invalid type: integer `5`, expected a string at line 3 column 23"},
      {"{\"feedback_api_url\":\"caf\xe9\"}", "Failed to read config: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    DataDir d;
    write_file(d.config(), c.file);
    auto loaded = load_app_config_merged();
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_EQ(loaded.error(), c.error) << c.file;
  }
}

TEST(AppConfig, FolderInPlaceOfTheFile) {
  DataDir d;
  // Creates config.json itself as a folder, so the path exists but cannot be read as a file.
  fs::create_directories(d.config());
  auto loaded = load_app_config_merged();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Failed to read config: Is a directory (os error 21)");
  // The write cannot rename a file over a folder either.
  auto set = set_app_config(make("u", std::nullopt));
  ASSERT_FALSE(set.ok());
  // Only the start is compared, as the rest of the message depends on the temporary folder's path.
  EXPECT_EQ(set.error().rfind("Write config: ", 0), 0u) << set.error();
  EXPECT_TRUE(fs::is_directory(d.config()));
}

// A FIFO or a device in the file's place is refused at once (not waited on,
// not read without end), and the next save replaces it with a real file.
TEST(AppConfig, SpecialFileInPlaceOfTheFile) {
  for (const auto& c : testing_support::kSpecialFiles) {
    DataDir d;
    c.make(d.config());
    // Opening a FIFO for reading normally blocks until a writer appears, and a device such as
    // /dev/zero never ends, so the call runs under a time limit instead of being able to stall the
    // whole test run.
    auto loaded = testing_support::within(std::chrono::seconds(60), [] { return load_app_config_merged(); });
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error(), "Failed to read config: not a regular file") << c.name;
    auto set = testing_support::within(std::chrono::seconds(60),
                                       [] { return set_app_config(make("u", std::nullopt)); });
    ASSERT_TRUE(set.ok()) << c.name << ": " << set.error();
    // The load inside the save failed, so the merge began with an empty record and the file holds
    // just the address that was passed, with no mode.
    EXPECT_EQ(read_file(d.config()), "{\n  \"feedback_api_url\": \"u\"\n}") << c.name;
  }
}

TEST(AppConfig, OversizedFileIsRefused) {
  DataDir d;
  // The record alone is valid and trailing spaces are allowed, so size is the one reason left to
  // refuse it: 24 bytes of JSON plus 4194304 spaces is 24 over the limit.
  write_file(d.config(), "{\"feedback_api_url\":\"u\"}" + std::string(4 * 1024 * 1024, ' '));
  auto loaded = load_app_config_merged();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Failed to read config: file is larger than 4194304 bytes");
}

// Writes records directly, without the merge, to fix the format: two-space indentation, address
// before mode, absent members left out and no final line feed. The address is escaped but not
// trimmed, so its outer space and line feed survive.
TEST(AppConfig, FileBytes) {
  struct Case {
    AppConfig config;
    std::string bytes;
  } cases[] = {
      {make(std::nullopt, std::nullopt), "{}"},
      {make("u", std::nullopt), "{\n  \"feedback_api_url\": \"u\"\n}"},
      {make(std::nullopt, PdfFigureExtractionMode::RenderLayoutFigures),
       "{\n  \"pdf_figure_extraction_mode\": \"renderLayoutFigures\"\n}"},
      {make(" a\"b\\c\n", PdfFigureExtractionMode::RenderFullPage),
       "{\n  \"feedback_api_url\": \" a\\\"b\\\\c\\n\",\n  \"pdf_figure_extraction_mode\": \"renderFullPage\"\n}"},
  };
  for (const auto& c : cases) {
    DataDir d;
    ASSERT_TRUE(write_app_config_file(c.config).ok());
    EXPECT_EQ(read_file(d.config()), c.bytes);
    EXPECT_FALSE(fs::exists(d.dir / "config.tmp"));
  }
}

TEST(AppConfig, SetOnAFreshInstallationWritesTheEffectiveAddressFirst) {
  DataDir d;
  // The missing file loads as the built-in address, and that loaded record is the base of the
  // merge. The address is therefore written out although the caller sent only a mode.
  ASSERT_TRUE(set_app_config(decode_arg("{\"pdf_figure_extraction_mode\":\"auto\"}")).ok());
  EXPECT_EQ(read_file(d.config()), "{\n  \"feedback_api_url\": \"" + kDefault +
                                       "\",\n  \"pdf_figure_extraction_mode\": \"auto\"\n}");
}

TEST(AppConfig, SetMergesPresentMembersOnly) {
  DataDir d;
  write_file(d.config(),
             "{\"pdf_figure_extraction_mode\":\"renderFullPage\",\"extra\":true,\"feedback_api_url\":\" u \"}");

  // Null and absent members keep the stored values; undeclared keys are dropped.
  ASSERT_TRUE(set_app_config(decode_arg("{\"pdf_figure_extraction_mode\":null,\"extra\":1}")).ok());
  // The stored " u " comes back as "u" although no address was sent, because the merge starts from
  // the loaded, already trimmed value.
  EXPECT_EQ(read_file(d.config()),
            "{\n  \"feedback_api_url\": \"u\",\n  \"pdf_figure_extraction_mode\": \"renderFullPage\"\n}");

  // The address is stored as sent, spaces included; loading trims it.
  ASSERT_TRUE(set_app_config(decode_arg("{\"feedback_api_url\":\"  v  \"}")).ok());
  EXPECT_EQ(read_file(d.config()),
            "{\n  \"feedback_api_url\": \"  v  \",\n  \"pdf_figure_extraction_mode\": \"renderFullPage\"\n}");
  EXPECT_EQ(load_app_config_merged()->feedback_api_url, "v");

  // An empty address returns the setting to the built-in one.
  ASSERT_TRUE(set_app_config(decode_arg("{\"feedback_api_url\":\"\"}")).ok());
  // The empty string counts as present, so it replaces "  v  "; the next load then treats it as
  // blank and supplies the built-in address.
  EXPECT_EQ(load_app_config_merged()->feedback_api_url, kDefault);
  ASSERT_TRUE(set_app_config(decode_arg("{}")).ok());
  // Even an empty argument rewrites the file: the address filled in by the load is now stored
  // explicitly.
  EXPECT_EQ(read_file(d.config()), "{\n  \"feedback_api_url\": \"" + kDefault +
                                       "\",\n  \"pdf_figure_extraction_mode\": \"renderFullPage\"\n}");
}

TEST(AppConfig, SetReplacesAFileThatCannotBeLoaded) {
  // One sample for each way a load can fail here: text after the record, an unknown mode and bytes
  // that are not UTF-8. None of them may block a save.
  for (std::string broken : {"{} trailing", "{\"pdf_figure_extraction_mode\":\"AUTO\"}", "\xff\xfe{}"}) {
    DataDir d;
    write_file(d.config(), broken);
    ASSERT_TRUE(set_app_config(make(std::nullopt, PdfFigureExtractionMode::Auto)).ok()) << broken;
    // Loading failed, so the merge starts from the empty record: no address.
    EXPECT_EQ(read_file(d.config()), "{\n  \"pdf_figure_extraction_mode\": \"auto\"\n}") << broken;
  }
}

TEST(AppConfig, FailedWriteLeavesTheOldFileIntact) {
  DataDir d;
  write_file(d.config(), "{\"feedback_api_url\":\"old\"}");
  // The temporary file cannot be created (refused as for a folder without
  // write permission).
  platform::fs::testing::ScopedPathFailure refused(d.config(), EACCES,
                                                   platform::fs::testing::ScopedPathFailure::Scope::TemporaryOf);
  auto set = set_app_config(make("new", std::nullopt));
  ASSERT_FALSE(set.ok());
  // The name's middle part is left unchecked, since it varies; the start and the ".tmp" ending are
  // compared. The path also shows that the temporary file sits beside config.json, which keeps the
  // final rename within one folder.
  EXPECT_EQ(set.error().rfind("Write config: Create temp file " + (d.dir / ".config.json.").string(), 0), 0u)
      << set.error();
  EXPECT_TRUE(set.error().ends_with(".tmp: Permission denied (os error 13)")) << set.error();
  // New bytes go to the temporary file first, so a failure before the rename cannot touch the
  // stored record.
  EXPECT_EQ(read_file(d.config()), "{\"feedback_api_url\":\"old\"}");
}

// Trimming has to work on whole UTF-8 characters: U+00A0 is the two bytes C2 A0 and U+3000 the
// three bytes E3 80 80. Inner spaces stay, so "  a b  " gives "a b", and a value with nothing left
// becomes nullopt, the same as no value.
TEST(AppConfig, NormalizeOptionalString) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\u00a0\u2003\u3000", std::nullopt},
      {"  a b  ", "a b"},
      {"\u00a0x\n", "x"},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_optional_string(c.in), c.out) << c.in.value_or("<none>");
}

// The same faults as in a file, but without a line and column, since decoding works on an already
// parsed value.
TEST(AppConfig, ArgumentDecoding) {
  const std::string variants = "expected one of `renderFullPage`, `renderLayoutFigures`, `auto`";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct AppConfig"},
      {"\"auto\"", "invalid type: string \"auto\", expected struct AppConfig"},
      {"true", "invalid type: boolean `true`, expected struct AppConfig"},
      {"{\"pdf_figure_extraction_mode\":\"Auto\"}", "unknown variant `Auto`, " + variants},
      {"{\"pdf_figure_extraction_mode\":\"\"}", "unknown variant ``, " + variants},
      {"{\"pdf_figure_extraction_mode\":\"render_full_page\"}", "unknown variant `render_full_page`, " + variants},
      {"{\"feedback_api_url\":[]}", "invalid type: a sequence, expected a string"},
      {"{\"pdf_figure_extraction_mode\":\"auto\",\"pdf_figure_extraction_mode\":null}",
       "duplicate field `pdf_figure_extraction_mode`"},
  };
  for (const auto& c : cases) {
    auto v = platform::json::parse(c.json);
    // Parsing must succeed for the repeated key too: the parsed value keeps both entries, and it
    // is decoding that refuses the second, even when it is null.
    ASSERT_TRUE(v.ok()) << c.json;
    auto r = platform::json::decode<AppConfig>(*v);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(PdfFigureExtractionMode, TravelsAsItsExactStrings) {
  struct Case {
    PdfFigureExtractionMode mode;
    const char* json;
  } cases[] = {
      {PdfFigureExtractionMode::RenderFullPage, "\"renderFullPage\""},
      {PdfFigureExtractionMode::RenderLayoutFigures, "\"renderLayoutFigures\""},
      {PdfFigureExtractionMode::Auto, "\"auto\""},
  };
  for (const auto& c : cases) {
    // Both directions are checked against one literal, so a spelling changed in the encoder or the
    // decoder alone fails.
    EXPECT_EQ(platform::json::to_json(c.mode), c.json);
    auto back = platform::json::decode<PdfFigureExtractionMode>(*platform::json::parse(c.json));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.mode);
  }
  // In an optional member, null means no mode.
  auto none = platform::json::decode<std::optional<PdfFigureExtractionMode>>(platform::json::Value());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
