#!/usr/bin/env python3
"""A small TDS 7.4 server for tests: SQL Server's side of the wire, with the
tables in SQLite. See README.md beside this file.

    python3 tests/tdsserver/tdsserver.py --port 14330 --data DIR \
        --user tabrino --password-file FILE [--trace FILE]

The password comes from --password-file or the TABRINO_TDS_PASSWORD
environment variable, never from the command line.
"""

import argparse
import os
import signal
import socket
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import collations  # noqa: E402
from connection import Connection  # noqa: E402
from session import Session, ServerState  # noqa: E402


def read_password(args):
    if args.password_file:
        with open(args.password_file, encoding='utf-8') as f:
            return f.read().rstrip('\r\n')
    value = os.environ.pop('TABRINO_TDS_PASSWORD', None)
    if value is None:
        sys.exit('tdsserver: no password: give --password-file or set TABRINO_TDS_PASSWORD')
    return value


class Tracer:
    """Hex dump of every packet, one file for the server."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, 'a', encoding='utf-8', errors='backslashreplace', buffering=1) if path else None

    def for_spid(self, spid):
        if not self.file:
            return None

        def trace(direction, data):
            if direction == 'in' and data[:1] == b'\x10':
                # LOGIN7 carries the password, only lightly scrambled.
                with self.lock:
                    self.file.write('spid %d in %d bytes: LOGIN7, not shown\n' % (spid, len(data)))
                return
            lines = ['spid %d %s %d bytes' % (spid, direction, len(data))]
            for i in range(0, len(data), 16):
                chunk = data[i:i + 16]
                hexed = ' '.join('%02x' % b for b in chunk)
                text = ''.join(chr(b) if 32 <= b < 127 else '.' for b in chunk)
                lines.append('  %04x  %-47s  %s' % (i, hexed, text))
            with self.lock:
                self.file.write('\n'.join(lines) + '\n')

        return trace

    def note(self, spid, text):
        if self.file:
            with self.lock:
                self.file.write('spid %d: %s\n' % (spid, text))


def main():
    parser = argparse.ArgumentParser(description='TDS test server')
    parser.add_argument('--port', type=int, default=14330)
    parser.add_argument('--data', required=True, help='folder for the databases (emptied at start)')
    parser.add_argument('--user', default='tabrino')
    parser.add_argument('--password-file')
    parser.add_argument('--trace', help='file for a hex dump of every packet')
    parser.add_argument('--name', default='TABRINO-TDS', help='server name in messages')
    parser.add_argument('--database', action='append', default=[], help='a database to create at start')
    parser.add_argument('--collation', default='SQL_Latin1_General_CP1_CI_AS', help="the server's collation")
    args = parser.parse_args()

    password = read_password(args)
    collation = collations.lookup(args.collation)
    if collation is None:
        sys.exit('tdsserver: unknown collation %s' % args.collation)
    state = ServerState(args.data, args.user, password, args.name, collation)
    for name in args.database:
        state.server.create_database(name)
    tracer = Tracer(args.trace)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', args.port))
    listener.listen(64)

    stopping = threading.Event()

    def stop(_signum, _frame):
        stopping.set()
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print('tdsserver: ready on 127.0.0.1:%d' % args.port, flush=True)

    spid = 51
    while not stopping.is_set():
        try:
            sock, _address = listener.accept()
        except OSError:
            break
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        this_spid = spid
        spid = spid + 1 if spid < 32000 else 51
        conn = Connection(sock, this_spid, tracer.for_spid(this_spid))
        session = Session(conn, state, lambda text, s=this_spid: tracer.note(s, text))
        threading.Thread(target=session.run, daemon=True).start()
    listener.close()
    state.close()
    print('tdsserver: stopped', flush=True)


if __name__ == '__main__':
    main()
