#!/usr/bin/env bash
# A one-node SLURM cluster on loopback, to try the cluster path on a laptop or in CI:
#   local_cluster.sh up [DIR]     start munged, slurmctld and slurmd; print the SLURM_CONF line
#   local_cluster.sh down [DIR]   stop the daemons that `up` started in DIR, and nothing else
#   local_cluster.sh free-ports   print the first port from SETTLE_SLURM_PORT up that is free
#                                 with the next one, for a cluster beside one already running
# DIR (default $SETTLE_SLURM_DIR, else /tmp/settle-slurm) holds everything the cluster has: its
# configuration, munge key and socket, spool, state, logs and the daemons' process ids. Nothing
# is written outside it and no configuration of the system's own SLURM or munge is used, so those
# are left alone (the ports must be free, though: SETTLE_SLURM_PORT, default 6817, and the next;
# `up` checks both first). Needs root (slurmd starts jobs as their user) and the Debian packages
# slurmctld, slurmd, slurm-client and munge; no init system is used. sudo drops the environment,
# so settings go on its command line: sudo SETTLE_SLURM_PORT=7817 local_cluster.sh up DIR.
# Client commands find the cluster through
#   eval "$(workflows/slurm/local_cluster.sh up)"     # or: export SLURM_CONF=DIR/slurm.conf
set -euo pipefail

