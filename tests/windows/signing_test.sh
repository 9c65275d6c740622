#!/usr/bin/env bash
# Signing with a throw-away test authority made here with openssl (no key is
# ever kept): both programs through packaging/windows/sign.sh, and an
# installer built with the signing script, which signs its uninstaller and
# itself. Each signed file verifies against the test authority; an unsigned
# one and one signed by another authority do not. With a Wine prefix the
# installer is run silently and the unins000.exe it lays down verifies too.
#
# Usage: signing_test.sh BUILD_DIR   (WINEPREFIX optional)
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /tmp/vellomi-sign-XXXXXX)
. "$(dirname "$0")/wine_common.sh"
trap 'rm -rf "$WORK"' EXIT

# authority NAME: a CA key and certificate in $WORK/NAME-ca.*
authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vellomi Test $1 CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$WORK/$1-ca.key" -out "$WORK/$1-ca.pem" >/dev/null 2>&1
}
authority test
authority other
openssl req -newkey rsa:2048 -nodes -subj "/CN=Vellomi Test Publisher" \
  -keyout "$WORK/signer.key" -out "$WORK/signer.csr" >/dev/null 2>&1
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$WORK/ext.cnf"
openssl x509 -req -in "$WORK/signer.csr" -CA "$WORK/test-ca.pem" -CAkey "$WORK/test-ca.key" -CAcreateserial \
  -days 1 -extfile "$WORK/ext.cnf" -out "$WORK/signer.pem" >/dev/null 2>&1
check "the test authority signed a publisher" test -s "$WORK/signer.pem"

verifies() {  # verifies FILE CA
  osslsigncode verify -in "$1" -CAfile "$2" >"$WORK/verify.out" 2>&1 &&
    grep -q "Signature verification: ok" "$WORK/verify.out"
}

mkdir -p "$WORK/bin"
cp "$BUILD/bin/vellomi.exe" "$BUILD/bin/vellomi-serve.exe" "$WORK/bin/"
cp "$BUILD/bin/vellomi.exe" "$WORK/unsigned.exe"
# Without a certificate the script leaves the files as they are.
bash "$ROOT/packaging/windows/sign.sh" "$WORK/bin/vellomi.exe"
check "no certificate: nothing is signed" cmp -s "$WORK/bin/vellomi.exe" "$WORK/unsigned.exe"

export VELLOMI_SIGN_CERT=$WORK/signer.pem VELLOMI_SIGN_KEY=$WORK/signer.key
bash "$ROOT/packaging/windows/sign.sh" "$WORK/bin/vellomi.exe" "$WORK/bin/vellomi-serve.exe" >/dev/null
check "signed vellomi.exe verifies" verifies "$WORK/bin/vellomi.exe" "$WORK/test-ca.pem"
check "signed vellomi-serve.exe verifies" verifies "$WORK/bin/vellomi-serve.exe" "$WORK/test-ca.pem"
check "another authority does not vouch for it" bash -c "! osslsigncode verify -in '$WORK/bin/vellomi.exe' -CAfile '$WORK/other-ca.pem' >/dev/null 2>&1"
check "an unsigned program does not verify" bash -c "! osslsigncode verify -in '$WORK/unsigned.exe' -CAfile '$WORK/test-ca.pem' >/dev/null 2>&1"

# The installer over the signed programs, signed by makensis as it is written.
STAGE=$WORK/stage
cmake --install "$BUILD" --prefix "$STAGE" >/dev/null 2>&1
cp "$WORK/bin/vellomi.exe" "$WORK/bin/vellomi-serve.exe" "$STAGE/"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
makensis -V1 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DOUTFILE="$WORK/Vellomi-$VERSION-setup.exe" \
  -DICON="$ROOT/res/icon/vellomi.ico" -DSIGN="$ROOT/packaging/windows/sign.sh" \
  "$ROOT/packaging/windows/vellomi.nsi" >"$WORK/makensis.out" 2>&1
check "makensis signs as it writes" test -s "$WORK/Vellomi-$VERSION-setup.exe"
check "the signed installer verifies" verifies "$WORK/Vellomi-$VERSION-setup.exe" "$WORK/test-ca.pem"

if [ -n "${WINEPREFIX:-}" ]; then
  DIR=$WORK/installed
  wine "$WORK/Vellomi-$VERSION-setup.exe" /SILENT "/DIR=$(win_path "$WORK")\\installed" >/dev/null 2>&1
  wineserver -w
  check "the installed unins000.exe verifies" verifies "$DIR/unins000.exe" "$WORK/test-ca.pem"
  check "the installed program verifies" verifies "$DIR/vellomi.exe" "$WORK/test-ca.pem"
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomi' /f >/dev/null 2>&1
  rm -f "$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\Vellomi.lnk" 2>/dev/null)"
else
  echo "skip the installed uninstaller: no Wine prefix was given to install into"
fi

[ $failures -eq 0 ] || { cat "$WORK/verify.out" "$WORK/makensis.out" 2>/dev/null | tail -n 30; }
echo "signing_test: $failures failed"
[ $failures -eq 0 ]
