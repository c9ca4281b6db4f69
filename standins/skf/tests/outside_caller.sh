#!/bin/sh
# Outside software against both vendors' libraries: a machine of its own with one token of each
# vendor, the caller's standard sequence through each library, and openssl's verdict on each
# signature with the key the library exported (and on the signature over a changed message).
# usage: outside_caller.sh EMULATED-PC OUTSIDE-CALLER RSA-LIBRARY SM2-LIBRARY
set -eu
pc=$1 caller=$2 rsa=$3 sm2=$4
base=$(mktemp -d "${TMPDIR:-/tmp}/velmora-outside-XXXXXX")
trap 'rm -rf "$base"' EXIT
VELMORA_MACHINE_ROOT=$base/machine
export VELMORA_MACHINE_ROOT
pin=13572468
"$pc" init "$VELMORA_MACHINE_ROOT" >/dev/null
"$pc" token add --serial OUT-RSA --type rsa --pid 0309 --user-pin $pin --plug >/dev/null
"$pc" token add --serial OUT-SM2 --type sm2 --pid 0310 --user-pin $pin --plug >/dev/null

verify() {  # KIND DIR MESSAGE
  case $1 in
    rsa) openssl dgst -sha256 -verify "$2/public.der" -keyform DER -signature "$2/signature" "$3" ;;
    sm2) openssl pkeyutl -verify -pubin -inkey "$2/public.der" -keyform DER -rawin -digest sm3 \
           -pkeyopt distid:1234567812345678 -in "$3" -sigfile "$2/signature" ;;
  esac
}

for pair in "rsa $rsa" "sm2 $sm2"; do
  expected=${pair%% *}
  lib=${pair#* }
  out=$base/$expected
  mkdir "$out"
  kind=$("$caller" "$lib" $pin "$out")
  if [ "$kind" != "$expected" ]; then
    echo "outside_caller.sh: $lib gave a $kind key, not $expected" >&2
    exit 1
  fi
  verify "$kind" "$out" "$out/message" >/dev/null
  printf 'changed' >>"$out/message"
  if verify "$kind" "$out" "$out/message" >/dev/null 2>&1; then
    echo "outside_caller.sh: the $kind signature verified over a changed message" >&2
    exit 1
  fi
  echo "$kind: signed through $(basename "$lib") and verified by openssl"
done
