#!/usr/bin/env bash
# Signs Windows programs in place with osslsigncode (Authenticode, SHA-256)
# when the build is given a certificate; without one it changes nothing.
#   VELLOMI_SIGN_CERT      the certificate chain (PEM), the signer's first
#   VELLOMI_SIGN_KEY       its private key (PEM)
#   VELLOMI_SIGN_KEY_PASS  the key's password, when it has one
#   VELLOMI_SIGN_TIMESTAMP a timestamp server's address, when one is wanted
# Usage: sign.sh FILE...
set -euo pipefail
if [ -z "${VELLOMI_SIGN_CERT:-}" ] || [ -z "${VELLOMI_SIGN_KEY:-}" ]; then
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed" >&2; exit 1; }
args=(-certs "$VELLOMI_SIGN_CERT" -key "$VELLOMI_SIGN_KEY" -h sha256 -n Vellomi)
[ -n "${VELLOMI_SIGN_KEY_PASS:-}" ] && args+=(-pass "$VELLOMI_SIGN_KEY_PASS")
[ -n "${VELLOMI_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$VELLOMI_SIGN_TIMESTAMP")
for file in "$@"; do
  out=$file.signing
  rm -f "$out"
  osslsigncode sign "${args[@]}" -in "$file" -out "$out" >/dev/null
  mv -f "$out" "$file"
  echo "signed $file"
done
