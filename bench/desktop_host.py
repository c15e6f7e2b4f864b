"""Desktop host figures at 1920x1080: the time of one capture and encode (a /frame request
after the 100 ms cache has expired), the frames a client polling back to back receives per
second, and the frame size. Run for the Linux host and, under Wine, for the Windows host."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

TOKEN = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG"


def frame(port):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/frame",
                                     headers={"Authorization": "Bearer " + TOKEN})
    started = time.perf_counter()
    with urllib.request.urlopen(request, timeout=10) as reply:
        body = reply.read()
    return time.perf_counter() - started, len(body)


def measure(label, command, environment, watched):
    """`watched` runs while the host is measured and prints "pid N" first (the process the
    host watches as its bridge)."""
    bridge = subprocess.Popen(watched, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    try:
        pid = bridge.pid
        if command[0] == "wine":
            pid = int(bridge.stdout.readline().split()[1])
        env = dict(environment, CALVORINTH_DESKTOP_TOKEN=TOKEN, CALVORINTH_BRIDGE_PID=str(pid))
        host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            port = json.loads(host.stdout.readline())["port"]
            frame(port)  # the first capture sets things up
            captures = []
            size = 0
            for _ in range(20):
                time.sleep(0.15)
                seconds, size = frame(port)
                captures.append(seconds * 1000)
            received = 0
            started = time.perf_counter()
            while time.perf_counter() - started < 5:
                frame(port)
                received += 1
            polled = received / (time.perf_counter() - started)
            print(f"{label}: capture+encode median {statistics.median(captures):.1f} ms, "
                  f"p90 {sorted(captures)[17]:.1f} ms; polling client {polled:.1f} requests/s, "
                  f"at most {min(10.0, 1000 / statistics.median(captures)):.1f} new frames/s; frame {size // 1024} KiB")
        finally:
            host.kill()
            host.wait()
    finally:
        bridge.kill()
        bridge.wait()


def main():
    linux_host, windows_host, recorder, picture = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        display_file = os.path.join(work, "display")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = os.read(read, 16).decode().strip()
        environment = dict(os.environ, DISPLAY=":" + number)
        try:
            # display sets the root window and exits with 1 whatever happened: the frame size shows it worked.
            subprocess.run(["display", "-window", "root", picture], env=environment, stderr=subprocess.DEVNULL)
            measure("Linux host (X11, MIT-SHM, libjpeg-turbo; a busy picture on the screen)", [linux_host], environment, ["sleep", "600"])
            wine_env = dict(environment, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            subprocess.run(["wineboot", "-i"], env=wine_env, capture_output=True)
            measure("Windows host under Wine (GDI, WIC; Wine shows its own empty desktop, not the X picture)", ["wine", windows_host], wine_env, ["wine", recorder, "--no-window"])
        finally:
            subprocess.run(["wineserver", "-k"], env=dict(environment, WINEPREFIX=os.path.join(work, "prefix")),
                           capture_output=True)
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    main()
