"""Replies the server sends for batches and RPCs: the DONE records, error
records and result metadata, read back from the token stream."""

import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import catalog  # noqa: E402
import engine  # noqa: E402
import sqltypes  # noqa: E402
from protocol import Reader  # noqa: E402
from tsql import split_statements, tokenize  # noqa: E402


class FakeConnection:
    """Collects a reply's bytes as the real connection would send them."""

    def __init__(self):
        self.data = bytearray()
        self.pending = bytearray()
        self.attention = False

    def write(self, data):
        self.data += data

    def end_message(self):
        pass

    def poll_attention(self):
        return False


def read_tokens(data):
    """(kind, fields) of every token; rows are read with their metadata."""
    r = Reader(bytes(data))
    out = []
    columns = []
    while r.remaining():
        token = r.u8()
        if token in (0xFD, 0xFE, 0xFF):
            status, cmd, count = struct.unpack('<HHQ', r.take(12))
            out.append(({0xFD: 'DONE', 0xFE: 'DONEPROC', 0xFF: 'DONEINPROC'}[token], status, count))
        elif token in (0xAA, 0xAB):
            r.u16()
            number, state, klass = struct.unpack('<iBB', r.take(6))
            text = r.us_varchar()
            r.b_varchar()
            r.b_varchar()
            r.take(4)
            out.append(('ERROR' if token == 0xAA else 'INFO', number, state, klass, text))
        elif token == 0xE3:
            length = r.u16()
            body = r.take(length)
            out.append(('ENVCHANGE', body[0]))
        elif token == 0x79:
            out.append(('RETURNSTATUS', r.take(4)))
        elif token == 0xAC:
            r.u16()
            name = r.b_varchar()
            r.u8()
            r.take(6)
            wire = sqltypes.read_typeinfo(r)
            out.append(('RETURNVALUE', name, sqltypes.read_value(r, wire)))
        elif token == 0x81:
            count = r.u16()
            columns = []
            for _ in range(count):
                r.take(4)
                flags = r.u16()
                wire = sqltypes.read_typeinfo(r)
                if wire.sqltype.name in ('text', 'ntext', 'image'):
                    for _ in range(r.u8()):
                        r.us_varchar()
                columns.append((r.b_varchar(), wire, flags))
            out.append(('COLMETADATA', [(n, w.sqltype.decl(), f) for n, w, f in columns]))
        elif token == 0xD1:
            row = []
            for _name, wire, _flags in columns:
                if wire.sqltype.name in ('text', 'ntext', 'image'):
                    if r.u8() == 0:
                        row.append(None)
                        continue
                    r.take(16 + 8)
                    row.append(sqltypes.decode_bytes(wire.sqltype, r.take(r.u32())))
                else:
                    row.append(sqltypes.read_value(r, wire))
            out.append(('ROW', row))
        else:
            raise AssertionError('token 0x%02x' % token)
    return out


