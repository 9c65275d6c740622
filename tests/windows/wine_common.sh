# Shared by the Wine test scripts (sourced): result lines, waits on
# conditions, and outside services pointed at a closed local port.
failures=0

check() {  # check NAME COMMAND...: one named result line
  local name=$1; shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}

# Waits for a condition, checking often, for at most $1 seconds.
wait_until() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

win_path() { winepath -w "$1" 2>/dev/null; }

# write_services FILE: nothing the program asks for reaches past this machine.
# Exports VELLOMI_SERVICES (its Windows form), switches the program's own
# update off and lets the system pick the engine's port (never the product's
# own, never another run's).
write_services() {
  cat >"$1" <<'JSON'
{"data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": "http://127.0.0.1:9",
 "update_base": "http://127.0.0.1:9", "ffmpeg_zips": [{"url": "http://127.0.0.1:9/ffmpeg.zip", "sha256": ""}]}
JSON
  export VELLOMI_SERVICES VELLOMI_NO_AUTOUPDATE=1 VELLOMI_PORT=0
  VELLOMI_SERVICES=$(win_path "$1")
}
