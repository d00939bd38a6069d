#!/usr/bin/env bash
# A batch as one Slurm job array of four tasks, each converting its share of a
# tree with --keep-tree and a report of its own, on a one-node cluster that
# this script starts in a scratch folder: munged with its own key and socket,
# slurmctld and slurmd with their own slurm.conf and free ports. System-wide
# munge or Slurm services, running or not, are neither used nor disturbed.
# Then the same array again with --skip-existing.
# Usage: slurm_array.sh TESSALINE-CONVERT
# Exits 77 (skip) only when the cluster itself cannot be had here, saying why.
set -u
exe=$1
export PATH=/usr/sbin:/sbin:$PATH
export LC_ALL=C

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in munged munge unmunge slurmctld slurmd sbatch squeue scontrol sinfo scancel pngcheck; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$(id -u)" = 0 ] || skip "the daemons of a test cluster run as root here"
[ -x "$exe" ] || fail "no converter at $exe"

scratch=$(mktemp -d)
mkdir -p "$scratch/munge" "$scratch/slurm/state" "$scratch/slurm/spool" \
  "$scratch/jobs" "$scratch/reports/first" "$scratch/reports/again" "$scratch/out"
munge_socket=$scratch/munge/socket
# Nothing from a cluster around the test (run inside a job, say) reaches the
# commands: only its own configuration.
for v in $(compgen -e | grep -E '^(SLURM|SBATCH|SALLOC|SRUN|SQUEUE|SINFO|SCONTROL)_'); do unset "$v"; done
export SLURM_CONF=$scratch/slurm/slurm.conf

munged_pid='' ctld_pid='' slurmd_pid='' job=''
stop_pid() { # PID: TERM, then KILL if it outlives a deadline
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  local until=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $until ]; do sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  # A job left over from a failure would go on without its daemons.
  if [ -n "$job" ] && [ -n "$ctld_pid" ] && kill -0 "$ctld_pid" 2>/dev/null; then
    scancel "$job" 2>/dev/null
    local until=$((SECONDS + 30))
    while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ] && [ $SECONDS -lt $until ]; do sleep 0.2; done
  fi
  stop_pid "$slurmd_pid"
  stop_pid "$ctld_pid"
  stop_pid "$munged_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

show_log() { # FILE: its last lines, to tell what went wrong
  echo "---- last lines of ${1#"$scratch"/} ----"
  tail -n 40 "$1" 2>/dev/null
}

