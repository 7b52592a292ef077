#!/usr/bin/python3
# How much of each main-loop stall a benchmark printed was the main thread's own work, as
# perf's sampling saw it. On a virtual machine the thread's CPU clock also runs while the host
# has taken its CPU away; perf's timer does not fire then, which shows as a hole in the
# samples. Run the benchmark with CORVELO_BENCH_STALLS=1 under
#   perf record -k mono -e cpu-clock -F 4000 -o run.perf <benchmark> 2> run.out
# (no call graphs: they make perf drop samples), then: stall_work.py run.out run.perf [4000]
import bisect
import collections
import re
import subprocess
import sys

STALL = re.compile(r"stall ([\d.]+) ms \(cpu ([\d.]+)\) ending at ([\d.]+)")


def stalls_of(path):
    found = []
    for line in open(path):
        match = STALL.match(line)
        if match:
            found.append(tuple(float(value) for value in match.groups()))
    return found


def main_thread_samples(path):
    listing = subprocess.run(["perf", "script", "-i", path, "-F", "tid,time"],
                             capture_output=True, text=True, check=True).stdout
    times = collections.defaultdict(list)
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 2:
            times[fields[0]].append(float(fields[1].rstrip(":")))
    return max(times.values(), key=len)  # the main thread is sampled most


def main():
    out, perf = sys.argv[1], sys.argv[2]
    period_ms = 1000.0 / (float(sys.argv[3]) if len(sys.argv) > 3 else 4000.0)
    samples = main_thread_samples(perf)
    longest = 0.0
    for gap, cpu, end in stalls_of(out):
        first = bisect.bisect_left(samples, end - gap / 1000)
        last = bisect.bisect_right(samples, end)
        work = (last - first) * period_ms
        hole = max(((samples[i + 1] - samples[i]) * 1000 for i in range(first, last - 1)),
                   default=0.0)
        longest = max(longest, work)
        if gap > 16:
            print(f"stall {gap:.1f} ms, CPU clock {cpu:.1f} ms, sampled work {work:.1f} ms, "
                  f"largest hole in the samples {hole:.1f} ms")
    print(f"longest sampled work within one stall: {longest:.1f} ms")


main()
