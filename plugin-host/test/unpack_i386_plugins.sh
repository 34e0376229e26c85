#!/usr/bin/env bash
# Unpacks the i386 builds of Debian's zam-plugins and dpf-plugins-vst into FOLDER (FOLDER/usr/lib/vst, ...), for the
# 32-bit host's self-test. They are not installed: their files would replace the 64-bit ones. Without the archive
# (no i386 architecture, no network) nothing is unpacked and the 32-bit self-test finds no modules.
set -uo pipefail
folder="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download -q zam-plugins:i386 dpf-plugins-vst:i386 >/dev/null 2>&1); then
    echo "unpack_i386_plugins: the i386 plug-in packages cannot be downloaded; the 32-bit self-test has no modules"
    exit 0
fi
rm -rf "$folder"
mkdir -p "$folder"
for package in "$work"/*.deb; do
    dpkg-deb -x "$package" "$folder" || exit 1
done
touch "$folder/unpacked"
