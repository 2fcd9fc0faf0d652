#!/usr/bin/env bash
# Boards as Slurm's generic resource "tk40912", end to end on one host: munged,
# slurmctld and two slurmd on loopback (nodes node1 and node2), each node with
# a board host of two simulated boards whose devices are its gres.conf File=
# lines, and the recipe's TaskProlog. 20 jobs of one board each run a program
# with tk40912run --lock=fail on the board the TaskProlog exported; every
# result must be right and no two jobs may have held one board at once.
# Needs root (the daemons) and exits 77 (skipped) without it or without Slurm.
#   boards_as_gres_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${TK_SLURM_JOBS:-20}

skip() { echo "skipped: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons need root"
for tool in munged slurmctld slurmd sbatch squeue scontrol; do
  command -v "$tool" >/dev/null || skip "no $tool (scripts/setup installs slurm-wlm and munge)"
done
program=$build/examples/arm/return7-cluster.abs
[ -e "$program" ] || skip "no ARM example programs (TK_BOARD_SDK)"

# Searchable by every user: munged refuses a socket directory that is not.
work=$(mktemp -d /tmp/tk40912-slurm-XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $1" >&2
  for log in "$work"/*.log; do [ -e "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
# waits up to $1 seconds for the command after it to succeed
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munge, with a key and a socket of the test's own
mkdir -p "$work/munge"
chmod 0755 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 0400 "$work/munge/munge.key"
munged --force --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed" \
  2>>"$work/munged.log" &
pids+=($!)
wait_for 20 test -S "$work/munge/socket" || fail "munged did not start"

# The board hosts, which must be up before slurmd: it checks every File=.
for node in node1 node2; do
  mkdir -p "$work/$node"
  "$build/sim/tk40912sim" --serve --boards=2 --device-dir="$work/$node/devices" \
    --ready-file="$work/$node/ready" 2>"$work/$node-host.log" &
  pids+=($!)
done
for node in node1 node2; do wait_for 30 test -e "$work/$node/ready" || fail "the board host of $node did not start"; done

ctld_port=$(free_port)
port1=$(free_port)
port2=$(free_port)
mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<CONF
ClusterName=tk40912test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
# Start the next job on a board as soon as one ends (the default waits up to 3 s).
SchedulerParameters=batch_sched_delay=0,sched_min_interval=100000
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MailProg=/bin/true
GresTypes=tk40912
TaskProlog=$source_dir/contrib/slurm/tk40912-taskprolog
NodeName=node1 NodeHostname=localhost NodeAddr=127.0.0.1 Port=$port1 CPUs=2 Gres=tk40912:2 State=UNKNOWN
NodeName=node2 NodeHostname=localhost NodeAddr=127.0.0.1 Port=$port2 CPUs=2 Gres=tk40912:2 State=UNKNOWN
PartitionName=boards Nodes=node1,node2 Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
cat >"$work/gres.conf" <<CONF
AutoDetect=off
NodeName=node1 Name=tk40912 File=$work/node1/devices/tk40912pci[00-01]
NodeName=node2 Name=tk40912 File=$work/node2/devices/tk40912pci[00-01]
CONF
export SLURM_CONF=$work/slurm.conf

slurmctld -D -i -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!)
for node in node1 node2; do
  slurmd -D -N "$node" -f "$SLURM_CONF" >/dev/null 2>&1 &
  pids+=($!)
done
idle_nodes() { [ "$(sinfo -h -o '%t' -n node1,node2 2>/dev/null | sort -u | tr -d '\n')" = idle ]; }
wait_for 60 idle_nodes || fail "the nodes did not come up: $(sinfo 2>&1)"

# Each job: the board it was given, its hold on it, and the times it held it.
cat >"$work/job.sh" <<'JOB'
#!/usr/bin/env bash
set -u
began=$(date +%s.%N)
"$TK40912_RUN" "$TK40912_PROGRAM" -c0 -q -v -t60000 --lock=fail
code=$?
ended=$(date +%s.%N)
echo "$SLURMD_NODENAME ${TK40912_BOARD:-none} ${TK40912_DEVICE_DIR:-none} $code $began $ended"
JOB
chmod +x "$work/job.sh"
mkdir -p "$work/out"
for i in $(seq "$jobs"); do
  TK40912_RUN=$build/run/tk40912run TK40912_PROGRAM=$program \
    sbatch --quiet --gres=tk40912:1 --export=ALL --output="$work/out/$i.txt" "$work/job.sh" >/dev/null ||
    fail "sbatch of job $i failed"
done
no_jobs() { [ -z "$(squeue -h 2>/dev/null)" ]; }
wait_for 300 no_jobs || fail "the jobs did not finish: $(squeue 2>&1)"

# Every job ran its program to its result on a board of its node, held it
# alone, and no two jobs' times on one board overlap.
python3 - "$work/out" "$work" "$jobs" <<'CHECK'
import os, sys
out, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
runs = []
for name in sorted(os.listdir(out)):
    lines = open(os.path.join(out, name)).read().split("\n")
    fields = lines[-2].split() if len(lines) > 1 else []
    if len(fields) != 6:
        sys.exit(f"job {name} printed: {lines}")
    node, board, directory, code, began, ended = fields
    if code != "7":
        sys.exit(f"job {name} on {node} board {board} exited {code}: {lines}")
    if directory != f"{work}/{node}/devices" or board not in ("0", "1"):
        sys.exit(f"job {name} on {node} got board {board} in {directory}")
    runs.append((node, board, float(began), float(ended)))
if len(runs) != count:
    sys.exit(f"{len(runs)} of {count} jobs reported")
for i, (node, board, began, ended) in enumerate(runs):
    for other in runs[i + 1:]:
        if other[:2] == (node, board) and other[2] < ended and began < other[3]:
            sys.exit(f"two jobs held {node} board {board} at once")
# The time from one job's end to the next one's start on a board.
gaps = []
for key in {run[:2] for run in runs}:
    times = sorted((began, ended) for node, board, began, ended in runs if (node, board) == key)
    gaps += [later[0] - earlier[1] for earlier, later in zip(times, times[1:])]
gaps.sort()
gap = f"; between two jobs on one board {gaps[0]:.2f}/{gaps[len(gaps) // 2]:.2f}/{gaps[-1]:.2f} s" if gaps else ""
print(f"{count} jobs, every result right, no board held twice at once{gap}")
CHECK
