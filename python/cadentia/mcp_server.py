"""Console entry of the `cadentia-mcp-server` command."""

import sys

import _cadentia


def main() -> None:
    sys.stdout.flush()
    sys.exit(_cadentia._run_mcp_server(sys.argv[1:]))


if __name__ == "__main__":
    main()
