/*
 * Turns a written shortcut into modifier flags and one keysym name. The text is split at "+", each
 * token is stripped of blanks and upper-cased, then tried first as a modifier and after that as a
 * key through `key_name`. A result is returned only when exactly one key was found; the first
 * token that breaks a rule ends the parse with an error quoting the whole text.
 */
#include "shell/window_accelerator.h"

#include <optional>
#include <utility>
#include <vector>

namespace shell::window {

namespace {

// Changes ASCII letters only, whatever the locale; the bytes of other characters pass through as
// they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Named keys, by their upper-case spellings.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"BACKQUOTE", "grave"},       {"`", "grave"},
    {"BACKSLASH", "backslash"},   {"\\", "backslash"},
    {"BRACKETLEFT", "bracketleft"}, {"[", "bracketleft"},
    {"BRACKETRIGHT", "bracketright"}, {"]", "bracketright"},
    {"COMMA", "comma"},           {",", "comma"},
    {"EQUAL", "equal"},           {"=", "equal"},
    {"MINUS", "minus"},           {"-", "minus"},
    {"PERIOD", "period"},         {".", "period"},
    {"QUOTE", "apostrophe"},      {"'", "apostrophe"},
    {"SEMICOLON", "semicolon"},   {";", "semicolon"},
    {"SLASH", "slash"},           {"/", "slash"},
    {"PLUS", "plus"},             {"BACKSPACE", "BackSpace"},
    {"CAPSLOCK", "Caps_Lock"},    {"ENTER", "Return"},
    {"RETURN", "Return"},         {"SPACE", "space"},
    {"TAB", "Tab"},               {"DELETE", "Delete"},
    {"DEL", "Delete"},            {"END", "End"},
    {"HOME", "Home"},             {"INSERT", "Insert"},
    {"PAGEDOWN", "Page_Down"},    {"PAGEUP", "Page_Up"},
    {"PRINTSCREEN", "Print"},     {"SCROLLLOCK", "Scroll_Lock"},
    {"NUMLOCK", "Num_Lock"},      {"ARROWDOWN", "Down"},
    {"DOWN", "Down"},             {"ARROWLEFT", "Left"},
    {"LEFT", "Left"},             {"ARROWRIGHT", "Right"},
    {"RIGHT", "Right"},           {"ARROWUP", "Up"},
    {"UP", "Up"},                 {"ESCAPE", "Escape"},
    {"ESC", "Escape"},            {"NUMADD", "KP_Add"},
    {"NUMPADADD", "KP_Add"},      {"NUMSUBTRACT", "KP_Subtract"},
    {"NUMPADSUBTRACT", "KP_Subtract"}, {"NUMMULTIPLY", "KP_Multiply"},
    {"NUMPADMULTIPLY", "KP_Multiply"}, {"NUMDIVIDE", "KP_Divide"},
    {"NUMPADDIVIDE", "KP_Divide"}, {"NUMDECIMAL", "KP_Decimal"},
    {"NUMPADDECIMAL", "KP_Decimal"}, {"NUMENTER", "KP_Enter"},
};

// The keysym name of one key token (upper case), or nothing.
std::optional<std::string> key_name(const std::string& k) {
  // Letters come back in lower case, because the shift key is carried by the `shift` flag and not
  // by the keysym: "N" gives "n".
  if (k.size() == 1 && k[0] >= 'A' && k[0] <= 'Z') return std::string(1, static_cast<char>(k[0] - 'A' + 'a'));
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') return k;
  // "KeyA" and "Digit1", as the web names physical keys.
  if (k.size() == 4 && k.starts_with("KEY") && k[3] >= 'A' && k[3] <= 'Z') return key_name(k.substr(3));
  // The digit alone is the keysym name, so "DIGIT7" gives "7", the same as a plain "7".
  if (k.size() == 6 && k.starts_with("DIGIT") && k[5] >= '0' && k[5] <= '9') return k.substr(5);
  // Both prefixes lead to the keypad: "NUMPAD5" and "NUM5" give "KP_5". The length test lets
  // through one digit only, so "NUMLOCK" or "NUMADD" goes on to the table.
  for (std::string_view prefix : {"NUMPAD", "NUM"}) {
    if (k.size() == prefix.size() + 1 && k.starts_with(prefix) && k.back() >= '0' && k.back() <= '9') {
      return "KP_" + std::string(1, k.back());
    }
  }
  // A lone "F" was already taken as a letter above, so at least one character follows here.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
    int n = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
      if (k[i] < '0' || k[i] > '9') return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    // F1 to F24 are accepted. The test on the first digit refuses "F05", which would otherwise
    // read as F5.
    if (n >= 1 && n <= 24 && k[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [name, sym] : kNamedKeys)
    if (name == k) return std::string(sym);
  return std::nullopt;
}

}  // namespace

platform::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return platform::err("invalid accelerator `" + std::string(text) + "`: " + why);
  };
  if (text.empty()) return fail("it is empty");
  // The tokens between the "+" signs; a "+" at the very end is the plus key
  // itself ("Ctrl++").
  std::vector<std::string> tokens;
  std::string_view rest = text;
  bool plus_key = false;
  // The plus key is taken off before the split, since splitting would turn it into empty tokens.
  // "Ctrl++" leaves "Ctrl", and a lone "+" leaves nothing.
  if (rest.ends_with("++") || rest == "+") {
    plus_key = true;
    rest.remove_suffix(rest == "+" ? 1 : 2);
  }
  if (!rest.empty()) {
    std::size_t i = 0;
    // The bound includes `rest.size()`, so a "+" at the end still yields a last, empty token:
    // "Ctrl+" gives "Ctrl" and "", and the empty one is refused below.
    while (i <= rest.size()) {
      const std::size_t end = std::min(rest.find('+', i), rest.size());
      tokens.emplace_back(rest.substr(i, end - i));
      i = end + 1;
    }
  }
  // Put back under its name, which `key_name` finds in the table like any other.
  if (plus_key) tokens.emplace_back("Plus");
  Accelerator a;
  for (const std::string& token : tokens) {
    // Blanks around the tokens ("Ctrl + S") are the writer's layout.
    const std::size_t b = token.find_first_not_of(' '), e = token.find_last_not_of(' ');
    const std::string written = b == std::string::npos ? std::string() : token.substr(b, e - b + 1);
    if (written.empty()) return fail("an empty key between two \"+\"");
    const std::string t = upper(written);
    if (t == "SHIFT") {
      a.shift = true;
    } else if (t == "CONTROL" || t == "CTRL" || t == "CMDORCTRL" || t == "CMDORCONTROL" || t == "COMMANDORCONTROL" ||
               t == "COMMANDORCTRL") {
      a.control = true;
    } else if (t == "ALT" || t == "OPTION") {
      a.alt = true;
    } else if (t == "SUPER" || t == "CMD" || t == "COMMAND" || t == "META") {
      a.super = true;
    } else if (auto key = key_name(t)) {
      // A repeated modifier merely sets its flag again, but a second key is an error even when it
      // equals the first.
      if (!a.key.empty()) return fail("more than one key");
      a.key = std::move(*key);
    } else {
      return fail("unknown key `" + written + "`");
    }
  }
  // Reached by modifiers alone, such as "Ctrl+Shift".
  if (a.key.empty()) return fail("no key after the modifiers");
  return a;
}

}  // namespace shell::window
