"""The server through Debian's FreeTDS (unixODBC, called with ctypes) on
the paths the program's data layer does not take today: parameter arrays
with a refused row in the middle, transactions and the autocommit switch,
parameters of SQLExecDirect, and cancelling. Each run starts a server of
its own on a free port of 127.0.0.1."""

import ctypes
import ctypes.util
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_ERROR = 0, 1, 100, -1
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_ATTR_AUTOCOMMIT = 102
SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_PARAMS_PROCESSED_PTR = 22, 20, 21
SQL_ATTR_PARAM_BIND_TYPE = 18
SQL_C_CHAR, SQL_C_SLONG = 1, -16
SQL_INTEGER, SQL_WVARCHAR = 4, -9
SQL_PARAM_INPUT = 1
SQL_NTS = -3
SQL_COMMIT, SQL_ROLLBACK = 0, 1
SQL_CLOSE = 0
SQL_NULL_DATA = -1
SQLLEN = ctypes.c_ssize_t


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Odbc:
    def __init__(self):
        name = ctypes.util.find_library('odbc') or 'libodbc.so.2'
        self.lib = ctypes.CDLL(name)
        p = ctypes.c_void_p
        for fn, args in {
            'SQLAllocHandle': [ctypes.c_short, p, ctypes.POINTER(p)],
            'SQLSetEnvAttr': [p, ctypes.c_int, p, ctypes.c_int],
            'SQLSetConnectAttr': [p, ctypes.c_int, p, ctypes.c_int],
            'SQLDriverConnect': [p, p, ctypes.c_char_p, ctypes.c_short, p, ctypes.c_short, p, ctypes.c_ushort],
            'SQLExecDirect': [p, ctypes.c_char_p, ctypes.c_int],
            'SQLPrepare': [p, ctypes.c_char_p, ctypes.c_int],
            'SQLExecute': [p],
            'SQLFetch': [p],
            'SQLGetData': [p, ctypes.c_ushort, ctypes.c_short, p, SQLLEN, ctypes.POINTER(SQLLEN)],
            'SQLBindParameter': [p, ctypes.c_ushort, ctypes.c_short, ctypes.c_short, ctypes.c_short, ctypes.c_size_t,
                                 ctypes.c_short, p, SQLLEN, ctypes.POINTER(SQLLEN)],
            'SQLSetStmtAttr': [p, ctypes.c_int, p, ctypes.c_int],
            'SQLRowCount': [p, ctypes.POINTER(SQLLEN)],
            'SQLMoreResults': [p],
            'SQLEndTran': [ctypes.c_short, p, ctypes.c_short],
            'SQLFreeStmt': [p, ctypes.c_ushort],
            'SQLCancel': [p],
            'SQLFreeHandle': [ctypes.c_short, p],
            'SQLDisconnect': [p],
            'SQLGetDiagRec': [ctypes.c_short, p, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                              ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)],
        }.items():
            f = getattr(self.lib, fn)
            f.argtypes = args
            f.restype = ctypes.c_short

    def diagnostics(self, kind, handle):
        out = []
        i = 1
        while True:
            state = ctypes.create_string_buffer(6)
            native = ctypes.c_int()
            text = ctypes.create_string_buffer(1024)
            length = ctypes.c_short()
            if self.lib.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), text, 1024,
                                      ctypes.byref(length)) != SQL_SUCCESS:
                return out
            out.append((state.value.decode(), native.value, text.value.decode('utf-8', 'replace')))
            i += 1


