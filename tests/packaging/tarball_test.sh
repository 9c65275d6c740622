#!/usr/bin/env bash
# The tarball for a user-folder install: unpacked into ~/.local of a sandbox
# it has the same layout, and vellomi-serve starts there.
# Arguments: the build folder and a scratch folder.
source "$(dirname "$0")/support.sh"
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G TGZ -B "$work/pkg" >/dev/null) || fail "cpack -G TGZ"
tarball=$(ls "$work"/pkg/vellomi-*.tar.gz)
sandbox_env "$work/sandbox"
mkdir -p "$HOME/.local"
tar -xzf "$tarball" -C "$HOME/.local"
check_layout "$HOME/.local"
check_serves_from "$HOME/.local"
rm -rf "$work"
echo "tarball: ok"
