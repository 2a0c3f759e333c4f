#!/bin/sh
# Sample plugin: the one-minute load average as one numeric value. The agent
# names it after the plugin's MetricName and stamps endpoint and time itself.
read -r one _ < /proc/loadavg
printf '[{"Value": %s, "Tags": "source=loadavg"}]\n' "$one"
