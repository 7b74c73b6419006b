#!/usr/bin/env bash
# A single-node Slurm cluster on this machine, to try the engine's --slurm studies:
# Debian 12's slurm-wlm and munge, slurmctld and slurmd on localhost.
#
#   tools/slurm-local.sh start    installs what is missing, starts munged, slurmctld and
#                                 slurmd, waits until the node takes jobs
#   tools/slurm-local.sh status   daemons, node and queue; exit 0 when the cluster answers
#   tools/slurm-local.sh stop     cancels every job, waits for an empty queue, stops the
#                                 daemons
#
# Runs as root (it writes /etc/slurm/slurm.conf and starts daemons). Ports 6817/6818 and
# /etc/slurm/slurm.conf are machine-wide: one cluster at a time, and a slurm.conf this
# script did not write is never overwritten. SLURM_LOCAL_TIMEOUT (seconds, default 60)
# bounds every wait. Start and stop may be repeated.
set -euo pipefail

conf=/etc/slurm/slurm.conf
marker="# Written by zarvo's tools/slurm-local.sh: a single-node cluster on this machine."
state_dir=/var/lib/slurm/slurmctld
spool_dir=/var/lib/slurm/slurmd
log_dir=/var/log/slurm
ctld_pid=/run/slurmctld.pid
slurmd_pid=/run/slurmd.pid
munge_key=/etc/munge/munge.key
munge_pid=/run/munge/munged.pid
partition=zarvo
timeout=${SLURM_LOCAL_TIMEOUT:-60}

say() { printf 'slurm-local: %s\n' "$*"; }
die() { printf 'slurm-local: %s\n' "$*" >&2; exit 1; }

usage() {
  echo "usage: $0 start | stop | status" >&2
  exit 2
}

need_root() {
  [[ $(id -u) -eq 0 ]] || die "run as root: it writes $conf and starts the munge and Slurm daemons."
}

