#!/bin/sh
# Runs a test program inside a private session bus with an unlocked keyring
# of its own, so the Secret Service path is exercised without touching the
# user's real keyring. The keyring daemon ends with the bus.
# Usage: with_keyring.sh PROGRAM ARGS...
set -e
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export VELLOMI_KEYRING_TEST=1
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90
  exec "$@"' sh "$@"
