"""The Python snippets of README.md and docs/*.md, taken from the files and run as a reader runs
them: each in a fresh interpreter against the simulator of "A first session" (LED.Run flips
every 700 ms), with a settings store of its own."""

import os
import subprocess
import sys

import pytest

from sorvik.testing import Controller

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "docs"))
import doc_snippets  # noqa: E402  (beside the docs' other checks)

SNIPPETS = [s for s in doc_snippets.ReadAll(ROOT)[0] if s.kind == "python"]
# A snippet ends by itself well within this; the bound only keeps a stall from hanging the lane.
BOUND_SECONDS = 30


def test_the_docs_have_python_snippets():
    assert len(SNIPPETS) >= 3, [s.where for s in SNIPPETS]


@pytest.mark.parametrize("snippet", SNIPPETS, ids=[s.where for s in SNIPPETS])
def test_snippet_runs(snippet, tmp_path):
    with Controller(args=["--change", doc_snippets.SESSION_CHANGE]) as sim:
        env = dict(os.environ, SORVIK_REGISTRY=sim.store)
        try:
            done = subprocess.run([sys.executable, "-c", snippet.text], env=env, cwd=tmp_path,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=BOUND_SECONDS)
        except subprocess.TimeoutExpired as e:
            pytest.fail(f"{snippet.where} did not end within {BOUND_SECONDS} s: {e.stdout}")
    assert done.returncode == 0, f"{snippet.where}:\n{done.stdout}\n{done.stderr}"
