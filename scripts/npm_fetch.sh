# Sourced by scripts/setup and the download scripts: fetches pinned npm
# tarballs into third_party/npm (ignored by git) and checks each against its
# SHA-256 before anything in it is used.
#   fetch_npm PACKAGE@VERSION SHA256   prints the path of the verified tarball;
#   returns 1 when the registry cannot be reached, exits 3 on a mismatch.

npm_fetch_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log() { printf '[setup] %s\n' "$*" >&2; }

fetch_npm() {
  local pkg=$1 want=$2 dir="$npm_fetch_root/third_party/npm"
  mkdir -p "$dir"
  local stamp="$dir/${pkg//[\/@]/_}.tgz"
  if [[ ! -f $stamp ]] || [[ $(sha256sum "$stamp" | cut -d' ' -f1) != "$want" ]]; then
    log "fetching $pkg"
    local tmp
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent "$pkg" >/dev/null 2>&1) || {
      rm -rf "$tmp"
      log "could not fetch $pkg from the npm registry"
      return 1
    }
    mv "$tmp"/*.tgz "$stamp"
    rm -rf "$tmp"
  fi
  local got
  got=$(sha256sum "$stamp" | cut -d' ' -f1)
  if [[ $got != "$want" ]]; then
    rm -f "$stamp"
    log "SHA-256 mismatch for $pkg: expected $want, got $got; refusing to use it"
    exit 3
  fi
  printf '%s\n' "$stamp"
}
