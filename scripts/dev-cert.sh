#!/usr/bin/env bash
# Makes a self-signed development certificate for the HTTPS port of a program
# folder: SSLKey (private key), SSLCert (certificate) and SSLRootCert (the same
# certificate as its own root). Does nothing when the folder already holds a key
# store (SSLCertificate.dcf) or any of these three files, so an operator's
# certificate is never replaced. For development and tests only.
#
# The key is ECDSA on P-256: signing for each TLS handshake costs far less
# than with RSA-2048, and every client of the bridge connects once per request.
#   scripts/dev-cert.sh FOLDER
set -euo pipefail
folder="${1:?usage: dev-cert.sh FOLDER}"
mkdir -p "$folder"
for name in SSLCertificate.dcf SSLKey SSLCert SSLRootCert; do
  [ -e "$folder/$name" ] && exit 0
done
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$folder/SSLKey" -out "$folder/SSLCert" 2>/dev/null
cp "$folder/SSLCert" "$folder/SSLRootCert"
echo "Made a self-signed development certificate in $folder"
