#!/usr/bin/env bash
# cmake --install into a user folder (~/.local of a sandbox): the layout a
# desktop expects, and the engine started from there.
# Arguments: the build folder and a scratch folder.
source "$(dirname "$0")/support.sh"
build=$1 work=$2
rm -rf "$work"
sandbox_env "$work/sandbox"
prefix="$HOME/.local"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_layout "$prefix"
check_serves_from "$prefix"
# Started through its link on PATH, as the desktop entry's Exec does.
PATH="$prefix/bin:$PATH" command -v vellomi-serve | grep -qx "$prefix/bin/vellomi-serve" || fail "not on PATH"
rm -rf "$work"
echo "install layout: ok"
