# Sourced by the scripts that build what the Windows release takes from
# Debian's sources into caches outside the clone (7z.exe, Qt).

# The mingw-w64 compiler's version: part of every cache key.
mingw_version() { x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null || echo none; }

# windows_cache_dir KIND VERSION KEY_LINE...: the cache folder,
# ${VOSTREL_CACHE:-/var/cache/vostrel}/KIND/VERSION-<hash of the key lines>.
windows_cache_dir() {
  local kind=$1 version=$2
  shift 2
  echo "${VOSTREL_CACHE:-/var/cache/vostrel}/$kind/$version-$(printf '%s\n' "$@" | sha256sum | cut -c1-12)"
}

# windows_cache_answer DIR FIRST_ARGUMENT: with --print-dir prints DIR and
# exits 0 when it is built, 1 when not; a built DIR is printed and the
# script ends; else it goes on to build.
windows_cache_answer() {
  if [ "$2" = --print-dir ]; then
    echo "$1"
    [ -f "$1/.complete" ]
    exit
  fi
  if [ -f "$1/.complete" ]; then
    echo "$1"
    exit 0
  fi
}