# Waits until the command succeeds, at most LIMIT seconds, and not once it
# returns 2 (what it waits for has died); the exit status says whether it did.
wait_for() { # LIMIT COMMAND...
  local limit=$1 rc
  shift
  local until=$((SECONDS + limit))
  while :; do
    "$@"
    rc=$?
    [ $rc = 0 ] && return 0
    [ $rc = 2 ] || [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
}

# munged: a key of its own, readable by its owner only.
dd if=/dev/urandom of="$scratch/munge/key" bs=1024 count=1 status=none
chmod 0400 "$scratch/munge/key"
munged --foreground --force --socket="$munge_socket" --key-file="$scratch/munge/key" \
  --pid-file="$scratch/munge/pid" --log-file="$scratch/munge/log" \
  --seed-file="$scratch/munge/seed" >"$scratch/munge/out" 2>&1 &
munged_pid=$!
munge_works() {
  kill -0 "$munged_pid" 2>/dev/null || return 2
  munge -n -S "$munge_socket" 2>/dev/null | unmunge -S "$munge_socket" >/dev/null 2>&1 || return 1
}
if ! wait_for 30 munge_works; then
  show_log "$scratch/munge/out"
  show_log "$scratch/munge/log"
  skip "munged with its own key and socket did not start"
fi

# Two ports that nothing listens on, on any address.
listening_ports() {
  local local_address state rest
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    while read -r _ local_address _ state rest; do
      [ "$state" = 0A ] && echo $((16#${local_address##*:}))
    done
}
free_port() { # AVOID: a port in the range 20000-59999 that is not in use
  local used p
  used=$(listening_ports)
  while :; do
    p=$((20000 + RANDOM % 40000))
    [ "$p" != "$1" ] && ! grep -qx "$p" <<<"$used" && break
  done
  echo "$p"
}

node=$(hostname -s)
[ -n "$node" ] || skip "the machine has no host name"
# The node's sockets, cores and threads as slurmd finds them, so that the
# configuration matches the hardware.
hardware=$(slurmd -C 2>/dev/null | sed -n 's/^NodeName=[^ ]* //p' | head -n 1)
[ -n "$hardware" ] || hardware="CPUs=$(nproc)"

write_conf() { # CTLD-PORT SLURMD-PORT
  cat >"$SLURM_CONF" <<CONF
ClusterName=tessaline
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge_socket
CredType=cred/munge
StateSaveLocation=$scratch/slurm/state
SlurmdSpoolDir=$scratch/slurm/spool
SlurmctldPidFile=$scratch/slurm/slurmctld.pid
SlurmdPidFile=$scratch/slurm/slurmd.pid
SlurmctldLogFile=$scratch/slurm/slurmctld.log
SlurmdLogFile=$scratch/slurm/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SchedulerType=sched/backfill
SlurmdTimeout=120
MinJobAge=300
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=tessaline Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
}

ctld_up() {
  kill -0 "$ctld_pid" 2>/dev/null || return 2
  scontrol ping 2>/dev/null | grep -q 'is UP' || return 1
}
node_idle() {
  kill -0 "$slurmd_pid" 2>/dev/null || return 2
  [ "$(sinfo -h -N -n "$node" -o %t 2>/dev/null)" = idle ] || return 1
}
# Another program may take a port between its choice and the daemon's bind:
# then again with other ports.
started=
for attempt in 1 2 3; do
  ctld_port=$(free_port 0)
  slurmd_port=$(free_port "$ctld_port")
  write_conf "$ctld_port" "$slurmd_port"
  rm -rf "$scratch"/slurm/*.log "$scratch"/slurm/*.out "$scratch"/slurm/state/* "$scratch"/slurm/spool/*
  slurmctld -D -f "$SLURM_CONF" >"$scratch/slurm/slurmctld.out" 2>&1 &
  ctld_pid=$!
  if wait_for 60 ctld_up; then
    slurmd -D -f "$SLURM_CONF" >"$scratch/slurm/slurmd.out" 2>&1 &
    slurmd_pid=$!
    if wait_for 60 node_idle; then
      started=1
      break
    fi
  fi
  stop_pid "$slurmd_pid"
  stop_pid "$ctld_pid"
  slurmd_pid='' ctld_pid=''
  grep -qs 'Address already in use' "$scratch"/slurm/*.log "$scratch"/slurm/*.out || break
  echo "port taken in the meantime (attempt $attempt), trying others"
done
if [ -z "$started" ]; then
  for f in "$scratch"/slurm/slurmctld.out "$scratch"/slurm/slurmctld.log \
    "$scratch"/slurm/slurmd.out "$scratch"/slurm/slurmd.log; do
    show_log "$f"
  done
  sinfo -N -l 2>&1
  skip "the one-node Slurm cluster (node $node, ports $ctld_port and $slurmd_port) did not come up"
fi
echo "cluster up: node $node, slurmctld on port $ctld_port, slurmd on port $slurmd_port ($SECONDS s)"

# 200 small 24-bit bitmaps of several sizes in 10 folders, one with spaces in
# its name, with random pixels.
header=''
le() { # VALUE BYTES: appends VALUE to $header, little-endian, as printf escapes
  local i
  for ((i = 0; i < $2; i++)); do
    printf -v header '%s\\x%02x' "$header" $(($1 >> (8 * i) & 255))
  done
}
write_bmp() { # FILE WIDTH HEIGHT
  local row=$((($2 * 3 + 3) / 4 * 4))
  local size=$((row * $3))
  header=BM
  le $((54 + size)) 4
  le 0 4
  le 54 4
  le 40 4
  le "$2" 4
  le "$3" 4
  le 1 2
  le 24 2
  le 0 4
  le "$size" 4
  le 2835 4
  le 2835 4
  le 0 8
  {
    printf %b "$header"
    head -c "$size" /dev/urandom
  } >"$1"
}
tree=$scratch/tree
out=$scratch/out
for d in 0 1 2 3 4 5 6 7 8 9; do
  folder=$tree/d$d
  [ $d = 7 ] && folder="$tree/d 7 with spaces"
  mkdir -p "$folder"
  for f in $(seq 0 19); do
    write_bmp "$folder/p$f.bmp" $((1 + (d + f) % 9)) $((1 + f % 5))
  done
done
find "$tree" -name '*.bmp' | sort >"$scratch/bitmaps"
bitmaps=$(wc -l <"$scratch/bitmaps")
[ "$bitmaps" = 200 ] || fail "made $bitmaps bitmaps, not 200"
# The PNG that --keep-tree writes for each bitmap.
sed -e "s|^$tree/|$out/|" -e 's|\.bmp$|.png|' "$scratch/bitmaps" >"$scratch/pngs-wanted"

# Submits the array for PASS with EXTRA options, waits for its four tasks to
# end, and checks that each completed with exit code 0.
run_array() { # PASS [EXTRA]
  local pass=$1 extra=${2:-}
  local command
  # The first line tells that Slurm ran the task's script at all.
  command='echo "task $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_TASK_COUNT started"; '
  command+="exec $(printf %q "$exe") -q -j 1 $extra --keep-tree -o $(printf %q "$out")"
  command+=" --shard=\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT"
  command+=" --report=$(printf %q "$scratch/reports/$pass")/\$SLURM_ARRAY_TASK_ID.jsonl"
  command+=" $(printf %q "$tree")"
  local submitted
  submitted=$(sbatch --parsable --array=1-4 --ntasks=1 --cpus-per-task=1 \
    --job-name="tessaline-$pass" --chdir="$scratch" \
    --output="$scratch/jobs/$pass-%a.out" --wrap="$command" 2>&1) ||
    fail "sbatch refused the $pass array: $submitted"
  job=${submitted%%;*}
  echo "$pass: job array $job submitted ($SECONDS s)"
  # sbatch --wait polls every 10 s; squeue lists the array until its last
  # task has ended.
  local until=$((SECONDS + 100)) listed
  while :; do
    # A busy slurmctld may not answer at once: an error is asked again.
    if listed=$(squeue -h -j "$job" -o '%i %t %R' 2>&1) && [ -z "$listed" ]; then
      break
    fi
    # The node could not start a task (slurmd or slurmstepd at fault): held,
    # it would wait for ever.
    if grep -q 'launch_failed' <<<"$listed"; then
      echo "$listed"
      show_log "$scratch/slurm/slurmd.log"
      skip "Slurm could not launch the tasks of the $pass array on node $node"
    fi
    if [ $SECONDS -ge $until ]; then
      echo "$listed"
      scontrol show job "$job"
      show_log "$scratch/slurm/slurmctld.log"
      show_log "$scratch/slurm/slurmd.log"
      fail "the $pass array did not end within 100 s"
    fi
    sleep 0.2
  done
  local states
  states=$(scontrol -o show job "$job" |
    sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .* ExitCode=\([0-9:]*\).*/ArrayTaskId=\1 \2 ExitCode=\3/p' |
    sort)
  echo "$states" | sed "s/^/$pass: /"
  local want
  want=$(printf 'ArrayTaskId=%s COMPLETED ExitCode=0:0\n' 1 2 3 4)
  if [ "$states" != "$want" ]; then
    scontrol -o show job "$job"
    for f in "$scratch"/jobs/"$pass"-*.out; do show_log "$f"; done
    local k
    for k in 1 2 3 4; do
      if ! grep -qs "^task $k of 4 started" "$scratch/jobs/$pass-$k.out"; then
        show_log "$scratch/slurm/slurmd.log"
        skip "Slurm did not run task $k of the $pass array"
      fi
    done
    fail "not every task of the $pass array completed with exit code 0"
  fi
  job=
}

# Every source in the reports of PASS whose outcome is OUTCOME, one a line.
sources() { # PASS OUTCOME
  cat "$scratch/reports/$1"/*.jsonl | grep "\"outcome\":\"$2\"" |
    sed 's/^{"source":"\(\([^"\\]\|\\.\)*\)".*/\1/' | sort
}

# The reports of PASS hold one OUTCOME line for each bitmap and nothing else.
reports_account_for_all() { # PASS OUTCOME WHOSE
  sources "$1" "$2" >"$scratch/$1-$2"
  if ! diff "$scratch/bitmaps" "$scratch/$1-$2" >"$scratch/$1-$2-diff"; then
    head -n 20 "$scratch/$1-$2-diff"
    fail "$3 reports do not have exactly one \"$2\" line for each bitmap (< bitmap, > reported)"
  fi
  lines=$(cat "$scratch/reports/$1"/*.jsonl | wc -l)
  [ "$lines" = "$bitmaps" ] || fail "$3 reports have $lines lines for $bitmaps bitmaps"
}

run_array first

# One PNG for each bitmap, at its place under the output folder, and nothing else.
find "$out" -type f | sort >"$scratch/pngs-found"
if ! diff "$scratch/pngs-wanted" "$scratch/pngs-found" >"$scratch/pngs-diff"; then
  head -n 20 "$scratch/pngs-diff"
  fail "the output folder does not hold exactly one PNG for each bitmap (< wanted, > found)"
fi
temporaries=$(find "$scratch" -name '.tessaline-*')
[ -z "$temporaries" ] || fail "temporary files were left: $temporaries"
tr '\n' '\0' <"$scratch/pngs-found" | xargs -0 pngcheck -q >"$scratch/pngcheck" 2>&1 || {
  head -n 20 "$scratch/pngcheck"
  fail "pngcheck finds PNGs that are not valid"
}
# Each task did a share: four reports, none empty, one line for each bitmap.
for k in 1 2 3 4; do
  [ -s "$scratch/reports/first/$k.jsonl" ] || fail "task $k wrote no report lines"
  echo "first: task $k converted $(wc -l <"$scratch/reports/first/$k.jsonl") files"
done
reports_account_for_all first converted the

# The same array again: every file is kept as it is, and said to be skipped.
(cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/sums-first"
run_array again --skip-existing
reports_account_for_all again skipped "the rerun's"
(cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/sums-again"
cmp -s "$scratch/sums-first" "$scratch/sums-again" || fail "the rerun changed PNGs it should have kept"
[ -z "$(find "$scratch" -name '.tessaline-*')" ] || fail "the rerun left temporary files"

echo "slurm array ok: $bitmaps bitmaps in 4 shares, converted once and then all skipped ($SECONDS s)"
