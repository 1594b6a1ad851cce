#!/usr/bin/env bash
# Makes a throw-away CA and a server certificate signed by it, for local HTTPS tests.
# usage: make-test-certs.sh DIR [--wrong-host]
#   DIR/ca.pem                  the CA certificate (give it to the client as its CA file)
#   DIR/server.pem, server.key  the server's certificate and key, for 127.0.0.1 and localhost,
#                               or with --wrong-host for wrong.example only
set -euo pipefail
dir=${1:?usage: make-test-certs.sh DIR [--wrong-host]}
names="IP:127.0.0.1,DNS:localhost"
[ "${2:-}" = "--wrong-host" ] && names="DNS:wrong.example"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Corvalen test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=corvalen-service" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
