/*
 * Reads NAME=VALUE text into ordered assignments and puts them into the process environment,
 * passing over variables that already count as defined. Parsing moves a single byte offset through
 * the text: the line loop finds a name, the value reader carries the offset to the end of the
 * value, which for a quoted one may lie several lines on, and the loop resumes behind it. A
 * malformed line ends the walk but keeps what came before, so a load can set variables and still
 * report an error.
 */
#include "platform/dotenv.h"

#include <cstdlib>

#include "platform/fs.h"
#include "platform/text.h"

namespace platform::dotenv {

namespace {

bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  // A digit may stand anywhere but first: A1 passes, 1A does not.
  return !(n[0] >= '0' && n[0] <= '9');
}

// Parses the value that starts at `rest`; may consume further lines of a
// quoted value. Returns false when the value is malformed.
bool parse_value(std::string_view text, std::size_t& pos, std::string& out) {
  auto line_end = [&](std::size_t from) {
    std::size_t e = text.find('\n', from);
    return e == std::string_view::npos ? text.size() : e;
  };
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos < text.size() && (text[pos] == '\'' || text[pos] == '"')) {
    char q = text[pos++];
    for (;;) {
      if (pos >= text.size()) return false;  // unterminated
      char c = text[pos++];
      if (c == q) break;
      // Escapes count only between double quotes. The pair is consumed together, so an escaped
      // quote does not end the value, and an unknown pair such as \q keeps its backslash.
      if (q == '"' && c == '\\' && pos < text.size()) {
        char e = text[pos++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '$': out += '$'; break;
          default: out += '\\'; out += e;
        }
        continue;
      }
      out += c;
    }
    // Only white space or a comment may follow the closing quote.
    std::size_t e = line_end(pos);
    std::string_view tail = platform::text::trim(text.substr(pos, e - pos));
    if (!tail.empty() && tail[0] != '#') return false;
    pos = e;
    return true;
  }
  std::size_t e = line_end(pos);
  std::string_view raw = text.substr(pos, e - pos);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // An unquoted value ends at a comment introduced by white space.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // In a#b the # belongs to the value, while a #b gives a, once the trim below drops the space.
    if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      raw = raw.substr(0, i);
      break;
    }
  }
  out = std::string(platform::text::trim(raw));
  pos = e;
  return true;
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = platform::text::trim(text.substr(pos, e - pos));
    if (line.empty() || line[0] == '#') {
      pos = e + 1;
      continue;
    }
    // The trimmed line must be a view into `text`: the pointer difference is then the leading
    // white space skipped, and `start` an absolute offset, which parse_value needs because it
    // works on the whole text.
    std::size_t start = pos + static_cast<std::size_t>(line.data() - (text.data() + pos));
    std::string_view rest = text.substr(start, e - start);
    if (rest.substr(0, 7) == "export ") {
      rest.remove_prefix(7);
      start += 7;
      while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1), ++start;
    }
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      result.complete = false;
      return result;
    }
    std::string name(platform::text::trim(rest.substr(0, eq)));
    if (!valid_name(name)) {
      result.complete = false;
      return result;
    }
    std::size_t vpos = start + eq + 1;
    std::string value;
    if (!parse_value(text, vpos, value)) {
      result.complete = false;
      return result;
    }
    result.assignments.emplace_back(std::move(name), std::move(value));
    // parse_value leaves vpos on the newline after the value or at the text's end, so one more
    // step reaches the next line or stops the loop.
    pos = vpos + 1;
  }
  return result;
}

bool is_defined(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && platform::text::is_valid_utf8(v);
}

std::optional<std::string> setting(const char* name) {
  if (!is_defined(name)) return std::nullopt;
  std::string value(platform::text::trim(std::getenv(name)));
  if (value.empty()) return std::nullopt;
  return value;
}

Result<void> load_without_override(const std::filesystem::path& file) {
  // Settings files are small; this only keeps a replaced file from being
  // read without end.
  constexpr std::uint64_t kMaxBytes = 1024 * 1024;
  auto text = platform::fs::read_regular_file(file, kMaxBytes);
  if (!text) return err("cannot read " + file.string() + ": " + text.error());
  Parsed p = parse(*text);
  for (const auto& [name, value] : p.assignments) {
    // The overwrite flag matters for a variable that is set but holds invalid UTF-8: is_defined
    // calls it undefined, and without the flag setenv would keep the old bytes. Of two lines with
    // one name, the first wins if its value is valid UTF-8.
    if (!is_defined(name.c_str())) ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (!p.complete) return err("malformed line in " + file.string());
  return {};
}

}  // namespace platform::dotenv