class Replies(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='tdsserver-test-')
        self.server = catalog.Server(os.path.join(self.dir, 'data'), 'TEST')
        self.db = self.server.create_database('t')
        self.ctx = engine.SessionContext(self.server, self.db, odbc=True, spid=60, note=lambda _t: None)

    def tearDown(self):
        self.ctx.close()
        shutil.rmtree(self.dir)

    def batch(self, text):
        conn = FakeConnection()
        self.ctx.run_batch(text, conn)
        return read_tokens(conn.data)

    def kinds(self, tokens):
        return [t for t in tokens if t[0] in ('DONE', 'DONEINPROC', 'DONEPROC', 'ERROR', 'INFO')]

    def test_done_records_for_ddl_dml_and_select(self):
        tokens = self.batch('CREATE TABLE a (id int NOT NULL PRIMARY KEY, n nvarchar(10))\r\n'
                            "INSERT INTO a VALUES (1, N'x'), (2, N'y')\r\n"
                            'SELECT * FROM a\r\n'
                            'DELETE FROM a WHERE id = 5')
        self.assertEqual(self.kinds(tokens), [('DONE', 0x01, 0), ('DONE', 0x11, 2), ('DONE', 0x11, 2),
                                              ('DONE', 0x10, 0)])
        self.assertEqual(tokens[2][0], 'COLMETADATA')
        self.assertEqual(tokens[2][1], [('id', 'int', 0x08), ('n', 'nvarchar(10)', 0x09)])
        self.assertEqual([t[1] for t in tokens if t[0] == 'ROW'], [[1, 'x'], [2, 'y']])
        # NOCOUNT: no counts, not even for SELECT.
        tokens = self.batch('SET NOCOUNT ON\r\nINSERT INTO a VALUES (3, NULL)\r\nSELECT COUNT(*) FROM a')
        self.assertEqual([t for t in self.kinds(tokens)], [('DONE', 0x01, 0), ('DONE', 0x01, 0), ('DONE', 0, 0)])

    def test_statement_errors_go_on_and_conversion_errors_end_the_batch(self):
        self.batch('CREATE TABLE a (id int NOT NULL PRIMARY KEY)')
        tokens = self.batch('INSERT INTO a VALUES (1)\r\nINSERT INTO a VALUES (1)\r\nINSERT INTO a VALUES (2)')
        self.assertEqual([t[:4] for t in self.kinds(tokens)],
                         [('DONE', 0x11, 1), ('ERROR', 2627, 1, 14), ('INFO', 3621, 0, 0), ('DONE', 0x03, 0),
                          ('DONE', 0x10, 1)])
        tokens = self.batch("INSERT INTO a VALUES ('x')\r\nINSERT INTO a VALUES (3)")
        self.assertEqual([t[:4] for t in self.kinds(tokens)], [('ERROR', 245, 1, 16), ('DONE', 0x02, 0)])
        self.assertEqual(self.batch('SELECT COUNT(*) FROM a')[1], ('ROW', [2]))

    def test_identity_values_are_used_up_by_refused_rows(self):
        self.batch("CREATE TABLE a (id int IDENTITY(5,5) NOT NULL, nome varchar(3) NOT NULL UNIQUE)\r\n"
                   "INSERT INTO a (nome) VALUES ('x')")
        tokens = self.batch("INSERT INTO a (nome) VALUES ('x')\r\nINSERT INTO a (nome) VALUES ('y')\r\n"
                            'SELECT id, nome FROM a ORDER BY id')
        self.assertEqual(tokens[0][1], 2627)
        self.assertEqual([t[1] for t in tokens if t[0] == 'ROW'], [[5, 'x'], [15, 'y']])

    def test_foreign_keys_until_nocheck(self):
        self.batch('CREATE TABLE p (id int NOT NULL PRIMARY KEY)\r\n'
                   'CREATE TABLE [c]]x] (pid int CONSTRAINT [fk]]1] REFERENCES p (id), qid int CONSTRAINT fk2 '
                   'REFERENCES p (id))\r\nINSERT INTO p VALUES (1)\r\nINSERT INTO [c]]x] VALUES (1, 1)')
        self.assertEqual(self.batch('INSERT INTO [c]]x] (pid) VALUES (9)')[0][1], 547)
        self.assertEqual(self.batch('DELETE FROM p')[0][1:2], (547,))
        tokens = self.batch('ALTER TABLE [c]]x] NOCHECK CONSTRAINT [fk]]1]')
        self.assertEqual(tokens, [('DONE', 0, 0)])
        self.assertEqual(self.batch('INSERT INTO [c]]x] (pid) VALUES (9)'), [('DONE', 0x10, 1)])
        self.assertEqual(self.batch('INSERT INTO [c]]x] (qid) VALUES (9)')[0][1], 547)
        tokens = self.batch('ALTER TABLE [c]]x] NOCHECK CONSTRAINT [nope]')
        self.assertEqual([t[1] for t in tokens if t[0] == 'ERROR'], [4917, 4916])

    def test_the_foreign_key_catalogue_query(self):
        self.batch('CREATE TABLE p (id int NOT NULL PRIMARY KEY)\r\n'
                   'CREATE TABLE c (pid int CONSTRAINT fk_c REFERENCES p (id))')
        text = ("SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE\r\n"
                "FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b\r\n"
                "WHERE a.PARENT_OBJ=b.ID\r\nAND b.NAME <> 'dtproperties'\r\nAND a.TYPE = 'F'\r\norder by tabela\r\n")
        tokens = self.batch(text)
        self.assertEqual(tokens[0][1], [('TABELA', 'nvarchar(128)', 0), ('INDICE', 'nvarchar(128)', 0),
                                        ('type', 'char(2)', 0x01)])
        self.assertEqual(tokens[1], ('ROW', ['c', 'fk_c', 'F ']))

    def test_prepare_describes_without_running(self):
        self.batch('CREATE TABLE a (id int IDENTITY(1,1) NOT NULL, q int, total AS (q * 2), t text)')
        columns = self.ctx.describe('SELECT * FROM a\r\n')
        self.assertEqual([(c.name, c.type.decl(), c.flags()) for c in columns],
                         [('id', 'int', 0x10), ('q', 'int', 0x09), ('total', 'int', 0x21), ('t', 'text', 0x09)])

    def test_expression_types(self):
        self.batch('CREATE TABLE a (d decimal(12,2), i int, v varchar(10), n nvarchar(5), m money)')
        cases = [('d * i', 'numeric(23,2)'), ('d + 1', 'numeric(13,2)'), ('d / 3', 'numeric(23,13)'),
                 ('v + v', 'varchar(20)'), ('v + n', 'nvarchar(15)'), ('LEN(v)', 'int'), ('m * 2', 'money'),
                 ('COUNT(*)', 'int'), ('SUM(d)', 'numeric(38,2)'), ("ISNULL(v, 'x')", 'varchar(10)'),
                 ('CAST(i AS varchar(5))', 'varchar(5)'), ('1.50', 'numeric(3,2)'), ('3000000000', 'numeric(10,0)'),
                 ("N'abc'", 'nvarchar(3)')]
        for expr, decl in cases:
            with self.subTest(expr):
                self.assertEqual(self.ctx.describe('SELECT %s FROM a' % expr)[0].type.decl(), decl)

    def test_attention_free_rpc_round_trip(self):
        self.batch('CREATE TABLE a (id int NOT NULL, n nvarchar(10))')
        params = [engine.RpcParam(0, '', 1, sqltypes.WireType(sqltypes.make('int'), 0x26, 4), None),
                  engine.RpcParam(1, '', 0, sqltypes.WireType(sqltypes.make('ntext'), 0x63), '@P1 int,@P2 nvarchar(3)'),
                  engine.RpcParam(2, '', 0, sqltypes.WireType(sqltypes.make('ntext'), 0x63),
                                  'INSERT INTO a (id, n) VALUES (@P1, @P2)'),
                  engine.RpcParam(3, '', 0, sqltypes.WireType(sqltypes.make('int'), 0x26, 4), 7),
                  engine.RpcParam(4, '', 0, sqltypes.WireType(sqltypes.make('nvarchar', [3]), 0xE7, 6), 'abc')]
        conn = FakeConnection()
        out = engine.Output(conn, 'TEST')
        self.ctx.rpc(13, params, out)
        out.finish()
        tokens = read_tokens(conn.data)
        self.assertEqual(tokens[0], ('DONEINPROC', 0x11, 1))
        self.assertEqual(tokens[1][0], 'RETURNSTATUS')
        self.assertEqual(tokens[2], ('RETURNVALUE', '', 1))
        self.assertEqual(tokens[3], ('DONEPROC', 0, 0))
        self.assertEqual(self.batch('SELECT * FROM a')[1], ('ROW', [7, 'abc']))