class Connection:
    def __init__(self, odbc, text):
        self.odbc = odbc
        lib = odbc.lib
        self.env = ctypes.c_void_p()
        lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env))
        lib.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        self.dbc = ctypes.c_void_p()
        lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc))
        rc = lib.SQLDriverConnect(self.dbc, None, text.encode(), SQL_NTS, None, 0, None, 0)
        if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            raise RuntimeError(odbc.diagnostics(SQL_HANDLE_DBC, self.dbc))

    def statement(self):
        st = ctypes.c_void_p()
        self.odbc.lib.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(st))
        return st

    def run(self, sql):
        """Every row of `sql` as text; raises with the diagnostics."""
        lib = self.odbc.lib
        st = self.statement()
        try:
            rc = lib.SQLExecDirect(st, sql.encode(), SQL_NTS)
            if rc == SQL_ERROR:
                raise RuntimeError(self.odbc.diagnostics(SQL_HANDLE_STMT, st))
            rows = []
            while rc != SQL_NO_DATA and lib.SQLFetch(st) in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                rows.append(self.value(st, 1))
            return rows
        finally:
            lib.SQLFreeHandle(SQL_HANDLE_STMT, st)

    def value(self, st, column):
        buf = ctypes.create_string_buffer(4096)
        ind = SQLLEN()
        self.odbc.lib.SQLGetData(st, column, SQL_C_CHAR, buf, 4096, ctypes.byref(ind))
        return None if ind.value == SQL_NULL_DATA else buf.value.decode()

    def close(self):
        self.odbc.lib.SQLDisconnect(self.dbc)
        self.odbc.lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        self.odbc.lib.SQLFreeHandle(SQL_HANDLE_ENV, self.env)


