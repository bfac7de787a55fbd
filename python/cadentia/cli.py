"""Console entry of the `cadentia` command."""

import os
import signal
import sys

_STARTING_INTERRUPTED = 130  # the status a shell reports for Ctrl-C


def _interrupted_while_starting(signum, frame):
    os.write(2, "cadentia: interrupted while starting — nothing was done\n".encode())
    os._exit(_STARTING_INTERRUPTED)


def main() -> None:
    # Loading the extension module is most of the start-up: Ctrl-C during it ends the command
    # with one line instead of a traceback. The command's own handlers take over once it runs.
    previous = signal.signal(signal.SIGINT, _interrupted_while_starting)
    try:
        import _cadentia

        sys.stdout.flush()
        status = _cadentia._run_cli(sys.argv[1:])
    finally:
        signal.signal(signal.SIGINT, previous)
    sys.exit(status)