class Splitting(unittest.TestCase):
    def test_statements_need_no_separator(self):
        text = ("CREATE TABLE a (id int)\r\nINSERT INTO a VALUES (1)\r\nINSERT INTO a SELECT id + 1 FROM a\r\n"
                "SET IDENTITY_INSERT a ON UPDATE a SET id = 2 WHERE id = 1; SELECT CASE WHEN 1 = 1 THEN 'x' END\r\n"
                "ALTER TABLE [x]]y] WITH NOCHECK ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES b (a) ON DELETE SET NULL")
        firsts = [s[0].value.upper() for s in split_statements(tokenize(text))]
        self.assertEqual(firsts, ['CREATE', 'INSERT', 'INSERT', 'SET', 'UPDATE', 'SELECT', 'ALTER'])
        text = ("IF OBJECT_ID('t') IS NOT NULL DROP TABLE t CREATE TABLE t (a int)\r\n"
                "IF EXISTS (SELECT 1 FROM t) INSERT INTO u SELECT a FROM t INSERT INTO t VALUES (1)")
        self.assertEqual([len(s) - 1 for s in split_statements(tokenize(text))], [11, 7, 15, 7])

    def test_brackets_and_strings(self):
        toks = tokenize("SELECT [a]]b], N'it''s', 0x0A0b, $1.5, @P1 -- note\r\n/* block */ FROM \"q\"\"t\"")
        self.assertEqual([(t.kind, t.value) for t in toks[:-1]],
                         [('ident', 'SELECT'), ('ident', 'a]b'), ('op', ','), ('string', "it's"), ('op', ','),
                          ('binary', b'\n\x0b'), ('op', ','), ('money', '1.5'), ('op', ','), ('param', '@P1'),
                          ('ident', 'FROM'), ('ident', 'q"t')])


if __name__ == '__main__':
    unittest.main()
