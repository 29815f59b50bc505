"""sorvik-explorer against an outsider on the machine: 2,000 idle connections, 2,000 event
streams and a 200 MB body, each while the page's user asks for the controllers. For each case:
how the explorer answered the outsider, the user's request's latency, and the explorer's
resident memory (VmRSS now, VmHWM its peak so far). Loopback only: the outsider's connections
come from 127.0.0.2 to 127.0.0.11, the user's from 127.0.0.1.

explorer_limits_bench.py EXPLORER CONTROLLER MODULE
"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "explorer"))
from harness import settings_environment  # noqa: E402

EXPLORER, CONTROLLER, MODULE = sys.argv[1:4]
COUNT = 2000
SOURCES = [f"127.0.0.{i}" for i in range(2, 12)]
BODY = 200 * 1024 * 1024
PIECE = 1024 * 1024


def memory(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return {k: int(fields[k].split()[0]) // 1024 for k in ("VmRSS", "VmHWM")}


def connect(port, source, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_reply(s, bound=5.0):
    """The status line's code and whether the server closed, reading until close or bound."""
    data = b""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            part = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            return status_of(data), "reset"
        if not part:
            return status_of(data), "closed"
        data += part
    return status_of(data), "open"


def status_of(data):
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


class User:
    def __init__(self, port, token):
        self.port, self.token = port, token

    def request(self, target):
        return (f"GET {target}{'&' if '?' in target else '?'}token={self.token} HTTP/1.1\r\n"
                f"Host: 127.0.0.1:{self.port}\r\nConnection: close\r\n\r\n").encode()

    def ask(self):
        """The controllers of 127.0.0.1, as the page lists them: (status, seconds)."""
        start = time.monotonic()
        try:
            s = connect(self.port, "127.0.0.1")
            s.sendall(self.request("/api/controllers?host=127.0.0.1"))
            status, _ = read_reply(s)
            s.close()
        except OSError:
            status = 0
        return status, time.monotonic() - start


def report(name, outsider, user, pid):
    status, seconds = user.ask()
    m = memory(pid)
    print(f"{name:28} {outsider:44} user: {status} in {seconds * 1000:6.1f} ms   "
          f"VmRSS {m['VmRSS']:4} MB  VmHWM {m['VmHWM']:4} MB")


def idle_case(port, user, pid):
    sockets, refused = [], 0
    for i in range(COUNT):
        try:
            sockets.append(connect(port, SOURCES[i % len(SOURCES)]))
        except OSError:
            refused += 1
    report("2000 idle connections", f"{len(sockets)} open, {refused} refused", user, pid)
    # The explorer ends them after its idle timeout; the wait is bounded.
    deadline = time.monotonic() + 10
    ended = 0
    for s in sockets:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            ended += s.recv(1) == b""
        except (socket.timeout, ConnectionResetError):
            pass
        s.close()
    print(f"{'':28} {ended} of them ended by the explorer within 10 s")


def stream_case(port, user, pid):
    sockets, answers = [], {}
    for i in range(COUNT):
        try:
            s = connect(port, SOURCES[i % len(SOURCES)])
            s.sendall(user.request("/api/events"))
            sockets.append(s)
        except OSError:
            answers["refused"] = answers.get("refused", 0) + 1
    for s in sockets:
        s.settimeout(5)
        try:
            head = s.recv(64)
            key = status_of(head) or "no answer"
        except (socket.timeout, ConnectionResetError):
            key = "no answer"
        answers[key] = answers.get(key, 0) + 1
    summary = ", ".join(f"{v} {k}" for k, v in sorted(answers.items(), key=str))
    report("2000 event streams", summary, user, pid)
    for s in sockets:
        s.close()


def body_case(name, port, user, pid, head, chunked):
    s = connect(port, "127.0.0.2")
    s.sendall(head)
    sent = 0
    piece = b"x" * PIECE
    result = {}

    def ask_meanwhile():
        result["user"] = user.ask()
    asker = threading.Thread(target=ask_meanwhile)
    try:
        while sent < BODY:
            if sent == 20 * PIECE:
                asker.start()
            s.sendall(b"%x\r\n" % PIECE + piece + b"\r\n" if chunked else piece)
            sent += PIECE
        if chunked:
            s.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    status, _ = read_reply(s)
    s.close()
    if asker.ident:
        asker.join()
    during = result.get("user")
    meanwhile = f" (user meanwhile: {during[0]} in {during[1] * 1000:.1f} ms)" if during else ""
    report(name, f"{status} after {sent // (1024 * 1024)} MB sent{meanwhile}", user, pid)


def main():
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    folder = tempfile.mkdtemp(prefix="sorvik-explorer-limits-")
    sim = subprocess.Popen([CONTROLLER, "--port", "0"], stdout=subprocess.PIPE, text=True)
    sim_port = int(sim.stdout.readline().strip().rsplit(":", 1)[1])
    explorer = subprocess.Popen([EXPLORER, "--module", MODULE], stdout=subprocess.PIPE,
                                text=True, env=settings_environment(folder, sim_port))
    try:
        url = urllib.parse.urlparse(explorer.stdout.readline().strip())
        port, token = url.port, urllib.parse.parse_qs(url.query)["token"][0]
        user, pid = User(port, token), explorer.pid
        report("at rest", "", user, pid)
        idle_case(port, user, pid)
        stream_case(port, user, pid)
        host = f"Host: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
        body_case("200 MB without the token", port, user, pid,
                  f"POST /api/set HTTP/1.1\r\n{host}Content-Length: {BODY}\r\n\r\n".encode(), False)
        body_case("200 MB with the token", port, user, pid,
                  (f"POST /api/set?token={token} HTTP/1.1\r\n{host}Content-Length: {BODY}"
                   "\r\n\r\n").encode(), False)
        body_case("200 MB chunked, token", port, user, pid,
                  (f"POST /api/set?token={token} HTTP/1.1\r\n{host}Transfer-Encoding: chunked"
                   "\r\n\r\n").encode(), True)
        print(f"peak resident memory of the explorer: {memory(pid)['VmHWM']} MB (aim: under 100)")
    finally:
        explorer.terminate()
        explorer.wait(30)
        sim.terminate()
        sim.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
