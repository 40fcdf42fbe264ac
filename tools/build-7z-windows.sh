#!/usr/bin/env bash
# Builds 7z.exe for 64-bit Windows with mingw-w64 from Debian's 7-Zip source:
# the stand-alone console program with every format it carries (ISO among
# them), no 7z.dll beside it, linked statically. Its license text comes along.
#
# The result lies outside the clone, in a cache folder keyed by version and
# options, and is reused when present:
#   ${VOSTREL_CACHE:-/var/cache/vostrel}/7z-windows/<version>-<hash>/{7z.exe,License.txt}
# Prints that folder. A few minutes on two cores, at the lowest priority.
#   --print-dir   prints the folder it would use and exits (0 when built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

version=26.01
deb_version=22.01+really26.01+dfsg-0+deb12u1
dsc_sha=5203945ac68a3c4fbbb3e9d86dfaf1ed9e474ad80e6ab946fb0643a4a910b02b

# The stand-alone console bundle as Debian builds it for Linux (without the
# RAR code its source leaves out), here for Windows: IS_MINGW picks the
# Windows sources, MSYSTEM the Unix shell commands of the makefile.
make_args=(-f ../../cmpl_gcc.mak IS_MINGW=1 IS_X64=1 MSYSTEM=1 DISABLE_RAR=1
  CROSS_COMPILE=x86_64-w64-mingw32- CC=x86_64-w64-mingw32-gcc-posix
  CXX=x86_64-w64-mingw32-g++-posix RC=x86_64-w64-mingw32-windres)

source "$root/tools/windows-cache.sh"
cache="${VOSTREL_CACHE:-/var/cache/vostrel}"
out="$(windows_cache_dir 7z-windows "$version" "$deb_version" "$(mingw_version)" "${make_args[@]}")"
windows_cache_answer "$out" "${1:-}"

mkdir -p "$cache/7z-windows"
exec 9>"$out.lock"
flock 9
[ -f "$out/.complete" ] && { echo "$out"; exit 0; }

tree="$(bash "$root/tools/debian-source.sh" 7zip "$deb_version" "$dsc_sha" "$cache/src")"
work="$out.build"
rm -rf "$work"
mkdir -p "$work" "$out"
(cd "$tree/CPP/7zip/Bundles/Alone2" &&
   nice -n 19 make -j"${VOSTREL_7Z_JOBS:-2}" "${make_args[@]}" O="$work") >"$work/build.log" 2>&1 \
  || { tail -20 "$work/build.log" >&2; echo "7z.exe build failed: $work/build.log" >&2; exit 1; }
x86_64-w64-mingw32-strip -o "$out/7z.exe" "$work/7zz.exe"
# The license of what the source holds (LGPL with the unRAR restriction and
# BSD parts), and Debian's copyright file for what it took out.
cp "$tree/DOC/License.txt" "$out/7z-License.txt"
cp "$tree/debian/copyright" "$out/7z-copyright.txt"
echo "7-Zip $version from Debian's 7zip $deb_version, built with mingw-w64 $(x86_64-w64-mingw32-g++-posix -dumpversion)" \
  > "$out/BUILD-INFO"
rm -rf "$work"
touch "$out/.complete"
echo "$out"
