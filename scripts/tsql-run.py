#!/usr/bin/env python3
"""Runs T-SQL scripts on a SQL Server (or the TDS test server) through
Debian's FreeTDS, the way sqlcmd -i does: each batch ends at a line holding
only GO; the rows a batch returns are printed, columns joined by " | "; the
first error stops the run with SQL Server's messages.

    scripts/tsql-run.py --server HOST,PORT --user U --password-file F \\
        --database D FILE...

The password is read from the file (never from the command line). Uses
unixODBC and the driver registered as "SQL Server" (scripts/setup.sh), with
ctypes: Python's standard library only."""

import argparse
import ctypes
import ctypes.util
import re
import sys

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_NTS = -3
SQL_DRIVER_NOPROMPT = 0
SQL_C_CHAR = 1
SQL_NULL_DATA = -1


class Odbc:
    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library('odbc') or 'libodbc.so.2')
        p = ctypes.c_void_p
        for name, args in {
            'SQLAllocHandle': [ctypes.c_short, p, ctypes.POINTER(p)],
            'SQLSetEnvAttr': [p, ctypes.c_int, p, ctypes.c_int],
            'SQLDriverConnect': [p, p, ctypes.c_char_p, ctypes.c_short, p, ctypes.c_short, p, ctypes.c_ushort],
            'SQLExecDirect': [p, ctypes.c_char_p, ctypes.c_int],
            'SQLFetch': [p],
            'SQLNumResultCols': [p, ctypes.POINTER(ctypes.c_short)],
            'SQLGetData': [p, ctypes.c_ushort, ctypes.c_short, p, ctypes.c_ssize_t, ctypes.POINTER(ctypes.c_ssize_t)],
            'SQLMoreResults': [p],
            'SQLFreeHandle': [ctypes.c_short, p],
            'SQLDisconnect': [p],
            'SQLGetDiagRec': [ctypes.c_short, p, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                              ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)],
        }.items():
            f = getattr(self.lib, name)
            f.argtypes = args
            f.restype = ctypes.c_short

    def messages(self, kind, handle):
        out = []
        for i in range(1, 100):
            state = ctypes.create_string_buffer(6)
            native = ctypes.c_int()
            text = ctypes.create_string_buffer(4096)
            length = ctypes.c_short()
            if self.lib.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), text, len(text),
                                      ctypes.byref(length)) != SQL_SUCCESS:
                break
            out.append('[%s] (%d) %s' % (state.value.decode(), native.value, text.value.decode('utf-8', 'replace')))
        return '\n'.join(out)


def quote(value):
    """An ODBC connection-string value, braced when it needs it."""
    if ';' in value or value.startswith('{') or '}' in value:
        return '{' + value.replace('}', '}}') + '}'
    return value


def value(lib, st, column):
    buf = ctypes.create_string_buffer(8192)
    size = ctypes.c_ssize_t()
    lib.SQLGetData(st, column, SQL_C_CHAR, buf, len(buf), ctypes.byref(size))
    return 'NULL' if size.value == SQL_NULL_DATA else buf.value.decode('utf-8', 'replace')


def batches(text):
    return [b for b in re.split(r'^[ \t]*GO[ \t]*\r?$', text, flags=re.MULTILINE | re.IGNORECASE) if b.strip()]


def main():
    parser = argparse.ArgumentParser(description='Runs T-SQL scripts through FreeTDS, batch by batch (GO lines).')
    parser.add_argument('--server', required=True, help='HOST,PORT')
    parser.add_argument('--user', required=True)
    parser.add_argument('--password-file', required=True)
    parser.add_argument('--database', required=True)
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    host, _, port = args.server.partition(',')
    with open(args.password_file, encoding='utf-8') as f:
        password = f.read().rstrip('\r\n')

    odbc = Odbc()
    lib = odbc.lib
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env))
    lib.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
    lib.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc))
    text = 'Driver={SQL Server};Server=%s;Port=%s;Database=%s;Uid=%s;Pwd=%s;TDS_Version=7.4;ClientCharset=UTF-8;' % (
        quote(host), quote(port or '1433'), quote(args.database), quote(args.user), quote(password))
    if lib.SQLDriverConnect(dbc, None, text.encode(), SQL_NTS, None, 0, None, SQL_DRIVER_NOPROMPT) not in (
            SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
        sys.exit('tsql-run: cannot connect to %s:\n%s' % (args.server, odbc.messages(SQL_HANDLE_DBC, dbc)))
    try:
        for name in args.files:
            with open(name, encoding='utf-8') as f:
                for number, batch in enumerate(batches(f.read()), 1):
                    st = ctypes.c_void_p()
                    lib.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(st))
                    try:
                        rc = lib.SQLExecDirect(st, batch.encode('utf-8'), SQL_NTS)
                        while rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                            columns = ctypes.c_short()
                            lib.SQLNumResultCols(st, ctypes.byref(columns))
                            while lib.SQLFetch(st) in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                                print(' | '.join(value(lib, st, c) for c in range(1, columns.value + 1)))
                            rc = lib.SQLMoreResults(st)
                        if rc != SQL_NO_DATA:
                            sys.exit('tsql-run: %s, batch %d failed:\n%s\n---- the batch:\n%s' % (
                                name, number, odbc.messages(SQL_HANDLE_STMT, st), batch.strip()[:2000]))
                    finally:
                        lib.SQLFreeHandle(SQL_HANDLE_STMT, st)
    finally:
        lib.SQLDisconnect(dbc)
        lib.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
        lib.SQLFreeHandle(SQL_HANDLE_ENV, env)


if __name__ == '__main__':
    main()
