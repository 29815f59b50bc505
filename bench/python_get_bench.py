"""One conn.get("LED") from Python beside the same Get through the C++ client library, in one
run against the simulator on loopback: the Python layer's cost shows as the ratio."""

import json
import statistics
import subprocess
import sys
import time

import sorvik
from sorvik.testing import Controller

ROUNDS = 5
CALLS = 2000


def python_get_seconds() -> float:
    """The median over ROUNDS of the mean time of one get over CALLS calls."""
    with Controller() as sim, sorvik.Plc().connect("PLC_1") as conn:
        for _ in range(200):
            conn.get("LED")
        rounds = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            for _ in range(CALLS):
                conn.get("LED")
            rounds.append((time.perf_counter() - start) / CALLS)
        return statistics.median(rounds)


def cpp_get_seconds(client_bench: str) -> float:
    """The C++ benchmark's Get through the client library, median of ROUNDS repetitions."""
    out = subprocess.run(
        [client_bench, "--benchmark_filter=BM_GetThroughTheClientLibrary",
         f"--benchmark_repetitions={ROUNDS}", "--benchmark_min_time=0.5",
         "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    median = next(b for b in runs if b.get("aggregate_name") == "median")
    return median["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[median["time_unit"]]


def main() -> None:
    cpp = cpp_get_seconds(sys.argv[1])
    python = python_get_seconds()
    print(f"Get LED through C++ client library: {cpp * 1e6:8.1f} us")
    print(f"conn.get('LED') from Python:        {python * 1e6:8.1f} us")
    print(f"ratio Python / C++:                 {python / cpp:8.3f}  (aim: at most 1.15)")


if __name__ == "__main__":
    main()