# Waits until "$@" succeeds, at most $timeout seconds; 0 when it did.
wait_for() {
  local deadline=$((SECONDS + timeout))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The pid in file $1 when that process is alive and runs program $2.
live_pid() {
  local pid
  [[ -s $1 ]] || return 1
  pid=$(<"$1")
  [[ $pid =~ ^[0-9]+$ ]] && [[ -r /proc/$pid/comm ]] || return 1
  [[ $(</proc/"$pid"/comm) == "$2"* ]] || return 1
  echo "$pid"
}

install_packages() {
  local missing=() p
  for p in slurm-wlm munge; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

munge_answers() { munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1; }

start_munge() {
  if munge_answers; then
    say "munged is running"
    return
  fi
  # munged refuses to run as root: its folders, log and key belong to the munge user.
  install -d -o munge -g munge -m 0755 /run/munge
  install -d -o munge -g munge -m 0700 /var/log/munge
  install -d -o munge -g munge -m 0711 /var/lib/munge
  install -d -m 0755 /etc/munge
  chown munge:munge /etc/munge
  chmod 0700 /etc/munge
  [[ -s $munge_key ]] || mungekey --create --keyfile="$munge_key"
  chown munge:munge "$munge_key"
  chmod 0400 "$munge_key"
  touch /var/log/munge/munged.log
  chown munge:munge /var/log/munge/munged.log
  runuser -u munge -- /usr/sbin/munged
  wait_for munge_answers || die "munged did not answer within ${timeout} s; see /var/log/munge/munged.log."
  say "munged started"
}

# slurm.conf for this machine. The node's size is read from `slurmd -C` at every start: a
# RealMemory above what slurmd finds drains the node.
conf_text() {
  local node hw
  node=$(hostname -s)
  hw=$(slurmd -C | head -1) || die "slurmd -C failed: cannot read this machine's processors and memory."
  hw=${hw#NodeName=* }
  cat <<EOF
$marker
# Remove this file (after "$0 stop") to use another configuration.
ClusterName=zarvo-local
SlurmctldHost=$node(127.0.0.1)
SlurmUser=slurm
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$state_dir
SlurmdSpoolDir=$spool_dir
SlurmctldPidFile=$ctld_pid
SlurmdPidFile=$slurmd_pid
SlurmctldLogFile=$log_dir/slurmctld.log
SlurmdLogFile=$log_dir/slurmd.log
# No cgroups on a plain machine or container.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
# Cores, not whole nodes, so array tasks run side by side.
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
# A job whose dependency can no longer be met is cancelled instead of pending forever.
DependencyParameters=kill_invalid_depend
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 $hw State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

conf_is_ours() {
  if [[ -e $conf ]] && ! grep -qxF "$marker" "$conf"; then
    die "$conf exists and was not written by this script; it is left alone. Move it away to start the local cluster."
  fi
}

write_conf() {
  local text
  conf_is_ours
  text=$(conf_text)
  if [[ -e $conf ]] && [[ $(<"$conf") == "$text" ]]; then
    return 1
  fi
  mkdir -p "$(dirname "$conf")"
  printf '%s\n' "$text" >"$conf.tmp"
  chmod 0644 "$conf.tmp"
  mv "$conf.tmp" "$conf"
  say "wrote $conf"
  return 0
}

node_state() { sinfo -h -N -n "$(hostname -s)" -o %T 2>/dev/null | head -1; }

node_usable() {
  case $(node_state) in
    idle | mixed | allocated | completing) return 0 ;;
    *) return 1 ;;
  esac
}

start() {
  need_root
  conf_is_ours
  install_packages
  start_munge
  local changed=0
  write_conf && changed=1
  install -d -o slurm -g slurm -m 0755 "$state_dir" "$log_dir"
  install -d -m 0755 "$spool_dir"
  local t0=$SECONDS
  if live_pid "$ctld_pid" slurmctld >/dev/null; then
    say "slurmctld is running"
    if ((changed)); then
      scontrol reconfigure || die "scontrol reconfigure failed; see $log_dir/slurmctld.log."
    fi
  else
    slurmctld || die "slurmctld did not start; see $log_dir/slurmctld.log."
    say "slurmctld started"
  fi
  if live_pid "$slurmd_pid" slurmd >/dev/null; then
    say "slurmd is running"
  else
    slurmd || die "slurmd did not start; see $log_dir/slurmd.log."
    say "slurmd started"
  fi
  if ! wait_for node_usable; then
    local state
    state=$(node_state)
    # A node left down or drained by an earlier run comes back once its configuration fits.
    if [[ $state == down* || $state == drain* ]]; then
      scontrol update NodeName="$(hostname -s)" State=RESUME || true
      wait_for node_usable || true
    fi
    node_usable || die "the node is \"${state:-not answering}\" after ${timeout} s, not idle; see" \
      "$log_dir/slurmctld.log and $log_dir/slurmd.log (sinfo -R gives the reason)."
  fi
  say "node $(hostname -s) is $(node_state) ($((SECONDS - t0)) s); partition \"$partition\"; try: sinfo"
}

queue_empty() { [[ -z $(squeue -h -o %i 2>/dev/null) ]]; }
munge_gone() { ! live_pid "$munge_pid" munged >/dev/null; }
daemons_gone() { ! live_pid "$ctld_pid" slurmctld >/dev/null && ! live_pid "$slurmd_pid" slurmd >/dev/null; }

stop() {
  need_root
  local pid
  if daemons_gone; then
    say "slurmctld and slurmd are not running"
  elif live_pid "$ctld_pid" slurmctld >/dev/null; then
    # Daemons shut down under running jobs leave their steps orphaned: empty the queue first.
    if ! queue_empty; then
      say "cancelling every job"
      scancel --partition="$partition" 2>/dev/null || true
      squeue -h -o %i | xargs -r scancel 2>/dev/null || true
      wait_for queue_empty || die "the queue is not empty after ${timeout} s; see squeue. The daemons are left running."
    fi
    scontrol shutdown >/dev/null || true
  fi
  if ! daemons_gone; then
    # A slurmd without its controller (or the other way round) is stopped by its pid.
    if ! wait_for daemons_gone; then
      for pid in $(live_pid "$ctld_pid" slurmctld) $(live_pid "$slurmd_pid" slurmd); do
        kill "$pid" 2>/dev/null || true
      done
      wait_for daemons_gone || die "slurmctld or slurmd still runs after ${timeout} s."
    fi
    say "slurmctld and slurmd stopped"
  fi
  if pid=$(live_pid "$munge_pid" munged); then
    kill "$pid"
    wait_for munge_gone || die "munged still runs after ${timeout} s."
    say "munged stopped"
  fi
}

status() {
  local rc=0 pid
  if pid=$(live_pid "$munge_pid" munged); then say "munged: running (pid $pid)"; else say "munged: not running"; fi
  if pid=$(live_pid "$ctld_pid" slurmctld); then say "slurmctld: running (pid $pid)"; else say "slurmctld: not running"; fi
  if pid=$(live_pid "$slurmd_pid" slurmd); then say "slurmd: running (pid $pid)"; else say "slurmd: not running"; fi
  if node_usable; then
    sinfo
    squeue
  else
    say "the cluster does not answer (node state: \"$(node_state)\")"
    rc=3
  fi
  return $rc
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) usage ;;
esac
