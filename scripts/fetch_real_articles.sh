#!/bin/sh
# Fetches real articles (the PDF vignettes and manuals that Debian's
# documentation packages ship) into a folder, for the benchmarks of search,
# listing and import at scale. Nothing is installed: each package is
# downloaded and unpacked into a temporary folder, and only its PDFs are kept.
#
#   scripts/fetch_real_articles.sh [FOLDER]    (default /tmp/vorelle-real-articles)
set -eu
out="${1:-/tmp/vorelle-real-articles}"
packages="r-cran-zoo r-cran-sandwich r-cran-lme4 r-cran-vcd r-cran-coda r-cran-mvtnorm r-cran-pscl
r-cran-strucchange r-cran-party r-cran-xts r-cran-matrix r-cran-quantreg r-cran-ape r-cran-survival
r-cran-mgcv r-cran-lmtest r-cran-car r-cran-lattice r-cran-nlme r-cran-boot r-cran-gss r-cran-expm
r-cran-fbasics r-cran-rugarch r-cran-plm r-cran-aer r-cran-mass r-cran-deoptim r-cran-flexmix
r-cran-modeltools r-cran-multcomp r-cran-rcpp r-cran-spdep r-cran-sp r-cran-mcmcpack r-cran-betareg"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for p in $packages; do
  apt-get download "$p" >/dev/null 2>&1 || { echo "skipped $p (not in the archive)" >&2; continue; }
done
for deb in ./*.deb; do
  [ -e "$deb" ] || continue
  dir="x-$(basename "$deb" .deb)"
  dpkg-deb -x "$deb" "$dir"
  find "$dir" -name '*.pdf' -size +20k | while read -r pdf; do
    cp -n "$pdf" "$out/$(basename "$(dirname "$(dirname "$pdf")")")-$(basename "$pdf")"
  done
done
echo "$(find "$out" -name '*.pdf' | wc -l) PDFs in $out"
