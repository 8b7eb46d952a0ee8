# Measuring for the benchmark scripts, which source this file.

# Runs a command with its standard output sent to $out (default /dev/null); prints
# "seconds peak-RSS-KiB cpu-seconds". The CPU time (user and system, of the command and its
# children) says more than the elapsed time on a busy machine.
measure_run() {
  python3 - "${out:-/dev/null}" "$@" <<'PY'
import subprocess, sys, tempfile, time
output, command = sys.argv[1], sys.argv[2:]
with tempfile.NamedTemporaryFile("r") as memory, open(output, "wb") as sink:
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", memory.name] + command,
                   stdout=sink, check=True)
    elapsed = time.monotonic() - start
    kib, user, system = memory.read().split()[-3:]
    print(f"{elapsed:.3f} {int(kib)} {float(user) + float(system):.3f}")
PY
}

# What median3 runs; a script that notes more per run (a fourth number) redefines it.
measure() { measure_run "$@"; }

# Reads "seconds KiB cpu [count]" lines; prints the median time, the largest peak, the CPU time
# of the run with the median time, and the sum of the counts (0 without them).
median() {
  sort -n | awk '{t[NR] = $1; c[NR] = $3; s += $4; if ($2 > m) m = $2}
    END {i = int((NR + 1) / 2); print t[i], m, c[i], s + 0}'
}

# Runs "prepare; measure command" three times; prints their median.
median3() {
  local prepare="$1"
  shift
  for _ in 1 2 3; do
    eval "$prepare"
    measure "$@"
  done | median
}
