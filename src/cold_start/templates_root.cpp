/*
 * Finds the templates folder by trying places in a fixed order and returning the first that can be
 * examined. process_context gathers the starting points, and get_templates_root_path works from
 * them: the resource directory and its two ancestors, then the resolver, and last the environment
 * variable and the working directory. The paths tested go into a shared `tried` list, which
 * becomes the error text when nothing is found. An earlier hit hides the later ones, so the order
 * matters.
 */
#include "cold_start/templates_root.h"

#include <cstdlib>

#include "platform/dotenv.h"
#include "platform/fs.h"
#include "app/events.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"

namespace cold_start::templates_root {

namespace fs = std::filesystem;

namespace {

// The parent of a path, or none at the root (or for a bare name).
std::optional<fs::path> parent_of(const fs::path& p) {
  // The root is its own parent and a bare name has an empty one; both end the climb here, so the
  // same folder is not tested again as its own parent.
  fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return std::nullopt;
  return parent;
}

void found_line(const fs::path& c, std::string_view label) {
  app::app_log::stderr_line("[cold_start] get_templates_root_path found: " + c.string() + " (" +
                                  std::string(label) + ")");
}

}  // namespace

LookupContext process_context(const app::Host* host) {
  LookupContext ctx;
  if (host) ctx.resource_dir = host->resource_dir();
  if (ctx.resource_dir) {
    const fs::path base = *ctx.resource_dir;
    // `base` is captured by copy, so the resolver stays usable after this function returns. It
    // only joins paths and does not check that anything exists.
    ctx.resolve_resource = [base](std::string_view rel) -> std::optional<fs::path> { return base / rel; };
  }
  if (platform::dotenv::is_defined(kTemplatesRootEnv)) ctx.env_root = std::getenv(kTemplatesRootEnv);
  std::error_code ec;
  // With the error code, a working directory that cannot be determined leaves current_dir empty
  // instead of throwing.
  fs::path cwd = fs::current_path(ec);
  if (!ec) ctx.current_dir = cwd;
  return ctx;
}

std::optional<fs::path> try_templates_candidate(const fs::path& base, std::string_view rel, std::string_view label,
                                                std::vector<std::string>& tried) {
  // Joining an empty path would add a trailing separator, so an empty rel takes base as it is. The
  // entry is recorded before the test, so failed candidates appear in the error text.
  const fs::path c = rel.empty() ? base : base / rel;
  tried.push_back(std::string(label) + ": " + c.string());
  if (!platform::fs::metadata_readable(c)) return std::nullopt;
  found_line(c, label);
  return c;
}

std::optional<fs::path> try_repo_templates_candidates(const LookupContext& ctx, std::vector<std::string>& tried) {
  // The variable names the templates folder itself, so nothing is appended. If nothing is there,
  // the search goes on below rather than failing.
  if (ctx.env_root) {
    if (auto c = try_templates_candidate(fs::path(*ctx.env_root), "", kTemplatesRootEnv, tried)) return c;
  }
  if (!ctx.current_dir) return std::nullopt;
  // From /work/build the paths tried are /work/build/templates, /work/build/shell/templates,
  // /work/templates and /work/shell/templates, in that order.
  const fs::path& cwd = *ctx.current_dir;
  const std::string app = kDevelopmentAppFolder;
  if (auto c = try_templates_candidate(cwd / "templates", "", "current_dir/templates", tried)) return c;
  if (auto c = try_templates_candidate(cwd / app / "templates", "", "current_dir/" + app + "/templates", tried))
    return c;
  auto parent = parent_of(cwd);
  if (!parent) return std::nullopt;
  if (auto c = try_templates_candidate(*parent / "templates", "", "current_dir.parent/templates", tried)) return c;
  return try_templates_candidate(*parent / app / "templates", "", "current_dir.parent/" + app + "/templates", tried);
}

platform::Result<fs::path> get_templates_root_path(const LookupContext& ctx) {
  std::vector<std::string> tried;
  if (ctx.resource_dir) {
    const fs::path& r = *ctx.resource_dir;
    if (auto c = try_templates_candidate(r, "templates", "resource_dir/templates", tried)) return *c;
    if (auto c = try_templates_candidate(r, "resources/templates", "resource_dir/resources/templates", tried))
      return *c;
    auto p = parent_of(r);
    if (p) {
      if (auto c = try_templates_candidate(*p, "templates", "resource_dir.parent/templates", tried)) return *c;
      if (auto c = try_templates_candidate(*p, "resources/templates", "resource_dir.parent/resources/templates", tried))
        return *c;
    } else {
      tried.push_back("resource_dir.parent/templates: <unavailable>");
      tried.push_back("resource_dir.parent/resources/templates: <unavailable>");
    }
    // With /opt as the resource directory the parent is / and there is no grandparent, so only the
    // last two entries are marked unavailable.
    auto g = p ? parent_of(*p) : std::nullopt;
    if (g) {
      if (auto c = try_templates_candidate(*g, "templates", "resource_dir.parent.parent/templates", tried)) return *c;
      if (auto c = try_templates_candidate(*g, "resources/templates",
                                           "resource_dir.parent.parent/resources/templates", tried))
        return *c;
    } else {
      tried.push_back("resource_dir.parent.parent/templates: <unavailable>");
      tried.push_back("resource_dir.parent.parent/resources/templates: <unavailable>");
    }
  }
  struct Resolved {
    const char* rel;
    const char* entry;
    const char* label;
  };
  for (const Resolved& row : {Resolved{"templates", "resolve(Resource)/templates: ", "resolve/templates"},
                              Resolved{"resources/templates", "resolve(Resource)/resources/templates: ",
                                       "resolve/resources/templates"}}) {
    // With the resolver from process_context these paths repeat the first two candidates; another
    // resolver may answer differently. Without an answer, no entry is added to `tried`.
    std::optional<fs::path> x = ctx.resolve_resource ? ctx.resolve_resource(row.rel) : std::nullopt;
    if (!x) continue;
    tried.push_back(row.entry + x->string());
    if (platform::fs::metadata_readable(*x)) {
      found_line(*x, row.label);
      return *x;
    }
  }
  if (auto c = try_repo_templates_candidates(ctx, tried)) return *c;

  app::app_log::app_log("[cold_start] get_templates_root_path failed. Tried: " + vector_db::debug_list(tried));
  std::string joined;
  for (std::size_t i = 0; i < tried.size(); ++i) {
    if (i) joined += "; ";
    joined += tried[i];
  }
  return platform::err("templates not found. Tried: " + joined);
}

}  // namespace cold_start::templates_root
