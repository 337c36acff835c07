#!/usr/bin/env bash
# Fetches the launcher's seven fonts into OUT: Source Sans 3 (Regular, Medium, Semibold, Bold) as
# TTF, and Oswald (500, 600, 700, latin) converted from WOFF to TTF, each family's licence beside
# them. npm checks each package's integrity and its cache serves later builds.
#   scripts/fonts.sh OUT
set -euo pipefail
out=${1:?usage: fonts.sh OUT}
source_sans=source-sans@3.52.0
oswald=@fontsource/oswald@5.3.0
stamp="$out/.fetched-$source_sans-${oswald//\//_}"
[ -f "$stamp" ] && exit 0

command -v npm >/dev/null || { echo "fonts: npm is missing (scripts/deps.sh installs it)" >&2; exit 1; }
# Debian's own python3 has Debian's fonttools; another python3 earlier on PATH may lack the module.
python=/usr/bin/python3
"$python" -c 'import fontTools' 2>/dev/null || {
    echo "fonts: python3-fonttools is missing (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
(cd "$work" && npm pack --silent "$source_sans" "$oswald" >/dev/null)
mkdir -p "$work/source-sans" "$work/oswald"
tar -xzf "$work"/source-sans-*.tgz -C "$work/source-sans"
tar -xzf "$work"/fontsource-oswald-*.tgz -C "$work/oswald"

for weight in Regular Medium Semibold Bold; do
    cp "$work/source-sans/package/TTF/SourceSans3-$weight.ttf" "$out/"
done
cp "$work/source-sans/package/LICENSE.md" "$out/SourceSans3-LICENSE.md"
cp "$work/oswald/package/LICENSE" "$out/Oswald-LICENSE"
for weight in 500 600 700; do
    "$python" - "$work/oswald/package/files/oswald-latin-$weight-normal.woff" "$out/Oswald-$weight.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], recalcTimestamp=False)
font.flavor = None
font.save(sys.argv[2])
PY
    for subset in latin latin-ext; do
        cp "$work/oswald/package/files/oswald-$subset-$weight-normal.woff" "$out/"
    done
done
touch "$stamp"
