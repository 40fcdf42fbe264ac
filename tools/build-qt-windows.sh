#!/usr/bin/env bash
# Builds Qt 5 for 64-bit Windows with mingw-w64 from Debian's own source, with
# only what the window uses: Core, Gui, Widgets, Network, the Windows
# platform plugin and the picture formats of the pages (PNG, JPEG, GIF, BMP,
# ICO). Qt is built as DLLs (Qt5Core.dll, ..., plugins/), which the packs put
# beside vostrel.exe, so that a user can put a Qt of their own in their
# place, as Qt's licence (LGPLv3) asks; the DLLs carry mingw-w64's C++
# runtime inside them (linked with -static), so they import only system DLLs. Qt's own
# Chinese texts come along.
#
# The result lies outside the clone, in a cache folder keyed by version and
# options, and is reused when present:
#   ${VOSTREL_CACHE:-/var/cache/vostrel}/qt-windows/<version>-<hash>
# Prints that folder (the prefix: bin/qmake, lib/cmake, plugins,
# translations). About half an hour on two idle cores; the compile runs at
# the lowest priority so that it shares the machine.
#
#   --print-dir   prints the folder it would use and exits (0 when built)
# VOSTREL_QT_JOBS sets make's -j (2).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

qt_version=5.15.8
qtbase_deb=5.15.8+dfsg-11+deb12u3
qtbase_dsc_sha=f442936526e336a033acb1021bfed0d59b42ee520483a015cf245478c75b3b7f
qttr_deb=5.15.8-2
qttr_dsc_sha=8205d1eb856115cf9d917cb5ebd4db8aa3eb73e070eb6bcf36eacf64b314f0df

# Debian leaves the bundled SQLite and wintab.h out of its source, hence no
# SQL and no tablet events (the window uses neither).
options=(-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -opensource -confirm-license -release -shared -nomake examples -nomake tests
  -no-opengl -no-icu -no-dbus -no-fontconfig -no-feature-tabletevent
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
  -no-feature-sql -no-sql-sqlite -no-feature-xml -no-feature-testlib
  -no-feature-concurrent -no-feature-printer -no-feature-vulkan
  'QMAKE_LFLAGS+=-static')

source "$root/tools/windows-cache.sh"
cache="${VOSTREL_CACHE:-/var/cache/vostrel}"
cache_root="$cache/qt-windows"
prefix="$(windows_cache_dir qt-windows "$qt_version" "$qtbase_deb" "$qttr_deb" x86_64-w64-mingw32-posix \
          "$(mingw_version)" "${options[@]}")"
windows_cache_answer "$prefix" "${1:-}"

mkdir -p "$cache_root"
exec 9>"$prefix.lock"
flock -n 9 || { echo "another build of $prefix is running" >&2; exit 1; }

src_dir="$cache/src"
work="$prefix.build"
mkdir -p "$src_dir" "$work"
log="$work/build.log"
echo "Qt for Windows: building into $prefix (log: $log)" >&2
start=$(date +%s)

qtbase_src="$(bash "$root/tools/debian-source.sh" qtbase-opensource-src "$qtbase_deb" "$qtbase_dsc_sha" "$src_dir")"

mkdir -p "$work/qtbase"
if [ ! -f "$work/qtbase/.configured" ]; then
  (cd "$work/qtbase" && "$qtbase_src/configure" -prefix "$prefix" "${options[@]}") >"$log" 2>&1 \
    || { tail -30 "$log" >&2; echo "configure failed: $log" >&2; exit 1; }
  touch "$work/qtbase/.configured"
fi
(cd "$work/qtbase" && nice -n 19 make -j"${VOSTREL_QT_JOBS:-2}" && make install) >>"$log" 2>&1 \
  || { tail -30 "$log" >&2; echo "build failed: $log" >&2; exit 1; }

# Qt's own texts (standard buttons, file dialogs) in Chinese, compiled with
# the host's lrelease from Debian's source (a .qm file is the same on every
# system). Where the archive offers the .dsc but not its tarballs, the .qm
# comes from Debian's binary package built from that same source version,
# checked by apt against the signed index.
mkdir -p "$prefix/translations"
if qttr_src="$(bash "$root/tools/debian-source.sh" qttranslations-opensource-src "$qttr_deb" "$qttr_dsc_sha" "$src_dir" 2>>"$log")"; then
  for ts in qtbase_zh_CN; do
    /usr/lib/qt5/bin/lrelease -silent "$qttr_src/translations/$ts.ts" -qm "$prefix/translations/$ts.qm" >>"$log" 2>&1
  done
  qttr_from="source"
else
  echo "qttranslations-opensource-src $qttr_deb: source not available, taking the .qm from qttranslations5-l10n $qttr_deb" >&2
  deb_dir="$work/qttranslations5-l10n"
  rm -rf "$deb_dir"; mkdir -p "$deb_dir"
  (cd "$deb_dir" && apt-get download -qq "qttranslations5-l10n=$qttr_deb") >>"$log" 2>&1 \
    || { echo "qttranslations5-l10n $qttr_deb: download failed: $log" >&2; exit 1; }
  dpkg-deb -x "$deb_dir"/qttranslations5-l10n_*.deb "$deb_dir/root"
  cp "$deb_dir/root/usr/share/qt5/translations/qtbase_zh_CN.qm" "$prefix/translations/"
  qttr_from="binary package qttranslations5-l10n"
fi
[ -f "$prefix/translations/qtbase_zh_CN.qm" ] || { echo "no qtbase_zh_CN.qm" >&2; exit 1; }

end=$(date +%s)
{
  echo "qtbase-opensource-src $qtbase_deb, qttranslations-opensource-src $qttr_deb ($qttr_from)"
  echo "configure: ${options[*]}"
  echo "finished $(date -u +%FT%TZ), this run $(( (end - start) / 60 )) min (a run that only completes an earlier build is short) on $(nproc) cores, make -j${VOSTREL_QT_JOBS:-2}"
} > "$prefix/BUILD-INFO"
touch "$prefix/.complete"
echo "$prefix"
