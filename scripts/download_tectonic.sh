#!/usr/bin/env bash
# Installs the TeX that the preview's engine (resources/bin/tectonic, a
# script in this repository) runs: XeLaTeX with what researchers' papers
# load: the recommended and extra LaTeX packages (hyperref, natbib,
# algorithm packages, siunitx, ...), the recommended fonts (hyperref's
# symbols among them), the science and picture packages (TikZ, pgfplots),
# the publishers' classes and bibliography styles, the Chinese support
# (ctex, xeCJK and the Fandol fonts) and Latin Modern. Debian's packages,
# about 750 MiB installed. Idempotent and quiet when all is there.
set -euo pipefail

packages=(texlive-xetex texlive-latex-recommended texlive-latex-extra texlive-fonts-recommended
  texlive-science texlive-pictures texlive-publishers texlive-bibtex-extra texlive-lang-chinese lmodern)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

echo "download_tectonic: installing ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
