#!/bin/sh
# Runs a command in a private D-Bus session whose gnome-keyring holds a fresh login keyring,
# unlocked, below a temporary home: the user's own keyring and session are never touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
dbus-run-session -- sh -c '
  printf "%s" keyring-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
