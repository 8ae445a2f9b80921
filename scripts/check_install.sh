#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs: the program, the
# desktop entry and the AppStream metainfo (validated), and the icon at each of its sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-${BUILD_DIR:-build}}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# As the README installs it: stripped of its debug information.
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null

app_id=com.norvelle.quillcase
fail() { echo "install check: $*" >&2; exit 1; }
[[ -x "$prefix/bin/quillcase" ]] || fail "no program at bin/quillcase"
[[ ! -e "$prefix/bin/quillcase-dev" ]] || fail "the development program is installed"
entry="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$metainfo"
grep -qx "Exec=quillcase" "$entry" || fail "Exec is not the program's name"
grep -qx "Icon=$app_id" "$entry" || fail "Icon is not $app_id"
grep -qx "StartupWMClass=$app_id" "$entry" || fail "StartupWMClass is not $app_id"
for size in 32 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [[ -f "$png" ]] || fail "no ${size}x${size} icon"
  [[ "$(identify -format '%m %wx%h' "$png")" == "PNG ${size}x${size}" ]] || fail "$png is not a ${size}x${size} PNG"
done
echo "install check: the program, desktop entry, metainfo and icons are in place and valid"
