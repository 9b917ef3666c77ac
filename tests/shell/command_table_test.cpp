/*
 * Exercises the path from a JSON argument object to an answer string, and the table that names the
 * commands. Small functions are bound into hand-written specs, and call() parses a literal and
 * runs it through shell::execute, so the expected bodies pin both decoding and error wording. The
 * later tests read the real catalogue and check its rows, exact look-up by name and suggestions
 * for mistyped names.
 */
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/runtime.h"
#include "types/records.h"

namespace json = platform::json;
using platform::Result;
using shell::Answer;
using shell::CallInput;
using shell::CommandSpec;
using shell::Mode;

namespace {

// Joins the decoded values with bars so that one body string shows them all; an absent optional
// prints as none, which keeps a missing flag apart from a false one.
Result<std::string> probe(std::string text, std::optional<std::uint32_t> count, std::uint64_t n,
                          std::optional<bool> flag) {
  return text + "|" + (count ? std::to_string(*count) : "none") + "|" + std::to_string(n) + "|" +
         (flag ? (*flag ? "true" : "false") : "none");
}

Result<std::vector<std::uint32_t>> pages(std::vector<types::PDFPage> list) {
  std::vector<std::uint32_t> out;
  for (const auto& p : list) out.push_back(p.page_number);
  return out;
}

Result<void> throws(std::string) { throw std::runtime_error("boom"); }
Result<void> fails(std::string) { return platform::err("Failed to do it: because"); }
Result<float> half(float f) { return f / 2; }

const CommandSpec kProbe{"probe_cmd",
                         {{"text", "text"}, {"count", "optional u32"}, {"n", "u64"}, {"flag", "optional boolean"}},
                         Mode::Main,
                         VORELLE_BIND(probe)};
const CommandSpec kPages{"pages_cmd", {{"pages", "list of PDFPage"}}, Mode::Main, VORELLE_BIND(pages)};
const CommandSpec kThrows{"throws_cmd", {{"x", "text"}}, Mode::Main, VORELLE_BIND(throws)};
const CommandSpec kFails{"fails_cmd", {{"x", "text"}}, Mode::Main, VORELLE_BIND(fails)};
const CommandSpec kHalf{"half_cmd", {{"f", "f32"}}, Mode::Main, VORELLE_BIND(half)};

// args must be valid JSON: the EXPECT records a bad literal but does not return, and *v is read
// next.
Answer call(const CommandSpec& cmd, const char* args) {
  auto v = json::parse(args);
  EXPECT_TRUE(v.ok()) << args;
  CallInput in{&*v, {}, {}};
  return shell::execute(cmd, in);
}

// Missing and null mean the same for an optional argument but give different errors for a required
// one, and an unknown key such as other is passed over. The u32 range is tested one past its top,
// 4294967296, as 4294967295 is the largest value that fits.
TEST(CommandDecoding, ArgumentRules) {
  struct Case {
    const char* args;
    bool ok;
    // A success body is JSON, so text keeps its quotes; a failure body is the bare message.
    const char* body;
  } cases[] = {
      {R"({"text":"a","n":1})", true, R"("a|none|1|none")"},
      {R"({"text":"a","count":null,"n":1,"flag":null})", true, R"("a|none|1|none")"},
      {R"({"text":"a","count":7,"n":1,"flag":true,"other":[1,2]})", true, R"("a|7|1|true")"},
      {R"({"n":1})", false,
       "invalid args `text` for command `probe_cmd`: command probe_cmd missing required key text"},
      {R"({"text":null,"n":1})", false,
       "invalid args `text` for command `probe_cmd`: invalid type: null, expected a string"},
      {R"({"text":5,"n":1})", false,
       "invalid args `text` for command `probe_cmd`: invalid type: integer `5`, expected a string"},
      {R"({"text":"a","count":-1,"n":1})", false,
       "invalid args `count` for command `probe_cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"text":"a","count":4294967296,"n":1})", false,
       "invalid args `count` for command `probe_cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"text":"a","n":-3})", false,
       "invalid args `n` for command `probe_cmd`: invalid value: integer `-3`, expected u64"},
      {R"({"text":"a","n":1,"flag":"yes"})", false,
       "invalid args `flag` for command `probe_cmd`: invalid type: string \"yes\", expected a boolean"},
      // The first failing argument ends decoding.
      {R"({"text":1,"n":-1})", false,
       "invalid args `text` for command `probe_cmd`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call(kProbe, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.body, c.body) << c.args;
  }
}

TEST(CommandDecoding, BytesPayload) {
  // A null first member stands for a call without JSON arguments; probe's first key is then the
  // one reported.
  CallInput in{nullptr, {}, {}};
  Answer a = shell::execute(kProbe, in);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body,
            "invalid args `text` for command `probe_cmd`: command probe_cmd expected a value for key "
            "text but the IPC call used a bytes payload");
}

// An object is matched by field name, so extra fields are dropped and the third field may be left
// out. An array is matched by position and needs three elements, so [2,"b",null] decodes while
// [1,"a"] is refused with its length.
TEST(CommandDecoding, RecordsAsObjectOrArray) {
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"pages":[{"page_number":1,"text":"a","junk":0},[2,"b",null]]})", true, "[1,2]"},
      {R"({"pages":[{"text":"a"}]})", false,
       "invalid args `pages` for command `pages_cmd`: missing field `page_number`"},
      {R"({"pages":[[1,"a"]]})", false,
       "invalid args `pages` for command `pages_cmd`: invalid length 2, expected struct PDFPage with 3 elements"},
      {R"({"pages":{}})", false, "invalid args `pages` for command `pages_cmd`: invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    Answer a = call(kPages, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.body, c.body) << c.args;
  }
}

