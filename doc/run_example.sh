#!/bin/sh
# Runs one manual page's example program in a directory of its own (the
# programs make files where they run), with a free loopback port as its
# argument (the programs that serve a connection take it; the others do not
# look).
#   run_example.sh PROGRAM
set -eu
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
cd "$work"
"$program" "$port"
