#!/usr/bin/env bash
# Resident memory of one agent run against the transfer sink on loopback,
# with the transfer and heartbeat tiers in plain text or over mutual TLS.
# Prints the agent's VmRSS and RssAnon (KiB) after RUN seconds.
#   usage: bench/tls_rss.sh BUILD [plain|tls]   (env: RUN=60)
# Certificates for the TLS run are made with openssl in the run's directory.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?usage: bench/tls_rss.sh BUILD [plain|tls]}
MODE=${2:-plain}
RUN=${RUN:-60}
ZK_PORT=${ZK_PORT:-21822}
AGENT_HTTP=${AGENT_HTTP:-19892}
WORK=$(mktemp -d /tmp/tls_rss.XXXXXX)
. bench/agent_env.sh
agent_env_binaries "$(cd "$BUILD" && pwd)"

if [ "$MODE" = tls ]; then
  PKI=$WORK/pki
  mkdir -p "$PKI"
  (
    cd "$PKI"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca 2>/dev/null
    for who in server client; do
      openssl req -newkey rsa:2048 -nodes -keyout "$who.key" -out "$who.csr" -subj "/CN=$who" 2>/dev/null
      printf 'subjectAltName=IP:127.0.0.1\n' >"$who.ext"
      openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$who.pem" -days 2 \
        -extfile "$who.ext" 2>/dev/null
    done
  )
  SINK_ARGS=(--tls-cert "$PKI/server.pem" --tls-key "$PKI/server.key" --tls-ca "$PKI/ca.pem")
fi
agent_env_start
if [ "$MODE" = tls ]; then
  tls="{\"ca_file\": \"$PKI/ca.pem\", \"cert_file\": \"$PKI/client.pem\", \"key_file\": \"$PKI/client.key\", \"server_name\": \"\"}"
  jq ".transfer.tls = $tls | .heartbeat.tls = $tls" "$WORK/agent/cfg.json" >"$WORK/agent/cfg.tls.json"
  mv "$WORK/agent/cfg.tls.json" "$WORK/agent/cfg.json"
fi
# The agent's pages dropped from the page cache first, so that every build
# maps them as read from disk, as after an installation: a binary just linked
# or copied had up to 0.4 MiB more of its pages resident.
sync "$AGENT"
dd if="$AGENT" iflag=nocache count=0 status=none
agent_env_run_agent
sleep "$RUN"
kill -0 "$AGENT_PID" 2>/dev/null || { echo "tls_rss: the agent ended; see $WORK/agent.out" >&2; exit 1; }
sent=$(grep -c '^Update ' "$WORK/sink.log" || true)
# The executable's own pages apart: what a larger binary adds shows there.
exe_kib=$(awk -v exe="$(readlink "/proc/$AGENT_PID/exe")" \
  '/^[0-9a-f]+-/ {mine = ($6 == exe)} mine && $1 == "Rss:" {sum += $2} END {print sum}' "/proc/$AGENT_PID/smaps")
echo "$MODE VmRSS_KiB=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$AGENT_PID/status")" \
  "RssAnon_KiB=$(awk '$1 == "RssAnon:" {print $2}' "/proc/$AGENT_PID/status") exe_KiB=$exe_kib updates_at_sink=$sent"
echo "tls_rss: logs in $WORK" >&2
