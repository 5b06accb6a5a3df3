#!/usr/bin/env bash
# The installer's web certificate script (packaging/quorva-web-certificate), run in a temporary
# folder: it makes a server's leaf certificate (never an authority), replaces on upgrade the
# authority an earlier version made, and keeps every other certificate a site put there.
#   bash WebCertificateTest.sh SOURCE_DIR
# Exit status 77 (skipped) when openssl is missing, unless CI=true.
set -uo pipefail  # no -e: a failed condition is reported by check, not fatal

script=$1/packaging/quorva-web-certificate
failures=0
check() {  # check CONDITION_STATUS WHAT
  if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}
if ! command -v openssl >/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: openssl is missing"; exit 1; }
  echo "SKIP: openssl is missing"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
user=$(id -un)
host=$(hostname 2>/dev/null || echo localhost)

# The certificate's extensions as one line ("X509v3 Basic Constraints: critical CA:FALSE ...").
extensions() {
  openssl x509 -in "$1" -noout -ext basicConstraints,keyUsage,extendedKeyUsage 2>/dev/null | tr -s ' \n' ' '
}
# Makes a self-signed certificate in folder $1 with subject $2, names $3 and extra openssl arguments.
self_signed() {
  local folder=$1 subject=$2 names=$3
  shift 3
  mkdir -p "$folder"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$subject" -addext "subjectAltName=$names" \
    "$@" -keyout "$folder/web-key.pem" -out "$folder/web-cert.pem" 2>/dev/null
}
run_script() {
  sh "$script" "$1" "$user" 2>&1
}

# A fresh folder: a leaf certificate for this server that verifies as one.
fresh=$work/fresh
mkdir "$fresh"
run_script "$fresh" >/dev/null
made=$(extensions "$fresh/web-cert.pem")
echo "extensions: $made"
[[ $made == *"Basic Constraints: critical CA:FALSE"* ]]
check $? "basicConstraints is critical, CA:FALSE"
[[ $made == *"Key Usage: Digital Signature, Key Encipherment "* ]]
check $? "keyUsage is digitalSignature, keyEncipherment"
[[ $made == *"Extended Key Usage: TLS Web Server Authentication"* ]]
check $? "extendedKeyUsage is serverAuth"
openssl verify -purpose sslserver -CAfile "$fresh/web-cert.pem" "$fresh/web-cert.pem" >/dev/null 2>&1
check $? "it verifies as a TLS server's certificate when trusted itself"
[ "$(stat -c %a "$fresh/web-key.pem")" = 600 ]
check $? "the key is readable by its owner only"
before=$(cat "$fresh/web-cert.pem")
output=$(run_script "$fresh")
[[ $output == keeping* ]] && [ "$(cat "$fresh/web-cert.pem")" = "$before" ]
check $? "a second run keeps the leaf certificate it made ($output)"

# An upgrade over an authority an earlier version made (its very command): replaced with its key.
old=$work/old
self_signed "$old" "/CN=$host" "DNS:$host,DNS:localhost,IP:127.0.0.1,IP:::1,IP:192.0.2.7"
old_key=$(cat "$old/web-key.pem")
output=$(run_script "$old")
[[ $output == *"replacing"* ]] && [[ $(extensions "$old/web-cert.pem") == *"CA:FALSE"* ]] &&
  [ "$(cat "$old/web-key.pem")" != "$old_key" ]
check $? "an authority an earlier version made is replaced, key and all ($output)"
# Made when the machine had another name: still ours.
renamed=$work/renamed
self_signed "$renamed" "/CN=old-name" "DNS:old-name,DNS:localhost,IP:127.0.0.1,IP:::1"
run_script "$renamed" >/dev/null
[[ $(extensions "$renamed/web-cert.pem") == *"CA:FALSE"* ]]
check $? "an authority an earlier version made under another host name is replaced"

# Certificates of the site's own: kept as they are, whatever they look like.
site_ca=$work/site-ca
self_signed "$site_ca" "/O=Site/CN=Site CA" "DNS:ca.site.example"
mkdir -p "$work/issued"
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$work/issued/web-key.pem" \
  -out "$work/issued/request.pem" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:TRUE\n' "$host" \
  >"$work/issued/extensions"
openssl x509 -req -in "$work/issued/request.pem" -CA "$site_ca/web-cert.pem" -CAkey "$site_ca/web-key.pem" \
  -CAcreateserial -days 30 -extfile "$work/issued/extensions" -out "$work/issued/web-cert.pem" 2>/dev/null
declare -A foreign=(
  [site-authority]="self_signed $work/site-authority /O=Site/CN=$host DNS:$host,DNS:localhost,IP:127.0.0.1,IP:::1"
  [other-names]="self_signed $work/other-names /CN=$host DNS:pa.site.example,DNS:localhost,IP:127.0.0.1"
  [leaf]="self_signed $work/leaf /CN=$host DNS:$host,DNS:localhost,IP:127.0.0.1,IP:::1 -addext basicConstraints=critical,CA:FALSE"
  [issued]=":"
  [not-a-certificate]="mkdir -p $work/not-a-certificate"
)
for name in "${!foreign[@]}"; do
  folder=$work/$name
  ${foreign[$name]}
  [ "$name" = not-a-certificate ] && echo "the site's notes" >"$folder/web-cert.pem"
  kept=$(cat "$folder/web-cert.pem")
  output=$(run_script "$folder")
  [[ $output == keeping* ]] && [ "$(cat "$folder/web-cert.pem")" = "$kept" ]
  check $? "the site's certificate ($name) is kept ($output)"
done
# --force still replaces anything.
run_script "$work/leaf" >/dev/null
sh "$script" "$work/leaf" "$user" --force >/dev/null
[[ $(openssl x509 -in "$work/leaf/web-cert.pem" -noout -subject) == "subject=CN = $host" ]]
check $? "--force replaces a certificate that would be kept"

[ "$failures" -eq 0 ] && echo "all checks held" || echo "$failures checks failed"
[ "$failures" -eq 0 ]