TEST(CommandAnswers, ErrorsPassUnchangedAndExceptionsAreAnswered) {
  Answer f = call(kFails, R"({"x":"1"})");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.body, "Failed to do it: because");
  Answer t = call(kThrows, R"({"x":"1"})");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.body, "Command throws_cmd failed unexpectedly: boom");
  // The integer 3 is accepted for an f32 and halves to 1.5; 2 halves to 1.0, whose decimal digit
  // must stay in the answer.
  Answer h = call(kHalf, R"({"f":3})");
  EXPECT_EQ(h.body, "1.5");
  Answer w = call(kHalf, R"({"f":2})");
  EXPECT_EQ(w.body, "1.0");
}

TEST(CommandCatalogue, ShapeOfTheTable) {
  const auto& rows = shell::catalogue();
  // Adding or removing a catalogue row means changing this count too.
  EXPECT_EQ(rows.size(), 146u);
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
    EXPECT_GE(r.name.size(), 9u) << r.name;
    EXPECT_LE(r.name.size(), 50u) << r.name;
    // Made anew for each row, since different commands may use the same key.
    std::set<std::string_view> keys;
    for (const auto& a : r.args) {
      // A handle is not passed by the caller under a key, so its key stays empty and is kept out
      // of the duplicate check.
      if (a.type == "handle") {
        EXPECT_TRUE(a.key.empty()) << r.name;
      } else {
        EXPECT_TRUE(keys.insert(a.key).second) << r.name << " repeats " << a.key;
      }
    }
  }
}

// A bound implementation must take exactly the catalogue's argument types.
TEST(CommandCatalogue, BoundFunctionsMatchTheirRows) {
  int bound = 0;
  for (const auto& r : shell::catalogue()) {
    if (r.invoke == nullptr) continue;
    ++bound;
    std::vector<std::string> words = r.arg_words();
    // Must stop the test on a mismatch, because the loop below indexes r.args by a position in
    // words.
    ASSERT_EQ(words.size(), r.args.size()) << r.name;
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], r.args[i].type) << r.name << " #" << i;
    // Compares addresses: look-up has to return the catalogue's own row, not a copy.
    EXPECT_EQ(shell::find_command(r.name), &r);
  }
  // Without this, a catalogue with no bound rows would pass having checked nothing.
  EXPECT_GT(bound, 0);
}

TEST(CommandMatching, NamesMatchExactly) {
  EXPECT_NE(shell::find_command("write_app_log"), nullptr);
  for (const char* name : {"Write_app_log", "write_app_log ", " write_app_log", "write_app_lo", "",
                           "a_name_that_is_much_longer_than_any_command_name_in_the_catalogue_at_all"}) {
    EXPECT_EQ(shell::find_command(name), nullptr) << name;
  }
  EXPECT_EQ(shell::not_found_text("Write_app_log"), "Command Write_app_log not found");
  shell::Invocation inv;
  inv.name = "nope_nope_nope";
  bool answered = false;
  inv.respond = [&](Answer) { answered = true; };
  // An unknown name makes dispatch return false without calling respond, so the caller has to send
  // the not-found answer itself.
  EXPECT_FALSE(shell::dispatch(std::move(inv)));
  EXPECT_FALSE(answered);
}

// A mistyped name finds the registered names within a slip of it.
TEST(CommandMatching, NearestNamesForAMistypedOne) {
  struct Case {
    const char* name;
    // Compared as a whole list, so the order of several suggestions counts: get_app_config comes
    // before set_app_config.
    std::vector<std::string_view> near;
  } cases[] = {
      {"hybrid_serch", {"hybrid_search"}},          // a letter left out
      {"hybird_search", {"hybrid_search"}},         // two neighbours swapped
      {"Write_App_Log", {"write_app_log"}},         // letters in another case
      {"keyword_search_bach", {"keyword_search_batch"}},
      {"et_app_config", {"get_app_config", "set_app_config"}},
      {"search", {}},                               // too far from every name
      {"", {}},
      {"list_paper_libraries_", {"list_paper_libraries"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::nearest_commands(c.name), c.near) << c.name;
  EXPECT_TRUE(shell::nearest_commands(std::string(100000, 'x')).empty());
}

}  // namespace
