#!/usr/bin/env bash
# Fetches one Debian source package at a pinned version and unpacks it.
#
#   debian-source.sh NAME VERSION DSC_SHA256 DEST
#
# The archive and suites are the machine's own (see the apt sources list);
# the deb-src entry lives in a private apt state below
# ${VOSTREL_APT_SRC_DIR:-/var/cache/vostrel/apt-src}, so the system's sources
# list and package lists stay as they are. apt checks the files against the
# signed Sources index; this script also checks the .dsc against the pinned
# SHA-256 and every file the .dsc names against the .dsc, then unpacks with
# dpkg-source (Debian's patches applied) into DEST/NAME-VERSION.
# Prints the unpacked folder.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 NAME VERSION DSC_SHA256 DEST" >&2; exit 2; }
name=$1 version=$2 dsc_sha=$3 dest=$4

apt_dir="${VOSTREL_APT_SRC_DIR:-/var/cache/vostrel/apt-src}"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
         "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources.list.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o "Dir::Etc::SourceList=/dev/null"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
          -o "APT::Sandbox::User=root" -o "Acquire::Retries=3")

# The Sources index is fetched once; a later run asks again only when the
# pinned version is not in it.
if ! ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1 \
   || ! apt-get "${apt_opts[@]}" source --print-uris "$name=$version" >/dev/null 2>&1; then
  apt-get "${apt_opts[@]}" update -qq >&2
fi

mkdir -p "$dest"
dsc="$dest/${name}_${version#*:}.dsc"
# Every time: apt fetches only what is missing, so a download that broke off
# (a .dsc without its tarballs) is completed.
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only -qq "$name=$version" >&2)
echo "$dsc_sha  $dsc" | sha256sum -c --quiet - >&2 \
  || { echo "$dsc: not the pinned .dsc" >&2; exit 1; }
# The Checksums-Sha256 field: one " SHA SIZE FILE" line per file.
awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on && NF==3 {print $1 "  " $3}' "$dsc" \
  | (cd "$dest" && sha256sum -c --quiet -) >&2 \
  || { echo "$dsc: a file differs from its checksum" >&2; exit 1; }

upstream="${version#*:}"; upstream="${upstream%-*}"
tree="$dest/$name-$upstream"
if [ ! -d "$tree" ]; then
  (cd "$dest" && dpkg-source -x "$(basename "$dsc")" "$(basename "$tree")" >&2)
fi
echo "$tree"
