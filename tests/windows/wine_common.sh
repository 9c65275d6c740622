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

# make_localhost_cert NAME: a test authority called NAME and a certificate it
# signs for localhost and 127.0.0.1 (Wine's Schannel matches only a DNS
# name): $WORK/ca.pem, $WORK/server.pem and $WORK/server.key.
make_localhost_cert() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$WORK/server.key" -out "$WORK/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$WORK/server.cnf"
  openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 1 \
    -extfile "$WORK/server.cnf" -out "$WORK/server.pem" >/dev/null 2>&1
}

# The engine's page address from its first line in $WORK/serve.out, into BASE
# and TOKEN; every call then goes through api().
BASE=
TOKEN=
read_address() {
  local first
  first=$(head -n 1 "$WORK/serve.out" 2>/dev/null)
  first=${first%$'\r'}  # the console stream ends lines with CR LF
  [[ $first =~ ^(http://127\.0\.0\.1:[0-9]+)/(#t=(.*))?$ ]] || return 1
  BASE=${BASH_REMATCH[1]}
  TOKEN=${BASH_REMATCH[3]}
}
api() {  # api METHOD PATH [BODY]; API_SECONDS (30) bounds the call
  local args=(-sS -m "${API_SECONDS:-30}" -X "$1")
  [ -n "$TOKEN" ] && args+=(-H "X-Vellomi-Token: $TOKEN")
  [ $# -ge 3 ] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
  curl "${args[@]}" "$BASE$2"
}