class ThroughFreeTds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='tdsserver-odbc-')
        password = 'Pw-' + os.urandom(8).hex()
        pwfile = os.path.join(cls.dir, 'password')
        with open(os.open(pwfile, os.O_WRONLY | os.O_CREAT, 0o600), 'w') as f:
            f.write(password)
        cls.port = free_port()
        cls.log = open(os.path.join(cls.dir, 'server.out'), 'w')
        cls.server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, 'tdsserver.py'), '--port', str(cls.port), '--data',
             os.path.join(cls.dir, 'data'), '--password-file', pwfile, '--database', 'odbc_test'] +
            (['--trace', os.environ['TABRINO_TDS_TRACE']] if os.environ.get('TABRINO_TDS_TRACE') else []),
            stdout=cls.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            with open(os.path.join(cls.dir, 'server.out')) as f:
                if 'ready' in f.read():
                    break
            time.sleep(0.1)
        else:
            raise RuntimeError('the server did not start')
        cls.odbc = Odbc()
        cls.text = ('Driver={SQL Server};Server=127.0.0.1;Port=%d;Database=odbc_test;Uid=tabrino;Pwd=%s;'
                    'TDS_Version=7.4;ClientCharset=UTF-8' % (cls.port, password))

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(30)
        cls.log.close()
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.c = Connection(self.odbc, self.text)
        self.table = 't_' + self.id().rsplit('.', 1)[-1]
        self.c.run('CREATE TABLE %s (id int NOT NULL PRIMARY KEY, nome nvarchar(20))' % self.table)

    def tearDown(self):
        self.c.run('DROP TABLE %s' % self.table)
        self.c.close()

    def test_a_parameter_array_reports_each_rows_outcome(self):
        lib = self.odbc.lib
        self.c.run("INSERT INTO %s VALUES (3, N'antes')" % self.table)
        st = self.c.statement()
        lib.SQLPrepare(st, ('INSERT INTO %s (id, nome) VALUES (?, ?)' % self.table).encode(), SQL_NTS)
        n = 5
        ids = (ctypes.c_int * n)(1, 2, 3, 4, 5)
        names = ctypes.create_string_buffer(b''.join(s.ljust(20, b'\0') for s in
                                                     [b'um', b'dois', b'tr\xc3\xaas', b'quatro', b'cinco']), 20 * n)
        id_ind = (SQLLEN * n)(0, 0, 0, 0, 0)
        name_ind = (SQLLEN * n)(*[SQL_NTS] * n)
        status = (ctypes.c_ushort * n)()
        processed = ctypes.c_size_t()
        lib.SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, ctypes.c_void_p(0), 0)
        lib.SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(n), 0)
        lib.SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, ctypes.cast(status, ctypes.c_void_p), 0)
        lib.SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, ctypes.cast(ctypes.byref(processed), ctypes.c_void_p), 0)
        lib.SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ctypes.cast(ids, ctypes.c_void_p),
                             0, id_ind)
        lib.SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 20, 0,
                             ctypes.cast(names, ctypes.c_void_p), 20, name_ind)
        rc = lib.SQLExecute(st)
        self.assertEqual(rc, SQL_SUCCESS_WITH_INFO)
        diag = self.odbc.diagnostics(SQL_HANDLE_STMT, st)
        self.assertEqual([(s, n) for s, n, _t in diag], [('23000', 2627), ('01000', 3621)])
        self.assertEqual(processed.value, 5)
        self.assertEqual(list(status), [0, 0, 5, 0, 0])  # SQL_PARAM_SUCCESS, SQL_PARAM_ERROR
        count = SQLLEN()
        lib.SQLRowCount(st, ctypes.byref(count))
        self.assertEqual(count.value, 4)
        lib.SQLFreeHandle(SQL_HANDLE_STMT, st)
        self.assertEqual(self.c.run('SELECT nome FROM %s ORDER BY id' % self.table),
                         ['um', 'dois', 'antes', 'quatro', 'cinco'])

    def test_switching_autocommit_back_on_rolls_back(self):
        lib = self.odbc.lib
        lib.SQLSetConnectAttr(self.c.dbc, SQL_ATTR_AUTOCOMMIT, ctypes.c_void_p(0), 0)
        self.c.run("INSERT INTO %s VALUES (1, N'desfeito')" % self.table)
        self.assertEqual(self.c.run('SELECT @@TRANCOUNT'), ['1'])
        self.assertEqual(lib.SQLEndTran(SQL_HANDLE_DBC, self.c.dbc, SQL_ROLLBACK), SQL_SUCCESS)
        self.c.run("INSERT INTO %s VALUES (2, N'gravado')" % self.table)
        self.assertEqual(lib.SQLEndTran(SQL_HANDLE_DBC, self.c.dbc, SQL_COMMIT), SQL_SUCCESS)
        self.c.run("INSERT INTO %s VALUES (3, N'pendente')" % self.table)
        # ODBC says switching autocommit on commits; FreeTDS rolls back.
        lib.SQLSetConnectAttr(self.c.dbc, SQL_ATTR_AUTOCOMMIT, ctypes.c_void_p(1), 0)
        self.assertEqual(self.c.run('SELECT @@TRANCOUNT'), ['0'])
        self.assertEqual(self.c.run('SELECT nome FROM %s ORDER BY id' % self.table), ['gravado'])

    def test_parameters_of_a_direct_statement(self):
        lib = self.odbc.lib
        st = self.c.statement()
        value = ctypes.c_int(7)
        ind = SQLLEN(0)
        lib.SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ctypes.byref(value), 0,
                             ctypes.byref(ind))
        rc = lib.SQLExecDirect(st, ("INSERT INTO %s VALUES (?, N'sete')" % self.table).encode(), SQL_NTS)
        self.assertEqual(rc, SQL_SUCCESS, self.odbc.diagnostics(SQL_HANDLE_STMT, st))
        lib.SQLFreeHandle(SQL_HANDLE_STMT, st)
        self.assertEqual(self.c.run('SELECT nome FROM %s WHERE id = 7' % self.table), ['sete'])

    def test_cancelling_a_half_read_result(self):
        lib = self.odbc.lib
        values = ', '.join("(%d, N'linha %d')" % (i, i) for i in range(1, 1001))
        self.c.run('INSERT INTO %s VALUES %s' % (self.table, values))
        for _ in range(3):
            st = self.c.statement()
            lib.SQLExecDirect(st, ('SELECT * FROM %s' % self.table).encode(), SQL_NTS)
            for _ in range(3):
                self.assertEqual(lib.SQLFetch(st), SQL_SUCCESS)
            self.assertEqual(lib.SQLCancel(st), SQL_SUCCESS)
            lib.SQLFreeHandle(SQL_HANDLE_STMT, st)
            self.assertEqual(self.c.run('SELECT COUNT(*) FROM %s' % self.table), ['1000'])


if __name__ == '__main__':
    unittest.main()