usage() {
  echo "usage: local_cluster.sh up|down [DIR] | free-ports" >&2
  exit 2
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
action=$1
dir=${2:-${SETTLE_SLURM_DIR:-/tmp/settle-slurm}}
port=${SETTLE_SLURM_PORT:-6817}
daemons=(munged slurmctld slurmd)
# Seconds each daemon gets to come up, and to go away after SIGTERM before SIGKILL.
START_WAIT=30
STOP_WAIT=10
CONF_MARK="# One node on loopback, written by local_cluster.sh; no accounting database."

fail() {
  echo "local_cluster.sh: $*" >&2
  exit 1
}

# True when the process recorded in DIR/NAME.pid is alive and is the daemon started for DIR (a
# process id can be reused by an unrelated process once the daemon has gone).
is_ours() {
  local name=$1 pid
  pid=$(cat "$dir/$name.pid" 2> /dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  local command
  command=$({ tr '\0' ' ' < "/proc/$pid/cmdline"; } 2> /dev/null) || return 1
  [ "$(basename "${command%% *}")" = "$name" ] && [[ $command == *" "*"$dir/"* ]]
}

wait_until() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" > /dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "$what did not happen within $seconds s; logs in $dir/log"
    sleep 0.2
  done
}

write_slurm_conf() {
  # The node's CPUs and memory as slurmd itself measures them, so it registers as idle.
  local hardware cpus memory
  hardware=$(slurmd -C | head -n 1)
  cpus=$(grep -o 'CPUs=[0-9]*' <<< "$hardware" | cut -d= -f2)
  memory=$(grep -o 'RealMemory=[0-9]*' <<< "$hardware" | cut -d= -f2)
  [ -n "$cpus" ] && [ -n "$memory" ] || fail "cannot read CPUs and memory from slurmd -C"
  cat > "$dir/slurm.conf" << EOF
$CONF_MARK
ClusterName=settle-local
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
# Finished jobs stay known to scontrol for an hour: without accounting, that is where
# Snakemake's executor learns how a job ended.
MinJobAge=3600
# A job whose dependency can never be met is cancelled instead of pending for ever.
SchedulerParameters=kill_invalid_depend
MailProg=/bin/true
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

start_munged() {
  install -d -m 0755 -o munge -g munge "$dir/munge"
  # A key of this cluster's own; munged accepts it only when no one but its user can read it.
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chown munge:munge "$dir/munge/munge.key"
  chmod 0400 "$dir/munge/munge.key"
  setpriv --reuid=munge --regid=munge --init-groups munged \
    --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/munge/munged.log" || fail "munged did not start; see $dir/munge/munged.log"
  wait_until "munged's pid file" "$START_WAIT" test -s "$dir/munge/munged.pid"
  ln -sf munge/munged.pid "$dir/munged.pid"
  wait_until "a munge credential round trip" "$START_WAIT" \
    bash -c "munge -n -S '$dir/munge/munge.socket' | unmunge -S '$dir/munge/munge.socket'"
}

# True when something on this machine listens on TCP port $1 (read from the kernel's tables, so
# no network tools are needed).
port_taken() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v port="$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 4) == port {found = 1}
    END {exit !found}' /proc/net/tcp /proc/net/tcp6 2> /dev/null
}

check_ports() {
  local taken=() p
  for p in "$port" "$((port + 1))"; do
    ! port_taken "$p" || taken+=("$p")
  done
  [ ${#taken[@]} -eq 0 ] ||
    fail "port ${taken[*]} is taken (slurmctld needs $port and slurmd $((port + 1))); choose" \
      "others with SETTLE_SLURM_PORT (with sudo: sudo SETTLE_SLURM_PORT=N ...)"
}

free_ports() {
  [[ $port =~ ^[1-9][0-9]*$ ]] || fail "SETTLE_SLURM_PORT must be a port number, not $port"
  local from=$port
  while port_taken "$port" || port_taken "$((port + 1))"; do
    port=$((port + 2))
    [ "$port" -lt 65000 ] || fail "no free pair of ports from $from up"
  done
  echo "$port"
}

node_is_idle() {
  [ "$(sinfo -h -n localhost -o %T)" = idle ]
}

up() {
  [ "$(id -u)" -eq 0 ] || fail "must run as root (slurmd starts jobs as their user)"
  local name
  for name in munged slurmctld slurmd setpriv sinfo scontrol; do
    command -v "$name" > /dev/null || command -v "/usr/sbin/$name" > /dev/null ||
      fail "$name is missing (Debian packages slurmctld, slurmd, slurm-client, munge)"
  done
  export PATH="$PATH:/usr/sbin"
  [[ $port =~ ^[1-9][0-9]*$ ]] && [ "$port" -lt 65535 ] ||
    fail "SETTLE_SLURM_PORT must be a port number below 65535, not $port"
  mkdir -p "$dir"
  # The daemons' command lines name DIR in this form, which is how they are recognised.
  dir=$(cd "$dir" && pwd)
  for name in "${daemons[@]}"; do
    ! is_ours "$name" || fail "a cluster is already up in $dir; run: local_cluster.sh down $dir"
  done
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    head -n 1 "$dir/slurm.conf" 2> /dev/null | grep -qF "$CONF_MARK" ||
      fail "$dir is not empty and holds no cluster of this script; choose another folder"
    rm -rf "${dir:?}"/*
  fi
  check_ports
  mkdir -p "$dir"/{state,spool,log}
  setpriv --reuid=munge --regid=munge --init-groups test -x "$dir" ||
    fail "the munge user cannot enter $dir; every folder above it must be searchable by all"
  write_slurm_conf
  export SLURM_CONF=$dir/slurm.conf
  # A cluster that comes up only in part is taken down again, so no daemon is left behind.
  trap '[ "${cluster_up:-}" = 1 ] || stop_all' EXIT
  start_munged
  slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start; see $dir/log/slurmctld.log"
  wait_until "slurmctld answering" "$START_WAIT" scontrol ping
  slurmd -f "$SLURM_CONF" -N localhost || fail "slurmd did not start; see $dir/log/slurmd.log"
  wait_until "node localhost becoming idle" "$START_WAIT" node_is_idle
  cluster_up=1
  echo "local_cluster.sh: cluster up in $dir" >&2
  echo "export SLURM_CONF=$SLURM_CONF"
}

stop_daemon() {
  local name=$1 pid deadline
  if ! is_ours "$name"; then
    rm -f "$dir/$name.pid"
    return 0
  fi
  pid=$(cat "$dir/$name.pid")
  kill -TERM "$pid" 2> /dev/null || true
  deadline=$((SECONDS + STOP_WAIT))
  while [ -d "/proc/$pid" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if [ -d "/proc/$pid" ]; then
    echo "local_cluster.sh: $name (pid $pid) ignored SIGTERM for $STOP_WAIT s; killing it" >&2
    kill -KILL "$pid" 2> /dev/null || true
  fi
  rm -f "$dir/$name.pid"
}

stop_all() {
  stop_daemon slurmd
  stop_daemon slurmctld
  stop_daemon munged
}

down() {
  [ -d "$dir" ] || fail "no cluster in $dir"
  dir=$(cd "$dir" && pwd)
  export SLURM_CONF=$dir/slurm.conf PATH="$PATH:/usr/sbin"
  # Jobs still running would outlive slurmd in their step daemons.
  if is_ours slurmctld; then
    timeout 10 bash -c 'squeue -h -o %A | xargs -r scancel' > /dev/null 2>&1 || true
    timeout 10 bash -c 'while [ -n "$(squeue -h -t R,CG -o %A)" ]; do sleep 0.2; done' || true
  fi
  stop_all
  echo "local_cluster.sh: cluster in $dir is down" >&2
}

case $action in
  up) up ;;
  down) down ;;
  free-ports) free_ports ;;
  *) usage ;;
esac
