#!/usr/bin/env python3
"""vokplayer on a terminal: a stop request (Ctrl-C, SIGTERM, SIGHUP) ends it within a
second with 128 + the signal, and the terminal's settings afterwards are those it found.
Both ways a user meets it: as a job of an interactive shell, and as the session leader
on the terminal itself. Also the status line of an interleaved file (its real length,
the volume and transposition asked for). Usage: terminal_stop_test.py BIN_DIR"""

import math
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl
import wave

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin"
PLAYER = os.path.join(BIN, "vokplayer")
STOP_LIMIT_S = 1.0
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def write_tone(path, seconds, rate=22050):
    frames = bytearray()
    for i in range(int(seconds * rate)):
        frames += struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


class Terminal:
    """The master side of a pseudo-terminal, read as it fills (so the other side never
    blocks writing its status line)."""

    def __init__(self, fd):
        self.fd = fd
        self.text = ""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.text += data.decode("utf-8", "replace")

    def wait_for(self, pattern, seconds, start=0):
        """Seconds until `pattern` shows after offset `start`, or None."""
        begin = time.monotonic()
        while True:
            found = re.search(pattern, self.text[start:])
            if found:
                return time.monotonic() - begin, found
            left = seconds - (time.monotonic() - begin)
            if left <= 0:
                return None, None
            self.pump(min(left, 0.05))

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)


def player_pid(parent):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and comm == "vokplayer":
            return int(entry)
    return None


def under_shell(folder, tone):
    """An interactive shell on the terminal runs the player as its foreground job."""
    master, slave = os.openpty()
    env = dict(os.environ, PS1="$ ", TERM="xterm", HOME=folder)
    shell = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=slave, stdout=slave, stderr=slave,
                             cwd=folder, env=env, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    term = Terminal(master)
    try:
        term.send("stty -g > before.txt; echo READY-$((6*7))\n")
        check(term.wait_for(r"READY-42", 10)[0] is not None, "the shell answers")
        for name, how, status in (("Ctrl-C", "\x03", 130), ("SIGTERM", signal.SIGTERM, 143),
                                  ("SIGHUP", signal.SIGHUP, 129)):
            mark = len(term.text)
            term.send(f"'{PLAYER}' --device null '{tone}'; echo \"RC=$((0+$?))=\"\n")
            shown, _ = term.wait_for(r"tone\.wav\s+WAV.*0:0\d\.\d\d", 15, mark)
            check(shown is not None, f"{name}: the status line shows under the shell")
            term.pump(0.3)
            pid = player_pid(shell.pid)
            check(pid is not None, f"{name}: the player runs as the shell's job")
            mark = len(term.text)
            if isinstance(how, str):
                term.send(how)
            elif pid is not None:
                os.kill(pid, how)
            took, found = term.wait_for(r"RC=(\d+)=", 10, mark)
            check(found is not None and int(found.group(1)) == status,
                  f"{name}: status {found.group(1) if found else 'none (hangs)'} instead of {status}")
            check(took is not None and took < STOP_LIMIT_S, f"{name}: ended after {took} s")
            if found is None:
                term.send("\x04")  # what a user would have to type to get the shell back
                term.wait_for(r"RC=(\d+)=", 5, mark)
            mark = len(term.text)
            term.send("stty -g > after.txt; cmp -s before.txt after.txt && echo SAME-$((1+1)) || echo DIFF-$((1+1))\n")
            _, same = term.wait_for(r"(SAME|DIFF)-2", 10, mark)
            check(same is not None and same.group(1) == "SAME", f"{name}: the terminal's settings are back")
        term.send("exit\n")
        term.pump(0.5)
    finally:
        if shell.poll() is None:
            shell.kill()
        shell.wait()
        os.close(master)


def as_session_leader(folder, tone, extra, how, status, look_for=None):
    """The player itself leads a session on the terminal (no shell in front)."""
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    player = subprocess.Popen([PLAYER, "--device", "null"] + extra + [tone], stdin=slave, stdout=slave,
                              stderr=slave, cwd=folder, start_new_session=True,
                              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    term = Terminal(master)
    line = None
    try:
        shown, line = term.wait_for(look_for or r"0:0\d\.\d\d", 15)
        check(shown is not None, f"{how}: the status line shows ({term.text[-300:]!r})")
        term.pump(0.3)
        if how == "Ctrl-C":
            term.send("\x03")
        else:
            player.send_signal(how)
        begin = time.monotonic()
        while player.poll() is None and time.monotonic() - begin < 10:
            term.pump(0.02)
        took = time.monotonic() - begin
        check(player.returncode == status, f"session leader, {how}: status {player.returncode} instead of {status}")
        check(took < STOP_LIMIT_S, f"session leader, {how}: ended after {took:.2f} s")
        check(termios.tcgetattr(slave) == before, f"session leader, {how}: the terminal's settings are back")
    finally:
        if player.poll() is None:
            player.kill()
            player.wait()
        os.close(slave)
        os.close(master)
    return line, term.text


def main():
    with tempfile.TemporaryDirectory() as folder:
        tone = os.path.join(folder, "tone.wav")
        write_tone(tone, 20)
        under_shell(folder, tone)
        for how, status in (("Ctrl-C", 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            as_session_leader(folder, tone, [], how, status)
        # An interleaved file shows its length and rate; volume and transposition show
        # when they are not 0.
        vun = os.path.join(folder, "music.vun")
        made = subprocess.run([os.path.join(BIN, "vunmaker"), "-o", vun, tone], capture_output=True, text=True)
        check(made.returncode == 0, f"vunmaker: {made.stderr}")
        line, text = as_session_leader(folder, vun, ["--volume", "-3", "--transpose", "-1.5"], "Ctrl-C", 130,
                                       r"music\.vun\s+VUN[^\r]*")
        if line is not None:
            shown = line.group(0)
            check("/ 0:20.0" in shown, f"the interleaved file's length: {shown!r}")
            check("22050 Hz" in shown, f"the interleaved file's rate: {shown!r}")
            check("volume -3.0 dB" in shown, f"the volume: {shown!r}")
        tone_line, _ = as_session_leader(folder, tone, ["--volume", "-3", "--transpose", "-1.5"], "Ctrl-C", 130,
                                         r"tone\.wav\s+WAV[^\r]*transpose[^\r]*")
        check(tone_line is not None and "transpose -1.50" in tone_line.group(0), "the transposition shows")
        plain, _ = as_session_leader(folder, tone, [], "Ctrl-C", 130, r"tone\.wav\s+WAV[^\r]*\]")
        check(plain is not None and "volume" not in plain.group(0) and "transpose" not in plain.group(0),
              "volume and transposition of 0 are not shown")
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
