"""The plant-network lane's figures from a release tree: read and write latencies over a slow
lossy link, change -> watch and change -> gateway -> broker latencies, how soon a pulled cable,
a reboot, a one-way cut and a partitioned broker are told and mended, and how long each
discovery row takes. The lane itself (tests/network) makes and measures them; this runs it on
the given tree and prints what it measured. Needs root, as the lane does; says why and passes
where it cannot run.

plant_network_bench.py [TREE]   (TREE: the release build, build/release by default)
"""

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BOUND = 600  # seconds: the lane takes three minutes at most


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    if os.geteuid() != 0:
        print("plant-network bench skipped: needs root (network namespaces)")
        return 0
    env = dict(os.environ, PLANT_BUILD=tree, PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(
        ["/usr/bin/python3", "-m", "pytest", "-s", "-q", "-rs", "-p", "no:cacheprovider",
         str(ROOT / "tests" / "network")],
        cwd=ROOT, env=env, capture_output=True, text=True, timeout=BOUND,
    )  # fmt: skip
    lines = result.stdout.splitlines()
    figures = [line for line in lines if line.startswith("figure: ")]
    for line in figures:
        print(line[len("figure: "):])
    print(lines[-1] if lines else result.stderr.strip())
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
