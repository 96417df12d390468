#!/usr/bin/env python3
"""Step rates of the interactive server beside the batch run (a timed script,
not a test).

  batch       Pomvik2_PomvikFlat -override=stopTime=S -noemit: steps of the
              output grid per second of wall time (start-up included)
  streamed    Pomvik2_PomvikFlat -interactive: result messages per second
              that a connected client receives while running (the transfer
              thread paces itself to the step size, so this is near real time
              for h = 0.002)
  unpaced     the same with -override=stepSize=0.0005 (no pause per message):
              what the calculation thread can produce; every interactive step
              walks the whole output grid of [t, t + h], so it costs as much
              as numSteps batch steps

Every connection is on 127.0.0.1; every wait has a timeout and the server is
killed when the script leaves.

Usage: interactive_benchmark.py PROGRAM [SECONDS]
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def free_port():
    s = listener()
    port = s.getsockname()[1]
    s.close()
    return port


def batch_rate(program, stop_time):
    with tempfile.TemporaryDirectory(prefix="crv_ia_bench_") as directory:
        start = time.perf_counter()
        done = subprocess.run([program, "-override=stopTime=%g" % stop_time, "-noemit"], cwd=directory,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("batch run failed with status %d" % done.returncode)
    return stop_time / 0.002 / elapsed


def wait_replies(sock, count, timeout):
    data = b""
    end = time.time() + timeout
    while data.count(b"#end") < count and time.time() < end:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if ready:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    return data


def streamed_rate(program, seconds, extra):
    replies, results = listener(), listener()
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="crv_ia_bench_") as directory:
        server = subprocess.Popen([program, "-interactive", "-port=%d" % port] + extra, cwd=directory,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            control = None
            end = time.time() + 20
            while control is None and time.time() < end:
                try:
                    control = socket.create_connection(("127.0.0.1", port), timeout=1)
                except OSError:
                    time.sleep(0.05)
            if control is None:
                sys.exit("the server never listened")
            control.sendall(b"setcontrolclienturl#1#127.0.0.1#%d#end" % replies.getsockname()[1])
            replies.settimeout(10)
            reply, _ = replies.accept()
            wait_replies(reply, 1, 10)
            control.sendall(b"settransferclienturl#2#127.0.0.1#%d#end" % results.getsockname()[1])
            results.settimeout(10)
            stream, _ = results.accept()
            wait_replies(reply, 1, 10)
            control.sendall(b"start#3#end")
            wait_replies(reply, 1, 10)
            # Count from the first message on.
            first = wait_replies(stream, 1, 10)
            count = -first.count(b"#end")
            start = time.perf_counter()
            end = start + seconds
            while time.perf_counter() < end:
                ready, _, _ = select.select([stream], [], [], 0.2)
                if ready:
                    chunk = stream.recv(65536)
                    if not chunk:
                        break
                    count += chunk.count(b"#end")
            elapsed = time.perf_counter() - start
            control.sendall(b"shutdown#4#end")
            wait_replies(reply, 1, 10)
            server.wait(timeout=20)
            return max(count, 0) / elapsed
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(argv[1])
    seconds = float(argv[2]) if len(argv) > 2 else 3.0
    print("batch, 500 steps:          %10.0f steps/s" % batch_rate(program, 1.0))
    print("batch, 10000 steps:        %10.0f steps/s" % batch_rate(program, 20.0))
    print("streamed, h = 0.002:       %10.0f steps/s (real time: 500)" % streamed_rate(program, seconds, []))
    print("unpaced, h = 0.0005:       %10.0f steps/s" %
          streamed_rate(program, seconds, ["-override=stepSize=0.0005"]))


if __name__ == "__main__":
    main(sys.argv)
