// The request lines of `serve --stdio`: the input is read as the bridge reads
// standard input, one request per line, and handed to the bridge's line
// handling. Only commands that touch no files and no network run; any other
// name is answered as an unknown command. Every non-blank line must get
// exactly one answer line, every line written must be a JSON object, and an
// answer carries the id its request gave.

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.h"
#include "fuzz_support.h"
#include "platform/json.h"
#include "shell/command_table.h"
#include "shell/hosts.h"

namespace json = platform::json;
using fuzz_support::check;

namespace {

class QuietHost : public shell::Host {
 public:
  void emit(std::string_view, const std::string&) override {}
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
};

bool harmless(std::string_view name) {
  return name == "chunk_pdf_pages" || name == "llm_openai_chat_stream_abort" || name == "get_openalex_debug_status";
}

std::mutex lines_m;
std::vector<std::string> lines;

shell::hosts::LineServer& server() {
  static QuietHost host;
  static shell::hosts::LineServer s(
      host,
      [](std::span<const std::string_view> parts) {
        std::string line;
        for (std::string_view p : parts) line += p;
        std::lock_guard<std::mutex> lock(lines_m);
        lines.push_back(std::move(line));
        return 0;
      },
      [](shell::Invocation inv) { return harmless(inv.name) && shell::dispatch(std::move(inv)); });
  return s;
}

// The id an answer to this request line must carry, as compact JSON: a
// refused line keeps the id that can be read from it.
std::string expected_id(const std::string& line) {
  auto req = json::parse(line);
  if (req && req->is_object())
    if (const json::Value* id = req->find("id")) return json::to_compact(*id);
  if (!req)
    if (auto id = json::member_of_faulty_object(line, "id")) return json::to_compact(*id);
  return "null";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz_support::text(data, size);
  lines.clear();
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = std::min(input.find('\n', start), input.size());
    std::string line(input.substr(start, end - start));
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    expected.push_back(expected_id(line));
    // The id a line gets when it cannot be read for want of memory: a plain
    // JSON value taken from the line, or null.
    const std::string_view raw = shell::hosts::raw_request_id(line);
    auto raw_value = json::parse(raw);
    check(raw_value && (raw_value->is_null() || raw_value->is_string() || raw_value->is_number() ||
                        raw_value->is_bool()),
          "a raw id that is no plain JSON value");
    check(raw == "null" || line.find(raw) != std::string::npos, "a raw id that is not in its line");
    server().handle(line);
  }
  server().wait_idle();

  std::vector<std::string> answered;
  std::lock_guard<std::mutex> lock(lines_m);
  for (const std::string& out : lines) {
    auto v = json::parse(out);
    check(v && v->is_object(), "a protocol line that is not a JSON object");
    if (v->find("ok") == nullptr && v->find("error") == nullptr) continue;  // a channel message
    const json::Value* id = v->find("id");
    check(id != nullptr, "an answer without an id");
    answered.push_back(json::to_compact(*id));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(answered.begin(), answered.end());
  check(answered == expected, "the answers do not match the requests one to one");
  return 0;
}
