#!/bin/sh
# The set-up of the Windows tests' TLS case through the system store: a CA and a server
# certificate signed by it, the CA trusted in the Wine prefix the tests run in. Only in the
# throw-away prefix of scripts/wine-prefix (marked by its .brivon-started file): never in a
# developer's own prefix, never in the machine's store. Elsewhere it trusts nothing, and the
# case that needs it skips with its reason.
#   trusted_ca.sh <tls_relay> <wine> <trust_test_ca.exe> <folder>
set -eu
relay=$1 wine=$2 helper=$3 folder=$4
rm -rf "$folder"
mkdir -p "$folder"
if [ ! -f "${WINEPREFIX:-/nonexistent}/.brivon-started" ]; then
  echo "trusted_ca: WINEPREFIX is not a throw-away prefix of scripts/wine-prefix: no CA trusted"
  exit 0
fi
if ! "$relay" certificates - "$folder"; then
  echo "trusted_ca: no certificates made (is the openssl command there?): no CA trusted"
  exit 0
fi
"$wine" "$helper" "$folder/ca.pem"
