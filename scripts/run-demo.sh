#!/usr/bin/env bash
# Starts the agent in the foreground with a demo configuration whose files all
# live under ./run (logs, resend buffer, fatal.log). The agent's address is
# 127.0.0.2, so nothing it reports names or leaves this host. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
AGENT=${1:-build/agent}
RUN=$PWD/run
mkdir -p "$RUN/log" "$RUN/data/resend" "$RUN/data/resend_gray" "$RUN/plugin"

cat > "$RUN/cfg.json" <<JSON
{
  "ip": "127.0.0.2",
  "zk": "127.0.0.1:21810",
  "plugin": {"dir": "$RUN/plugin", "wget": ""},
  "heartbeat": {"addr": "", "ns": "/skywatch3/heartbeat", "enabled": true, "interval": 60,
                "timeout": 5, "alive_interval": 60},
  "transfer": {"addr": "", "ns": "/skywatch3/transfer", "gray": "", "enabled": true,
               "interval": 10, "timeout": 10},
  "interval": {"cpu": 10, "net": 10, "mem": 10, "load": 10, "diskio": 10, "agent": 10},
  "log": {"logdir": "$RUN/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {"cpu": 0.1, "memory": 200},
  "collector": {
    "ifaceprefix": ["eth", "ens", "enp", "lo"],
    "diskstats": {"deviceName": {"whitelist": ["^[sv]d[a-z]+$", "^xvd[a-z]+$", "^nvme[0-9]+n[0-9]+$"],
                                 "blacklist": []}},
    "filesys": {"fileSystem": {"whitelist": ["^ext[234]$", "^xfs$", "^btrfs$"], "blacklist": []},
                "mountDevice": {"whitelist": [], "blacklist": []},
                "mountPoint": {"whitelist": [], "blacklist": ["^/proc", "^/sys", "^/run", "^/dev"]}}
  },
  "http": {"enabled": true, "listen_port": 19880},
  "package": {"size": 100, "frequency": 10, "queuelen": 100000},
  "resend": {"enabled": true, "splittime": 60, "retentiontime": 86400,
             "datadir": "$RUN/data/resend", "datadirgray": "$RUN/data/resend_gray"}
}
JSON

echo "demo: configuration $RUN/cfg.json, logs in $RUN/log (tail -f $RUN/log/corvane_*.log)"
exec "$AGENT" -c "$RUN/cfg.json"
