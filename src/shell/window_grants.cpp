/*
 * Decides whether the page may call an operation: its name needs a row in the table, and a row
 * with a scope also needs its `url` or `path` argument to pass the context's test.
 */
#include "shell/window_grants.h"

#include <filesystem>
#include <string>

#include "shell/context.h"

namespace shell::window {

// The result points into `table`, so it holds only while that vector lives unmodified; of
// duplicate names the first row wins.
const Operation* find_operation(const std::vector<Operation>& table, std::string_view name) {
  for (const Operation& row : table)
    if (row.command.name == name) return &row;
  return nullptr;
}

namespace {

// The text argument `key` of the call, or the command table's own refusal.
platform::Result<std::string> text_argument(std::string_view operation, const platform::json::Value& args,
                                            std::string_view key) {
  // Arguments that are not an object count as a missing key.
  const platform::json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (v == nullptr) return platform::err(detail::invalid_args(key, operation, detail::missing_key(key, operation)));
  auto text = platform::json::decode<std::string>(*v);
  if (!text) return platform::err(detail::invalid_args(key, operation, text.error()));
  return text;
}

}  // namespace

// Success implies that the name has a row: `handle_call` relies on this when it uses its own
// lookup's pointer unchecked.
platform::Result<void> check_grant(const std::vector<Operation>& table, std::string_view name,
                                   const platform::json::Value& args) {
  const Operation* row = find_operation(table, name);
  const std::string op(name);
  if (row == nullptr) {
    return platform::err(op + " is not allowed: the window `" + std::string(kMainWindow) + "` holds no grant for it");
  }
  if (row->scope == Scope::Url) {
    auto url = text_argument(name, args, "url");
    if (!url) return url.take_error();
    if (!context::url_in_scope(*url))
      return platform::err(op + " is not allowed: the URL is outside the opener's scope (mailto:, tel:, http:, https:)");
  } else if (row->scope == Scope::Path) {
    auto path = text_argument(name, args, "path");
    if (!path) return path.take_error();
    if (!context::path_in_scope(std::filesystem::path(*path)))
      return platform::err(op + " is not allowed: " + std::string(kOutsidePathScope));
  }
  // A `Scope::None` row gets here without its arguments being looked at.
  return {};
}

}  // namespace shell::window
