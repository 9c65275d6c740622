#!/usr/bin/env bash
# The .deb: its dependencies are Debian's packages; unpacked into a scratch
# root it has the desktop layout under /usr, and vellomi-serve starts there.
# Arguments: the build folder and a scratch folder.
source "$(dirname "$0")/support.sh"
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack -G DEB"
deb=$(ls "$work"/pkg/vellomi_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in ffmpeg libwebkit2gtk-4.1-0 libcurl4 libarchive13 libsqlite3-0 libsecret-1-0; do
  [[ ", $depends," == *", $pkg"[\ ,]* ]] || fail "Depends lacks $pkg: $depends"
done
# yt-dlp is never required (a stock one can be too old to run the command
# line); it is only recommended from the oldest release that can.
[[ ", $depends," != *", yt-dlp"[\ ,]* ]] || fail "Depends names yt-dlp: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ", $recommends," == *", yt-dlp (>= 2023.06.21),"* ]] || fail "Recommends lacks yt-dlp (>= 2023.06.21): $recommends"
[ "$(dpkg-deb -f "$deb" Package)" = vellomi ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 4.5.2 ] || fail "version"
# Every file lives under /usr.
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' | grep -q .; then
  fail "files outside /usr"
fi
dpkg -x "$deb" "$work/root"
check_layout "$work/root/usr"
sandbox_env "$work/sandbox"
check_serves_from "$work/root/usr"
rm -rf "$work"
echo "deb: ok ($depends)"
