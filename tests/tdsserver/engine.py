"""Running requests for a session: SQL batches, RPCs (sp_executesql and the
prepared-statement procedures), transaction requests, and every statement
kind, with SQL Server's tokens, counts and errors."""

import decimal
import sqlite3
import struct
import time

import catalog
import collations
import errors
import functions
import sqltypes
from catalog import Server  # noqa: F401 - the session's entry point
import ddl
from compiler import Compiler, ResultColumn, Scope, Source
from connection import Cancelled
from protocol import (DONE_COUNT, DONE_ERROR, DONE_MORE, ENV_BEGINTRAN, ENV_COMMITTRAN, ENV_DATABASE,
                      ENV_ROLLBACKTRAN, TOK_COLMETADATA, TOK_DONE, TOK_DONEINPROC, TOK_DONEPROC, TOK_ERROR,
                      TOK_INFO, TOK_RETURNVALUE, TOK_ROW, ProtocolError, TokenStream, b_varchar)
from sqlast import DefaultKeyword, Literal, Param, Parser
from sqltypes import SqlType
from tsql import Cursor, quote_ident, split_statements, tokenize

D = decimal.Decimal

CMD_SELECT = 0xC1
CMD_INSERT = 0xC3
CMD_DELETE = 0xC4
CMD_UPDATE = 0xC5
CMD_EXEC = 0xE0

PROC_NAMES = {1: 'sp_cursor', 2: 'sp_cursoropen', 3: 'sp_cursorprepare', 4: 'sp_cursorexecute',
              5: 'sp_cursorprepexec', 6: 'sp_cursorunprepare', 7: 'sp_cursorfetch', 8: 'sp_cursoroption',
              9: 'sp_cursorclose', 10: 'sp_executesql', 11: 'sp_prepare', 12: 'sp_execute', 13: 'sp_prepexec',
              14: 'sp_prepexecrpc', 15: 'sp_unprepare'}

DEFAULT_OPTIONS = {
    'nocount': False, 'textsize': 4096, 'ansi_nulls': True, 'ansi_padding': True, 'ansi_warnings': True,
    'arithabort': False, 'concat_null_yields_null': True, 'quoted_identifier': True, 'ansi_null_dflt_on': True,
    'implicit_transactions': False, 'xact_abort': False, 'cursor_close_on_commit': False,
    'numeric_roundabort': False, 'dateformat': 'mdy', 'datefirst': 7, 'language': 'us_english',
    'lock_timeout': -1, 'rowcount': 0, 'fmtonly': False, 'noexec': False, 'identity_insert': None,
    'deadlock_priority': 0, 'isolation': 'READ COMMITTED',
}


class Abort(Exception):
    """Ends the rest of a batch (after a batch-aborting error or RETURN)."""


class Output:
    """The reply being written: tokens, with the DONE of the statement
    before held back until it is known whether more follows."""

    def __init__(self, conn, server_name):
        self.conn = conn
        self.server_name = server_name
        self.held = None
        self.stream = TokenStream()
        self.failed = False  # an error went out in this request

    def write(self, data):
        self._release(True)
        self.conn.write(data)

    def _release(self, more):
        if self.held is not None:
            token, status, count, cmd = self.held
            self.held = None
            if more:
                status |= DONE_MORE
            self.conn.write(struct.pack('<BHHQ', token, status, cmd, count))

    def done(self, status=0, count=None, cmd=0, token=TOK_DONE):
        self._release(True)
        if count is not None:
            status |= DONE_COUNT
        self.held = (token, status, count or 0, cmd)

    def finish(self):
        if self.held is None:
            self.done(0)
        self._release(False)

    def error(self, e, proc=''):
        self.failed = True
        s = TokenStream()
        first = getattr(e, 'first', None)
        if first is not None:
            s.message(TOK_ERROR, first.number, first.state, first.klass, first.text, self.server_name, proc)
        s.message(TOK_ERROR, e.number, e.state, e.klass, e.text, self.server_name, proc)
        if e.note_3621:
            number, state, klass, text = errors.STATEMENT_TERMINATED
            s.message(TOK_INFO, number, state, klass, text, self.server_name, proc)
        self.write(s.take())

    def info(self, number, state, text, proc=''):
        s = TokenStream()
        s.message(TOK_INFO, number, state, 0, text, self.server_name, proc)
        self.write(s.take())

    def envchange(self, kind, new, old):
        s = TokenStream()
        s.envchange(kind, new, old)
        self.write(s.take())


def colmetadata(columns):
    out = [struct.pack('<BH', TOK_COLMETADATA, len(columns))]
    for col in columns:
        out.append(struct.pack('<IH', 0, col.flags()))
        out.append(col.type.typeinfo(col.nullable))
        if col.type.name in ('text', 'ntext', 'image'):
            if col.table:
                parts = ['dbo', col.table]
                out.append(bytes([len(parts)]) + b''.join(struct.pack('<H', len(p)) + p.encode('utf-16-le')
                                                          for p in parts))
            else:
                out.append(b'\x00')
        out.append(b_varchar(col.name))
    return b''.join(out)


def row_bytes(columns, values, textsize):
    parts = [bytes([TOK_ROW])]
    for col, v in zip(columns, values):
        parts.append(col.type.encode(v, col.nullable, textsize))
    return b''.join(parts)


def parse_declarations(text):
    """'@P1 int,@P2 nvarchar(4000) OUTPUT' -> [(name, SqlType, output)]."""
    if not text:
        return []
    toks = tokenize(text)
    c = Cursor(toks)
    out = []
    while not c.at_end():
        t = c.next()
        if t.kind != 'param':
            raise errors.syntax_near(t.text)
        c.word('AS')
        st = Parser(c).type_node()
        output = bool(c.word('OUTPUT', 'OUT'))
        out.append((t.value, st, output))
        if not c.op(','):
            break
    return out


class Prepared:
    def __init__(self, declarations, text):
        self.declarations = declarations
        self.text = text


class SessionContext:
    def __init__(self, server, db, odbc, spid, note):
        self.server = server
        self.spid = spid
        self.note = note
        self.db = None
        self.conn = None
        self.options = dict(DEFAULT_OPTIONS)
        self.options['textsize'] = 2147483647 if odbc else 4096
        self.variables = {}
        self.trancount = 0
        self.tran_descriptor = 0
        self.next_descriptor = spid << 32
        self.identity = None  # @@IDENTITY
        self.rowcount = 0
        self.error_number = 0
        self.prepared = {}
        self.next_handle = 1
        self.in_rpc = False
        self.trigger_tables = {}  # inserted and deleted while a trigger runs
        self.use(db)

    # -- databases and connections -----------------------------------------------------

    def use(self, db):
        if self.db is db:
            return
        if self.conn is not None:
            if self.trancount:
                raise errors.not_supported('USE inside a transaction')
            self.conn.close()
            self.db.users -= 1
        self.db = db
        db.users += 1
        self.conn = db.connect()
        functions.register(self.conn, self)

    def close(self):
        if self.conn is not None:
            try:
                if self.conn.in_transaction:
                    self.conn.execute('ROLLBACK')
            except sqlite3.Error:
                pass
            self.conn.close()
            self.conn = None
            self.db.users -= 1

    def reset(self, keep_transaction):
        self.options = dict(DEFAULT_OPTIONS)
        self.options['textsize'] = 2147483647
        self.variables = {}
        self.prepared = {}
        if not keep_transaction and self.trancount:
            self.conn.execute('ROLLBACK')
            self.trancount = 0

    # -- what the compiler asks ------------------------------------------------------------

    def resolve_table(self, name, qualifiers):
        parts = [q.lower() for q in qualifiers if q]
        schema = parts[-1] if parts else None
        if len(parts) >= 2 and parts[-2] != self.db.name.lower():
            raise errors.not_supported('queries across databases')
        if schema in ('sys', 'information_schema'):
            view = catalog.SCHEMA_VIEWS.get((schema, name.lower()))
            if view is None:
                raise errors.invalid_object('.'.join(qualifiers + [name]))
            if view == 'sys_databases':
                self.refresh_databases()
            return catalog.TableInfo(view, self.view_columns(view))
        if schema not in (None, 'dbo'):
            raise errors.invalid_object('.'.join(qualifiers + [name]))
        table = self.db.find_table(self.conn, name)
        if table is not None:
            return catalog.TableInfo(table.name, table.result_columns(), table)
        view = catalog.PLAIN_VIEWS.get(name.lower())
        if view is not None:
            return catalog.TableInfo(view, self.view_columns(view))
        if name.lower() in ('inserted', 'deleted') and name.lower() in self.trigger_tables:
            cols = self.trigger_tables[name.lower()].result_columns()
            for col in cols:
                col.updatable = False
            return catalog.TableInfo(name.lower(), cols)
        raise errors.invalid_object('.'.join(qualifiers + [name]) if qualifiers and qualifiers[0] else name)

    def view_columns(self, view):
        cols = []
        for name, declared, nullable in catalog.VIEW_COLUMNS[view]:
            st = catalog.view_column_type(declared)
            if st.collation is not None:
                st.collation = self.db.collation
            cols.append(ResultColumn(name, st, bool(nullable)))
        return cols

    def refresh_databases(self):
        self.conn.execute('CREATE TEMP TABLE IF NOT EXISTS sys_databases (name TEXT, database_id INTEGER, '
                          'collation_name TEXT, create_date TEXT, compatibility_level INTEGER, state INTEGER, '
                          'state_desc TEXT)')
        self.conn.execute('DELETE FROM temp.sys_databases')
        self.conn.executemany('INSERT INTO temp.sys_databases VALUES (?, ?, ?, ?, ?, ?, ?)',
                              self.server.database_rows())

    def primary_key_columns(self, name):
        table = self.db.find_table(self.conn, name)
        if table is None or table.primary_key is None:
            return None
        return table.primary_key.columns

    def variable(self, name):
        key = name.lower()
        if key not in self.variables:
            raise errors.SqlError(137, 2, 15, 'Must declare the scalar variable "%s".' % name, terminates='batch')
        return self.variables[key]

    def system_value(self, name):
        name = name.upper()
        numeric = SqlType('numeric', precision=38, scale=0)
        if name == '@@IDENTITY':
            return (D(self.identity) if self.identity is not None else None), numeric
        if name == '@@ROWCOUNT':
            return self.rowcount, SqlType('int')
        if name == '@@TRANCOUNT':
            return self.trancount, SqlType('int')
        if name == '@@SPID':
            return self.spid, SqlType('smallint')
        if name == '@@ERROR':
            return self.error_number, SqlType('int')
        if name == '@@TEXTSIZE':
            return self.options['textsize'], SqlType('int')
        if name == '@@VERSION':
            text = ('Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) - imitated by tabrino tdsserver '
                    '(Python, SQLite)')
            return text, SqlType('nvarchar', 300, collation=self.db.collation)
        if name == '@@SERVERNAME':
            return self.server.name, SqlType('nvarchar', 128, collation=self.db.collation)
        if name == '@@LANGUAGE':
            return 'us_english', SqlType('nvarchar', 128, collation=self.db.collation)
        if name == '@@MAX_PRECISION':
            return 38, SqlType('tinyint')
        if name == '@@OPTIONS':
            return 5496 if self.options['quoted_identifier'] else 5240, SqlType('int')
        raise errors.SqlError(137, 2, 15, 'Must declare the scalar variable "%s".' % name, terminates='batch')

    def object_id(self, name, kind):
        if name is None:
            return None
        toks = [t for t in tokenize(str(name)) if t.kind != 'end']
        parts = [t.value for t in toks if t.kind == 'ident']
        if not parts:
            return None
        if len(parts) > 1 and parts[-2].lower() not in ('dbo',):
            if parts[-2].lower() in ('sys', 'information_schema'):
                return None
            return None
        row = self.conn.execute('SELECT id, type FROM _tds_objects WHERE name = ? AND type <> ?',
                                (parts[-1], 'IX')).fetchone()
        if row is None:
            if str(name).startswith('#') or str(name).lower().startswith('tempdb'):
                return None
            return None
        if kind is not None and row[1].strip().upper() != str(kind).strip().upper():
            return None
        return row[0]

    def ident_current(self, name):
        table = self.db.find_table(self.conn, str(name).split('.')[-1].strip('[]')) if name else None
        if table is None or table.identity is None:
            return None
        row = self.conn.execute('SELECT last_value FROM _tds_identity WHERE object_id = ?', (table.id,)).fetchone()
        if row is None or row[0] is None:
            return str(table.identity.identity[0])
        return str(row[0])

    # -- requests --------------------------------------------------------------------

    def run_batch(self, text, conn):
        out = Output(conn, self.server.name)
        self.variables = {}
        try:
            self.execute_text(text, out)
        except Abort:
            pass
        out.finish()

    def execute_text(self, text, out, in_proc=False):
        """Every statement of `text`; errors go out as SQL Server sends them."""
        try:
            statements = split_statements(tokenize(text))
        except errors.SqlError as e:
            self.report(e, out, in_proc)
            raise Abort
        for tokens in statements:
            self.run_statement(tokens, out, in_proc)

    def report(self, e, out, in_proc):
        self.error_number = e.number
        out.error(e)
        out.done(DONE_ERROR, token=TOK_DONEINPROC if in_proc else TOK_DONE)

    def run_statement(self, tokens, out, in_proc):
        try:
            self.statement(tokens, out, in_proc)
            self.error_number = 0
        except Cancelled:
            self.rollback_statement()
            raise
        except errors.SqlError as e:
            self.rollback_statement()
            self.report(e, out, in_proc)
            if e.terminates == 'batch' or (self.options['xact_abort'] and e.klass >= 11):
                if self.options['xact_abort'] and self.trancount:
                    self.rollback_all(out)
                raise Abort
        except sqlite3.Error as e:
            pending = functions.pending_error()
            self.rollback_statement()
            if pending is not None:
                self.report(pending, out, in_proc)
                if pending.terminates == 'batch':
                    raise Abort
                return
            self.note('SQLite error: %s' % e)
            self.report(errors.SqlError(50000, 1, 16, 'tdsserver: SQLite refused the statement: %s' % e), out,
                        in_proc)

    # -- statement atomicity ---------------------------------------------------------------

    def begin_statement(self):
        """Each statement is atomic: a savepoint around it (statements a
        trigger runs share their statement's)."""
        depth = getattr(self, 'statement_depth', 0)
        self.statement_depth = depth + 1
        if depth:
            return
        if self.options['implicit_transactions'] and self.trancount == 0:
            self.conn.execute('BEGIN')
            self.trancount = 1
        self.conn.execute('SAVEPOINT tds_statement')

    def end_statement(self):
        depth = getattr(self, 'statement_depth', 0)
        if depth <= 0:
            return
        self.statement_depth = depth - 1
        if depth == 1:
            self.conn.execute('RELEASE tds_statement')

    def rollback_statement(self):
        if getattr(self, 'statement_depth', 0) > 0:
            try:
                self.conn.execute('ROLLBACK TO tds_statement')
                self.conn.execute('RELEASE tds_statement')
            except sqlite3.Error:
                pass
            self.statement_depth = 0
            self.db.changed()
        for table_id, value in getattr(self, 'identity_spent', {}).items():
            self.store_identity(table_id, value)
        self.identity_spent = {}

    def store_identity(self, table_id, value):
        self.conn.execute('INSERT INTO _tds_identity (object_id, last_value) VALUES (?, ?) '
                          'ON CONFLICT (object_id) DO UPDATE SET last_value = excluded.last_value', (table_id, value))

    def rollback_all(self, out):
        if self.trancount:
            self.conn.execute('ROLLBACK')
            self.db.changed()
            self.trancount = 0
            old = struct.pack('<Q', self.tran_descriptor)
            self.tran_descriptor = 0
            out.envchange(ENV_ROLLBACKTRAN, b'', old)

    # -- statements ------------------------------------------------------------------

    def statement(self, tokens, out, in_proc):
        c = Cursor(tokens)
        word = c.tok.value.upper() if c.tok.kind == 'ident' and not c.tok.quoted else None
        if c.tok.is_op('('):
            word = 'SELECT'
        handler = {
            'SELECT': self.s_select, 'WITH': self.s_select, 'INSERT': self.s_insert, 'DELETE': self.s_delete,
            'UPDATE': self.s_update, 'CREATE': self.s_create, 'DROP': self.s_drop, 'ALTER': self.s_alter,
            'SET': self.s_set, 'USE': self.s_use, 'DECLARE': self.s_declare, 'BEGIN': self.s_begin,
            'COMMIT': self.s_commit, 'ROLLBACK': self.s_rollback, 'SAVE': self.s_save, 'PRINT': self.s_print,
            'TRUNCATE': self.s_truncate, 'IF': self.s_if, 'RETURN': self.s_return, 'RAISERROR': self.s_raiserror,
            'EXEC': self.s_exec, 'EXECUTE': self.s_exec, 'GRANT': self.s_ignore, 'DENY': self.s_ignore,
            'REVOKE': self.s_ignore, 'CHECKPOINT': self.s_ignore, 'DBCC': self.s_dbcc,
            'WAITFOR': self.s_waitfor,
        }.get(word)
        if handler is None:
            raise c.error()
        self.current_in_proc = in_proc
        handler(c, out, in_proc)

    def done_token(self, in_proc):
        return TOK_DONEINPROC if in_proc else TOK_DONE

    def count_or_none(self, n):
        return None if self.options['nocount'] else n

    # SELECT ---------------------------------------------------------------------------

    def compile_select(self, c):
        if c.tok.is_word('WITH'):
            raise errors.not_supported('common table expressions')
        parser = Parser(c)
        sel = parser.select()
        if not c.at_end():
            if c.tok.is_word('FOR', 'OPTION'):
                raise errors.not_supported('SELECT ... %s' % c.tok.value.upper())
            raise c.error()
        compiler = Compiler(self)
        sql, columns = compiler.select(sel, order_by_pk=True)
        return sql, columns, compiler.binds

    def s_select(self, c, out, in_proc):
        if self.is_variable_assignment(c):
            return self.select_assign(c, out, in_proc)
        sql, columns, binds = self.compile_select(c)
        if self.options['fmtonly']:
            out.write(colmetadata(columns))
            out.done(0, None, CMD_SELECT, self.done_token(in_proc))
            return
        self.begin_statement()
        try:
            cur = self.conn.execute(sql, binds)
            out.write(colmetadata(columns))
            textsize = self.options['textsize']
            encoders = [col.type.wire_encoder(col.nullable, textsize) for col in columns]
            pairs = list(zip(encoders, range(len(columns))))
            row_token = bytes([TOK_ROW])
            n = 0
            limit = self.options['rowcount'] or None
            while True:
                rows = cur.fetchmany(512)
                if not rows:
                    break
                if limit and n + len(rows) > limit:
                    rows = rows[:limit - n]
                chunk = []
                for r in rows:
                    chunk.append(row_token)
                    chunk.extend([enc(r[i]) for enc, i in pairs])
                n += len(rows)
                out.write(b''.join(chunk))
                if limit and n >= limit:
                    break
            cur.close()
        finally:
            self.end_statement()
        self.rowcount = n
        out.done(0, self.count_or_none(n), CMD_SELECT, self.done_token(in_proc))

    def describe(self, text):
        """The result columns of a statement's first SELECT, without running
        it (for sp_prepare): None when it returns no rows."""
        statements = split_statements(tokenize(text))
        for tokens in statements:
            c = Cursor(tokens)
            if c.tok.is_word('SELECT') or c.tok.is_op('('):
                if self.is_variable_assignment(c):
                    continue
                _sql, columns, _binds = self.compile_select(c)
                return columns
            if c.tok.is_word('SET', 'DECLARE'):
                continue
            return None
        return None

    def is_variable_assignment(self, c):
        return c.peek().kind == 'param' and c.peek(2).is_op('=')

    def select_assign(self, c, out, in_proc):
        c.expect_word('SELECT')
        while True:
            name = c.next().value
            c.expect_op('=')
            expr = Parser(c).expr()
            value, t = self.evaluate(expr)
            _old, declared = self.variable(name)
            self.variables[name.lower()] = (sqltypes.convert(value, t, declared), declared)
            if not c.op(','):
                break
        if not c.at_end():
            raise errors.not_supported('SELECT @variable = ... FROM')
        out.done(0, None, CMD_SELECT, self.done_token(in_proc))

    def evaluate(self, expr, scope=None):
        """(value, SqlType) of a scalar expression."""
        if isinstance(expr, Literal):
            if expr.is_null:
                return None, SqlType('int')
            return expr.value, sqltypes.literal_type(expr.value, expr.national)
        if isinstance(expr, Param):
            return self.variable(expr.name)
        compiler = Compiler(self)
        sql, t, _n = compiler.expr(expr, catalog_scope())
        row = self.conn.execute('SELECT ' + sql, compiler.binds).fetchone()
        return t.from_storage(row[0]), t

    # INSERT ---------------------------------------------------------------------------

    def s_insert(self, c, out, in_proc):
        c.expect_word('INSERT')
        c.word('INTO')
        name, qualifiers = c.name()
        table = self.table_or_208(name, qualifiers)
        columns = None
        if c.tok.is_op('('):
            c.next()
            columns = []
            while True:
                cname = c.ident()
                col = table.column(cname)
                if col is None:
                    raise errors.invalid_column(cname)
                if col in columns:
                    raise errors.SqlError(264, 1, 16, "The column name '%s' is specified more than once in the SET "
                                          "clause or column list of an INSERT. A column cannot be assigned more "
                                          "than one value in the same clause. Modify the clause to make sure that "
                                          "a column is updated only once. If this clause updates columns of a "
                                          "view, column name '%s' may appear twice in the view definition." %
                                          (col.name, col.name))
                columns.append(col)
                if c.op(')'):
                    break
                c.expect_op(',')
        rows = []  # each a list of (value, type) or DEFAULT
        if c.word('DEFAULT'):
            c.expect_word('VALUES')
            if columns is not None:
                raise c.error()
            rows.append(None)
        elif c.word('VALUES'):
            parser = Parser(c)
            while True:
                c.expect_op('(')
                exprs = [parser.expr()]
                while c.op(','):
                    exprs.append(parser.expr())
                c.expect_op(')')
                rows.append(exprs)
                if not c.op(','):
                    break
            if len(rows) > 1000:
                raise errors.SqlError(10738, 1, 15, 'The number of row value expressions in the INSERT statement '
                                      'exceeds the maximum allowed number of 1000 row values.')
        elif c.tok.is_word('SELECT') or c.tok.is_op('('):
            sql, result_cols, binds = self.compile_select(c)
            rows = ('select', sql, result_cols, binds)
        else:
            raise c.error()
        if not c.at_end():
            raise c.error()
        identity_insert = (self.options['identity_insert'] or '').lower() == table.name.lower()
        ident = table.identity
        if columns is None and rows and rows[0] is not None:
            if identity_insert and ident is not None:
                raise errors.SqlError(8101, 1, 16, "An explicit value for the identity column in table '%s' can only "
                                      "be specified when a column list is used and IDENTITY_INSERT is ON." %
                                      table.name)
            columns = [col for col in table.columns if not col.identity and col.computed is None]
        if columns:
            for col in columns:
                if col.computed is not None:
                    raise errors.SqlError(271, 1, 16, 'The column "%s" cannot be modified because it is either a '
                                          'computed column or is the result of a UNION operator.' % col.name)
                if col.identity and not identity_insert:
                    raise errors.SqlError(544, 1, 16, "Cannot insert explicit value for identity column in table "
                                          "'%s' when IDENTITY_INSERT is set to OFF." % table.name)
        if identity_insert and ident is not None and (columns is None or ident not in columns):
            raise errors.SqlError(545, 1, 16, "Explicit value must be specified for identity column in table '%s' "
                                  "either when IDENTITY_INSERT is set to ON or when a replication user is inserting "
                                  "into a NOT FOR REPLICATION identity column." % table.name)
        self.begin_statement()
        self.identity_spent = {}
        count = 0
        rowids = []
        if isinstance(rows, tuple):
            _kind, sql, result_cols, binds = rows
            if len(result_cols) != len(columns):
                raise errors.SqlError(120 if len(result_cols) < len(columns) else 121, 1, 15,
                                      'The select list for the INSERT statement contains %s items than the insert '
                                      'list. The number of SELECT values must match the number of INSERT columns.'
                                      % ('fewer' if len(result_cols) < len(columns) else 'more'))
            source = list(self.conn.execute(sql, binds))
            for r in source:
                values = [(rc.type.from_storage(v), rc.type) for rc, v in zip(result_cols, r)]
                rowids.append(self.insert_row(table, columns, values, identity_insert))
                count += 1
        else:
            for exprs in rows:
                if exprs is None:
                    rowids.append(self.insert_row(table, [], [], identity_insert))
                    count += 1
                    continue
                if len(exprs) != len(columns):
                    if len(exprs) > len(columns):
                        raise errors.SqlError(110 if c.tokens and any(t.is_op('(') for t in c.tokens[:4]) else 213,
                                              1, 15 if columns != [] else 16,
                                              'There are fewer columns in the INSERT statement than values specified '
                                              'in the VALUES clause. The number of values in the VALUES clause must '
                                              'match the number of columns specified in the INSERT statement.')
                    raise errors.SqlError(109, 1, 15, 'There are more columns in the INSERT statement than values '
                                          'specified in the VALUES clause. The number of values in the VALUES clause '
                                          'must match the number of columns specified in the INSERT statement.')
                values = []
                for e in exprs:
                    values.append(None if isinstance(e, DefaultKeyword) else self.evaluate(e))
                rowids.append(self.insert_row(table, columns, values, identity_insert))
                count += 1
        self.run_triggers(table, 'INSERT', out, inserted=rowids)
        self.end_statement()
        self.identity_spent = {}
        self.rowcount = count
        out.done(0, self.count_or_none(count), CMD_INSERT, self.done_token(in_proc))

    def table_or_208(self, name, qualifiers):
        parts = [q.lower() for q in qualifiers if q]
        if parts and parts[-1] not in ('dbo',):
            raise errors.invalid_object('.'.join(qualifiers + [name]))
        table = self.db.find_table(self.conn, name)
        if table is None:
            raise errors.invalid_object(name if not qualifiers else '.'.join(q for q in qualifiers + [name] if q))
        return table

    def default_value(self, col):
        if col.default is None:
            return None, col.type
        toks = tokenize(col.default)
        expr = Parser(Cursor(toks)).expr()
        return self.evaluate(expr)

    def next_identity(self, table, col):
        seed, increment = col.identity
        row = self.conn.execute('SELECT last_value FROM _tds_identity WHERE object_id = ?', (table.id,)).fetchone()
        last = row[0] if row else None
        value = seed if last is None else last + increment
        lo, hi, _ = sqltypes.INT_RANGES.get(col.type.name, (-10 ** 38, 10 ** 38, 0))
        if not lo <= value <= hi:
            raise errors.SqlError(8115, 1, 16, 'Arithmetic overflow error converting IDENTITY to data type %s.' %
                                  col.type.name, note_3621=True)
        self.store_identity(table.id, value)
        self.identity_spent[table.id] = value
        return value

    def insert_row(self, table, columns, values, identity_insert):
        target = sqltypes.Target(self.db.name, table.name)
        given = {}
        for col, v in zip(columns, values):
            target.column = col.name
            if v is None:  # DEFAULT
                dv, dt = self.default_value(col)
                given[col.name.lower()] = sqltypes.convert(dv, dt, col.type, target) if dv is not None else None
                continue
            value, vt = v
            given[col.name.lower()] = sqltypes.convert(value, vt, col.type, target)
        row = {}
        for col in table.columns:
            if col.computed is not None:
                continue
            key = col.name.lower()
            if key in given:
                row[col.name] = given[key]
            elif col.identity:
                row[col.name] = self.next_identity(table, col)
                self.identity = row[col.name]
            elif col.default is not None:
                target.column = col.name
                dv, dt = self.default_value(col)
                row[col.name] = sqltypes.convert(dv, dt, col.type, target)
            else:
                row[col.name] = None
        ident = table.identity
        if ident is not None and identity_insert and ident.name.lower() in given:
            v = row[ident.name]
            if v is not None:
                r = self.conn.execute('SELECT last_value FROM _tds_identity WHERE object_id = ?',
                                      (table.id,)).fetchone()
                last = r[0] if r else None
                seed, increment = ident.identity
                if last is None or (increment > 0 and v > last) or (increment < 0 and v < last):
                    self.store_identity(table.id, v)
                self.identity = v
        for col in table.columns:
            if col.computed is None and row[col.name] is None and not col.nullable:
                raise errors.null_into(col.name, self.db.name, table.name)
        names = [c.name for c in table.columns if c.computed is None]
        sql = 'INSERT INTO %s (%s) VALUES (%s)' % (quote_ident(table.name), ', '.join(quote_ident(n) for n in names),
                                                  ', '.join('?' for _ in names))
        cols = {c.name: c for c in table.columns}
        cur = self.conn.execute(sql, [cols[n].type.to_storage(row[n]) for n in names])
        rowid = cur.lastrowid
        self.check_row(table, rowid, 'INSERT')
        return rowid

    def check_row(self, table, rowid, verb):
        """Keys, foreign keys and checks for a row just written."""
        q = quote_ident(table.name)
        for key in table.keys:
            cond = ' AND '.join('%s IS (SELECT %s FROM %s WHERE rowid = :r)' % (quote_ident(k), quote_ident(k), q)
                                for k in key.columns)
            n = self.conn.execute('SELECT COUNT(*) FROM %s WHERE %s' % (q, cond), {'r': rowid}).fetchone()[0]
            if n > 1:
                vals = self.conn.execute('SELECT %s FROM %s WHERE rowid = ?' % (
                    ', '.join(quote_ident(k) for k in key.columns), q), (rowid,)).fetchone()
                shown = ', '.join(sqltypes.key_text(table.column(k).type.from_storage(v), table.column(k).type)
                                  for k, v in zip(key.columns, vals))
                if key.kind == 'PK':
                    raise errors.primary_key(key.name, table.name, shown)
                if key.kind == 'UQ':
                    raise errors.unique_key(key.name, table.name, shown)
                raise errors.unique_index(key.name, table.name, shown)
        for fk in table.foreign_keys:
            if fk.disabled:
                continue
            vals = self.conn.execute('SELECT %s FROM %s WHERE rowid = ?' % (
                ', '.join(quote_ident(k) for k in fk.columns), q), (rowid,)).fetchone()
            if any(v is None for v in vals):
                continue
            cond = ' AND '.join('%s = ?' % quote_ident(k) for k in fk.ref_columns)
            found = self.conn.execute('SELECT 1 FROM %s WHERE %s LIMIT 1' % (quote_ident(fk.ref_table.name), cond),
                                      vals).fetchone()
            if found is None:
                raise errors.foreign_key(verb, fk.name, self.db.name, fk.ref_table.name, fk.ref_columns[0])
        for check in table.checks:
            if check.disabled:
                continue
            compiler = Compiler(self)
            info = catalog.TableInfo(table.name, table.result_columns(), table)
            scope = Scope([Source(table.name, q, q, info.columns)])
            expr = Parser(Cursor(tokenize(check.definition))).expr()
            sql, _t, _n = compiler.expr(expr, scope)
            compiler.binds['r'] = rowid
            ok = self.conn.execute('SELECT CASE WHEN %s THEN 1 WHEN NOT (%s) THEN 0 END FROM %s WHERE rowid = :r'
                                   % (sql, sql, q), compiler.binds).fetchone()[0]
            if ok == 0:
                raise errors.check_constraint(verb, check.name, self.db.name, table.name, None)

    def run_triggers(self, table, event, out, inserted=(), deleted=()):
        """A table's AFTER triggers for `event`, their statements answered
        with DONEINPROC; `inserted` and `deleted` hold the rows (rowids of the
        table, or rows already gone)."""
        chosen = [(n, d) for n, d, events in table.triggers if event.lower() in (events or '').lower().split(',')]
        if not chosen:
            return
        names = [c.name for c in table.columns]
        q = quote_ident(table.name)
        for pseudo in ('inserted', 'deleted'):
            self.conn.execute('DROP TABLE IF EXISTS temp.%s' % pseudo)
            self.conn.execute('CREATE TEMP TABLE %s AS SELECT %s FROM %s WHERE 0' % (
                pseudo, ', '.join(quote_ident(n) for n in names), q))
        if inserted:
            self.conn.execute('INSERT INTO temp.inserted SELECT %s FROM %s WHERE rowid IN (%s)' % (
                ', '.join(quote_ident(n) for n in names), q, ','.join(str(int(r)) for r in inserted)))
        if deleted:
            self.conn.executemany('INSERT INTO temp.deleted VALUES (%s)' % ', '.join('?' * len(names)), deleted)
        saved = self.trigger_tables
        self.trigger_tables = {'inserted': table, 'deleted': table}
        try:
            for _name, definition in chosen:
                # An error in a trigger ends the statement that fired it.
                for tokens in split_statements(tokenize(definition)):
                    self.statement(tokens, out, True)
        finally:
            self.trigger_tables = saved
            self.conn.execute('DROP TABLE IF EXISTS temp.inserted')
            self.conn.execute('DROP TABLE IF EXISTS temp.deleted')

    # DELETE, UPDATE, TRUNCATE ----------------------------------------------------------

    def s_delete(self, c, out, in_proc):
        c.expect_word('DELETE')
        c.word('FROM')
        name, qualifiers = c.name()
        table = self.table_or_208(name, qualifiers)
        where_sql, binds = '', {}
        if c.word('WHERE'):
            expr = Parser(c).expr()
            compiler = Compiler(self)
            q = quote_ident(table.name)
            scope = Scope([Source(table.name, q, q, table.result_columns())])
            where_sql = ' WHERE ' + compiler.condition(expr, scope)
            binds = compiler.binds
        if not c.at_end():
            raise c.error()
        self.begin_statement()
        gone = []
        if any('delete' in (events or '') for _n, _d, events in table.triggers):
            gone = list(self.conn.execute('SELECT %s FROM %s%s' % (
                ', '.join(quote_ident(col.name) for col in table.columns), quote_ident(table.name), where_sql), binds))
        count = self.delete_rows(table, where_sql, binds)
        self.run_triggers(table, 'DELETE', out, deleted=gone)
        self.end_statement()
        self.rowcount = count
        out.done(0, self.count_or_none(count), CMD_DELETE, self.done_token(in_proc))

    def delete_rows(self, table, where_sql, binds):
        q = quote_ident(table.name)
        doomed = 'SELECT rowid FROM %s%s' % (q, where_sql)
        for fk in table.referenced_by:
            if fk.disabled:
                continue
            child = quote_ident(fk.table.name)
            match = ' AND '.join('c.%s = p.%s' % (quote_ident(a), quote_ident(b))
                                 for a, b in zip(fk.columns, fk.ref_columns))
            sql = 'SELECT c.rowid FROM %s c JOIN %s p ON %s WHERE p.rowid IN (%s)' % (child, q, match, doomed)
            if fk.table is table:
                sql += ' AND c.rowid NOT IN (%s)' % doomed
            if fk.on_delete == 'CASCADE':
                rowids = [r[0] for r in self.conn.execute(sql, binds)]
                if rowids:
                    self.delete_rows(fk.table, ' WHERE rowid IN (%s)' % ','.join(str(r) for r in rowids), {})
                continue
            if fk.on_delete == 'SET NULL':
                self.conn.execute('UPDATE %s SET %s WHERE rowid IN (%s)' % (
                    child, ', '.join('%s = NULL' % quote_ident(a) for a in fk.columns), sql), binds)
                continue
            if self.conn.execute(sql + ' LIMIT 1', binds).fetchone() is not None:
                raise errors.reference('DELETE', fk.name, self.db.name, fk.table.name, fk.columns[0])
        cur = self.conn.execute('DELETE FROM %s%s' % (q, where_sql), binds)
        return cur.rowcount

    def s_truncate(self, c, out, in_proc):
        c.expect_word('TRUNCATE')
        c.expect_word('TABLE')
        name, qualifiers = c.name()
        table = self.table_or_208(name, qualifiers)
        if table.referenced_by:
            raise errors.SqlError(4712, 1, 16, "Cannot truncate table '%s' because it is being referenced by a "
                                  "FOREIGN KEY constraint." % table.name)
        self.begin_statement()
        self.conn.execute('DELETE FROM %s' % quote_ident(table.name))
        self.conn.execute('DELETE FROM _tds_identity WHERE object_id = ?', (table.id,))
        self.end_statement()
        out.done(0, None, 0, self.done_token(in_proc))

    def s_update(self, c, out, in_proc):
        c.expect_word('UPDATE')
        name, qualifiers = c.name()
        table = self.table_or_208(name, qualifiers)
        c.expect_word('SET')
        parser = Parser(c)
        q = quote_ident(table.name)
        scope = Scope([Source(table.name, q, q, table.result_columns())])
        compiler = Compiler(self)
        assignments = []
        while True:
            cname = c.ident()
            col = table.column(cname)
            if col is None:
                raise errors.invalid_column(cname)
            if col.computed is not None:
                raise errors.SqlError(271, 1, 16, 'The column "%s" cannot be modified because it is either a '
                                      'computed column or is the result of a UNION operator.' % col.name)
            if col.identity:
                raise errors.SqlError(8102, 1, 16, "Cannot update identity column '%s'." % col.name)
            c.expect_op('=')
            expr = parser.expr()
            if isinstance(expr, DefaultKeyword):
                sql, t = None, None
            else:
                sql, t, _n = compiler.expr(expr, scope)
            assignments.append((col, sql, t, expr))
            if not c.op(','):
                break
        where_sql = ''
        if c.word('WHERE'):
            where_sql = ' WHERE ' + compiler.condition(parser.expr(), scope)
        if not c.at_end():
            raise c.error()
        self.begin_statement()
        select = 'SELECT rowid, %s FROM %s%s' % (
            ', '.join(sql if sql is not None else 'NULL' for _col, sql, _t, _e in assignments), q, where_sql)
        changes = list(self.conn.execute(select, compiler.binds))
        before = []
        if changes and any('update' in (events or '') for _n, _d, events in table.triggers):
            before = list(self.conn.execute('SELECT %s FROM %s WHERE rowid IN (%s)' % (
                ', '.join(quote_ident(col.name) for col in table.columns), q,
                ','.join(str(r[0]) for r in changes))))
        target = sqltypes.Target(self.db.name, table.name)
        for r in changes:
            rowid = r[0]
            sets = []
            params = []
            for (col, sql, t, expr), raw in zip(assignments, r[1:]):
                target.column = col.name
                if sql is None:
                    dv, dt = self.default_value(col)
                    value = sqltypes.convert(dv, dt, col.type, target)
                else:
                    value = sqltypes.convert(t.from_storage(raw), t, col.type, target)
                if value is None and not col.nullable:
                    raise errors.null_into(col.name, self.db.name, table.name, 'UPDATE')
                sets.append('%s = ?' % quote_ident(col.name))
                params.append(col.type.to_storage(value))
            self.conn.execute('UPDATE %s SET %s WHERE rowid = ?' % (q, ', '.join(sets)), params + [rowid])
        for r in changes:
            self.check_row(table, r[0], 'UPDATE')
        self.run_triggers(table, 'UPDATE', out, inserted=[r[0] for r in changes], deleted=before)
        self.end_statement()
        self.rowcount = len(changes)
        out.done(0, self.count_or_none(len(changes)), CMD_UPDATE, self.done_token(in_proc))

    # DDL ------------------------------------------------------------------------------

    def s_create(self, c, out, in_proc):
        c.expect_word('CREATE')
        if c.word('TABLE'):
            ddl.create_table(self, c)
        elif c.word('DATABASE'):
            name = c.ident()
            collation = None
            if c.word('COLLATE'):
                cname = c.ident()
                collation = collations.lookup(cname)
                if collation is None:
                    raise errors.SqlError(448, 1, 16, "Invalid collation '%s'." % cname)
            self.server.create_database(name, collation)
        elif c.tok.is_word('UNIQUE', 'INDEX', 'CLUSTERED', 'NONCLUSTERED'):
            ddl.create_index(self, c)
        elif c.word('TRIGGER'):
            ddl.create_trigger(self, c)
        else:
            raise errors.not_supported('CREATE %s' % c.tok.text)
        out.done(0, None, 0, self.done_token(in_proc))

    def s_drop(self, c, out, in_proc):
        c.expect_word('DROP')
        if c.word('TABLE'):
            ddl.drop_tables(self, c)
        elif c.word('DATABASE'):
            if_exists = bool(c.tok.is_word('IF') and c.next() and c.expect_word('EXISTS'))
            name = c.ident()
            if not (if_exists and self.server.find_database(name) is None):
                self.server.drop_database(name, lambda db: db.users > 0)
        elif c.word('INDEX'):
            ddl.drop_index(self, c)
        elif c.word('TRIGGER'):
            ddl.drop_trigger(self, c)
        else:
            raise errors.not_supported('DROP %s' % c.tok.text)
        out.done(0, None, 0, self.done_token(in_proc))

    def s_alter(self, c, out, in_proc):
        c.expect_word('ALTER')
        if not c.word('TABLE'):
            raise errors.not_supported('ALTER %s' % c.tok.text)
        ddl.alter_table(self, c, out)
        out.done(0, None, 0, self.done_token(in_proc))

    # SET, USE, DECLARE -------------------------------------------------------------------

    def s_set(self, c, out, in_proc):
        c.expect_word('SET')
        if c.tok.kind == 'param':
            name = c.next().value
            c.expect_op('=')
            expr = Parser(c).expr()
            if not c.at_end():
                raise c.error()
            value, t = self.evaluate(expr)
            _old, declared = self.variable(name)
            self.variables[name.lower()] = (sqltypes.convert(value, t, declared), declared)
            out.done(0, None, 0, self.done_token(in_proc))
            return
        option = c.ident().lower()
        opts = self.options
        if option == 'identity_insert':
            name, qualifiers = c.name()
            on = c.expect_word('ON', 'OFF') == 'ON'
            table = self.db.find_table(self.conn, name)
            if table is None:
                raise errors.SqlError(1088, 11, 16, 'Cannot find the object "%s" because it does not exist or you do '
                                      'not have permissions.' % name)
            if table.identity is None:
                raise errors.SqlError(8106, 1, 16, "Table '%s' does not have the identity property. Cannot perform "
                                      "SET operation." % table.name)
            current = opts['identity_insert']
            if on:
                if current and current.lower() != table.name.lower():
                    raise errors.SqlError(8107, 1, 16, "IDENTITY_INSERT is already ON for table '%s.dbo.%s'. Cannot "
                                          "perform SET operation for table '%s'." % (self.db.name, current,
                                                                                       table.name))
                opts['identity_insert'] = table.name
            elif current and current.lower() == table.name.lower():
                opts['identity_insert'] = None
        elif option == 'textsize':
            t = c.next()
            value = int(t.value) if t.kind == 'number' else -1
            if c.tok.kind == 'number' and t.is_op('-'):
                value = -int(c.next().value)
            opts['textsize'] = 4096 if value == 0 else (2147483647 if value < 0 else value)
        elif option == 'rowcount':
            t = c.next()
            opts['rowcount'] = int(t.value) if t.kind == 'number' else int(self.variable(t.value)[0] or 0)
        elif option in ('dateformat', 'language', 'datefirst', 'lock_timeout', 'deadlock_priority'):
            opts[option] = c.rest()
        elif option == 'transaction':
            c.rest()
        elif option in ('statistics', 'showplan_text', 'showplan_all', 'showplan_xml', 'parseonly', 'noexec',
                        'forceplan', 'context_info', 'query_governor_cost_limit', 'remote_proc_transactions',
                        'offsets', 'ansi_defaults', 'no_browsetable'):
            value = c.rest()
            if option == 'ansi_defaults' and value and value[-1].is_word('ON', 'OFF'):
                on = value[-1].value.upper() == 'ON'
                for k in ('ansi_nulls', 'ansi_padding', 'ansi_warnings', 'ansi_null_dflt_on',
                          'quoted_identifier'):
                    opts[k] = on
                opts['implicit_transactions'] = on
                opts['cursor_close_on_commit'] = on
        else:
            names = [option]
            while c.op(','):
                names.append(c.ident().lower())
            on = c.expect_word('ON', 'OFF') == 'ON'
            for n in names:
                if n not in opts or n in ('identity_insert', 'textsize', 'rowcount'):
                    raise errors.SqlError(195, 7, 15, "'%s' is not a recognized SET option." % n)
                opts[n] = on
        out.done(0, None, 0, self.done_token(in_proc))

    def s_use(self, c, out, in_proc):
        c.expect_word('USE')
        name = c.ident()
        db = self.server.find_database(name)
        if db is None:
            raise errors.SqlError(911, 1, 16, "Database '%s' does not exist. Make sure that the name is entered "
                                  "correctly." % name)
        old = self.db.name
        self.use(db)
        out.envchange(ENV_DATABASE, db.name, old)
        out.info(5701, 1, "Changed database context to '%s'." % db.name)
        out.done(0, None, 0, self.done_token(in_proc))

    def s_declare(self, c, out, in_proc):
        c.expect_word('DECLARE')
        parser = Parser(c)
        while True:
            t = c.next()
            if t.kind != 'param':
                raise errors.syntax_near(t.text)
            c.word('AS')
            st = parser.type_node(self.db.collation)
            value = None
            if c.op('='):
                v, vt = self.evaluate(parser.expr())
                value = sqltypes.convert(v, vt, st)
            self.variables[t.value.lower()] = (value, st)
            if not c.op(','):
                break
        # No DONE for a declaration.

    # Transactions --------------------------------------------------------------------------

    def s_begin(self, c, out, in_proc):
        c.expect_word('BEGIN')
        if not c.word('TRAN', 'TRANSACTION'):
            raise errors.not_supported('BEGIN ... END blocks')
        c.rest()
        self.begin_transaction(out)
        out.done(0, None, 0, self.done_token(in_proc))

    def begin_transaction(self, out):
        if self.trancount == 0:
            self.conn.execute('BEGIN')
            self.next_descriptor += 1
            self.tran_descriptor = self.next_descriptor
            out.envchange(ENV_BEGINTRAN, struct.pack('<Q', self.tran_descriptor), b'')
        self.trancount += 1

    def s_commit(self, c, out, in_proc):
        c.expect_word('COMMIT')
        c.rest()
        self.commit(out)
        out.done(0, None, 0, self.done_token(in_proc))

    def commit(self, out):
        if self.trancount == 0:
            raise errors.SqlError(3902, 1, 16, 'The COMMIT TRANSACTION request has no corresponding BEGIN '
                                  'TRANSACTION.')
        self.trancount -= 1
        if self.trancount == 0:
            self.conn.execute('COMMIT')
            old = struct.pack('<Q', self.tran_descriptor)
            self.tran_descriptor = 0
            out.envchange(ENV_COMMITTRAN, b'', old)

    def s_rollback(self, c, out, in_proc):
        c.expect_word('ROLLBACK')
        c.rest()
        if self.trancount == 0:
            raise errors.SqlError(3903, 1, 16, 'The ROLLBACK TRANSACTION request has no corresponding BEGIN '
                                  'TRANSACTION.')
        self.rollback_all(out)
        out.done(0, None, 0, self.done_token(in_proc))

    def s_save(self, c, out, in_proc):
        c.rest()
        out.done(0, None, 0, self.done_token(in_proc))

    def run_transaction_request(self, r, conn):
        out = Output(conn, self.server.name)
        kind = r.u16()
        try:
            if kind == 5:  # TM_BEGIN_XACT
                if r.remaining():
                    r.u8()
                if self.trancount:
                    raise errors.SqlError(3902, 1, 16, 'A transaction is already open.')
                self.begin_transaction(out)
            elif kind in (7, 8):  # TM_COMMIT_XACT, TM_ROLLBACK_XACT
                if r.remaining():
                    r.b_varchar()  # the transaction's name
                flags = r.u8() if r.remaining() else 0
                if kind == 7:
                    if self.trancount == 0:
                        raise errors.SqlError(3902, 1, 16, 'The COMMIT TRANSACTION request has no corresponding '
                                              'BEGIN TRANSACTION.')
                    self.trancount = 1
                    self.commit(out)
                else:
                    if self.trancount == 0:
                        raise errors.SqlError(3903, 1, 16, 'The ROLLBACK TRANSACTION request has no corresponding '
                                              'BEGIN TRANSACTION.')
                    self.rollback_all(out)
                if flags & 0x01:  # fBeginXact: a new one at once
                    if r.remaining():
                        r.u8()
                    self.begin_transaction(out)
            elif kind == 9:  # TM_SAVE_XACT
                pass
            else:
                raise errors.not_supported('transaction manager request %d' % kind)
            self.note('transaction request %d, trancount now %d' % (kind, self.trancount))
        except errors.SqlError as e:
            out.error(e)
            out.done(DONE_ERROR)
        out.finish()

    # Others ---------------------------------------------------------------------------

    def s_print(self, c, out, in_proc):
        c.expect_word('PRINT')
        value, t = self.evaluate(Parser(c).expr())
        out.info(0, 1, '' if value is None else sqltypes.format_value(value, t))
        out.done(0, None, 0, self.done_token(in_proc))

    def s_raiserror(self, c, out, in_proc):
        c.expect_word('RAISERROR')
        c.expect_op('(')
        parser = Parser(c)
        msg, _t = self.evaluate(parser.expr())
        c.expect_op(',')
        severity, _t = self.evaluate(parser.expr())
        c.expect_op(',')
        state, _t = self.evaluate(parser.expr())
        c.rest()
        e = errors.SqlError(50000, int(state), int(severity), str(msg))
        if int(severity) <= 10:
            out.info(50000, int(state), str(msg))
            out.done(0, None, 0, self.done_token(in_proc))
            return
        raise e

    def s_if(self, c, out, in_proc):
        c.expect_word('IF')
        cond = Parser(c).expr()
        compiler = Compiler(self)
        sql, _t, _n = compiler.expr(cond, Scope([]))
        ok = self.conn.execute('SELECT CASE WHEN %s THEN 1 ELSE 0 END' % sql, compiler.binds).fetchone()[0]
        if c.tok.is_word('BEGIN') and not c.peek().is_word('TRAN', 'TRANSACTION'):
            raise errors.not_supported('BEGIN ... END blocks')
        if c.tok.is_word('ELSE') or any(t.is_word('ELSE') for t in c.tokens[c.i:]):
            raise errors.not_supported('IF ... ELSE')
        if ok:
            self.statement(c.tokens[c.i:], out, in_proc)
        else:
            out.done(0, None, 0, self.done_token(in_proc))

    def s_return(self, c, out, in_proc):
        raise Abort

    def s_ignore(self, c, out, in_proc):
        c.rest()
        out.done(0, None, 0, self.done_token(in_proc))

    def s_waitfor(self, c, out, in_proc):
        """WAITFOR DELAY 'hh:mm[:ss[.fff]]': waits, and ATTENTION ends the
        wait as it ends any statement. WAITFOR TIME is accepted at once."""
        c.expect_word('WAITFOR')
        kind = c.expect_word('DELAY', 'TIME')
        t = c.next()
        if t.kind != 'string':
            raise errors.syntax_near(t.text)
        c.rest()
        if kind == 'DELAY':
            parts = t.value.split(':')
            try:
                seconds = int(parts[0]) * 3600 + int(parts[1]) * 60 + (float(parts[2]) if len(parts) > 2 else 0)
            except (ValueError, IndexError):
                raise errors.syntax_near(t.text)
            deadline = time.monotonic() + seconds
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                if out.conn.poll_attention():
                    raise Cancelled
                time.sleep(min(left, 0.05))
        out.done(0, None, 0, self.done_token(in_proc))

    def s_dbcc(self, c, out, in_proc):
        c.expect_word('DBCC')
        what = c.ident().upper()
        if what == 'CHECKIDENT':
            c.expect_op('(')
            t = c.next()
            name = t.value
            reseed = None
            if c.op(','):
                c.expect_word('RESEED')
                if c.op(','):
                    reseed = int(c.next().value)
            table = self.db.find_table(self.conn, name.split('.')[-1].strip('[]'))
            if table is None or table.identity is None:
                raise errors.invalid_object(name)
            if reseed is not None:
                self.store_identity(table.id, reseed)
        c.rest()
        out.done(0, None, 0, self.done_token(in_proc))

    def s_exec(self, c, out, in_proc):
        c.next()
        if c.tok.kind == 'param' and c.peek().is_op('='):
            raise errors.not_supported('EXEC @status = procedure')
        name, _q = c.name()
        args = []
        parser = Parser(c)
        while not c.at_end():
            if c.tok.kind == 'param' and c.peek().is_op('='):
                c.next()
                c.next()
            value, t = self.evaluate(parser.expr())
            c.word('OUTPUT', 'OUT')
            args.append((value, t))
            if not c.op(','):
                break
        if name.lower() == 'sp_executesql':
            if not args:
                raise errors.SqlError(201, 4, 16, "Procedure or function 'sp_executesql' expects parameter "
                                      "'@statement', which was not supplied.")
            saved = self.variables
            self.variables = {}
            try:
                decls = parse_declarations(args[1][0]) if len(args) > 1 and args[1][0] else []
                for (pname, st, _o), (value, t) in zip(decls, args[2:]):
                    self.variables[pname.lower()] = (sqltypes.convert(value, t, st), st)
                self.execute_text(args[0][0], out, in_proc=True)
            finally:
                self.variables = saved
            out.done(0, None, CMD_EXEC, self.done_token(in_proc))
            return
        raise errors.SqlError(2812, 62, 16, "Could not find stored procedure '%s'." % name)

    # RPC ------------------------------------------------------------------------------

    def run_rpc(self, r, conn):
        out = Output(conn, self.server.name)
        first = True
        while r.remaining():
            if not first:
                flag = r.u8()
                if flag not in (0x80, 0xFF, 0xFE):
                    raise ProtocolError('RPC batch separator 0x%02x' % flag)
                if flag == 0xFE:
                    continue
                if not r.remaining():
                    break
            first = False
            proc, option_flags, params = read_rpc(r)
            self.note('RPC %s options=%d params=%s' % (proc, option_flags, describe_params(params)))
            self.variables = {}
            saved_options = dict(self.options)
            self.in_rpc = True
            try:
                self.rpc(proc, params, out)
            except Abort:
                out.done(DONE_ERROR, None, 0, TOK_DONEPROC)
            finally:
                self.in_rpc = False
                # SET options last only as long as the procedure that set them.
                self.options = saved_options
        out.finish()

    def rpc(self, proc, params, out):
        name = PROC_NAMES.get(proc, proc) if isinstance(proc, int) else proc.lower()
        if isinstance(name, str) and name.startswith('sys.'):
            name = name[4:]
        failed_before = out.failed
        out.failed = False
        status = 0
        try:
            if name == 'sp_executesql':
                stmt = param_value(params, 0, name, '@stmt')
                decls = parse_declarations(param_value(params, 1, name, '@params', None))
                self.bind_params(decls, params[2:])
                self.run_proc_body(stmt, out)
            elif name == 'sp_prepare':
                decls_text = param_value(params, 1, name, '@params', None)
                stmt = param_value(params, 2, name, '@stmt')
                decls = parse_declarations(decls_text)
                handle = self.new_handle(decls, stmt)
                try:
                    for pname, st, _o in decls:
                        self.variables[pname.lower()] = (None, st)
                    columns = self.describe(stmt)
                except errors.SqlError as e:
                    del self.prepared[handle]
                    out.error(e)
                    out.error(errors.SqlError(8180, 1, 16, 'Statement(s) could not be prepared.'))
                    status = 1
                    columns = None
                    handle = None
                if columns:
                    out.write(colmetadata(columns))
                out.write(return_status(status))
                out.write(return_value(params[0], handle))
                out.done(DONE_ERROR if status else 0, None, 0, TOK_DONEPROC)
                return
            elif name in ('sp_execute', 'sp_prepexec'):
                if name == 'sp_prepexec':
                    decls = parse_declarations(param_value(params, 1, name, '@params', None))
                    stmt = param_value(params, 2, name, '@stmt')
                    handle = self.new_handle(decls, stmt)
                    values = params[3:]
                else:
                    handle = param_value(params, 0, name, '@handle')
                    prepared = self.prepared.get(handle)
                    if prepared is None:
                        raise errors.SqlError(8179, 1, 16, 'Could not find prepared statement with handle %s.' %
                                              handle)
                    decls, stmt = prepared.declarations, prepared.text
                    values = params[1:]
                self.bind_params(decls, values)
                self.run_proc_body(stmt, out)
                if name == 'sp_prepexec':
                    out.write(return_status(0))
                    out.write(return_value(params[0], handle))
                    out.done(DONE_ERROR if out.failed else 0, None, 0, TOK_DONEPROC)
                    return
            elif name == 'sp_unprepare':
                handle = param_value(params, 0, name, '@handle')
                self.prepared.pop(handle, None)
            else:
                raise errors.SqlError(2812, 62, 16, "Could not find stored procedure '%s'." % name)
        except errors.SqlError as e:
            out.error(e)
            status = 1
        finally:
            out.failed = out.failed or failed_before
        out.write(return_status(0 if not status else status))
        out.done(DONE_ERROR if status else 0, None, 0, TOK_DONEPROC)

    def run_proc_body(self, text, out):
        try:
            self.execute_text(text, out, in_proc=True)
        except Abort:
            pass

    def new_handle(self, decls, stmt):
        handle = self.next_handle
        self.next_handle += 1
        self.prepared[handle] = Prepared(decls, stmt)
        return handle

    def bind_params(self, decls, params):
        by_name = {}
        positional = []
        for p in params:
            if p.name:
                by_name[p.name.lower()] = p
            else:
                positional.append(p)
        for i, (pname, st, _output) in enumerate(decls):
            p = by_name.get(pname.lower())
            if p is None and i < len(positional):
                p = positional[i]
            if p is None:
                raise errors.SqlError(8178, 1, 16, "The parameterized query '(%s)' expects the parameter '%s', which "
                                      "was not supplied." % (', '.join('%s %s' % (n, t.decl()) for n, t, _ in decls),
                                                             pname), terminates='batch')
            value = p.value
            if value is not None and not p.wire.sqltype.same(st):
                try:
                    value = sqltypes.convert(value, p.wire.sqltype, st)
                except errors.SqlError as e:
                    if e.number in (245, 241, 8169):
                        raise errors.error_converting(p.wire.sqltype.name, st.name)
                    raise
            self.variables[pname.lower()] = (value, st)


def catalog_scope():
    return Scope([])


def return_status(value):
    return struct.pack('<Bi', 0x79, value)


def return_value(param, value):
    st = SqlType('int')
    return (bytes([TOK_RETURNVALUE]) + struct.pack('<H', param.ordinal) + b_varchar(param.name) + b'\x01' +
            struct.pack('<IH', 0, 0x01) + st.typeinfo(True) + st.encode(value, True))


class RpcParam:
    __slots__ = ('ordinal', 'name', 'status', 'wire', 'value')

    def __init__(self, ordinal, name, status, wire, value):
        self.ordinal = ordinal
        self.name = name
        self.status = status
        self.wire = wire
        self.value = value


def param_value(params, index, proc, name, default=Ellipsis):
    if index < len(params):
        return params[index].value
    if default is not Ellipsis:
        return default
    raise errors.SqlError(201, 4, 16, "Procedure or function '%s' expects parameter '%s', which was not supplied." %
                          (proc, name))


def read_rpc(r):
    n = r.u16()
    if n == 0xFFFF:
        proc = r.u16()
    else:
        proc = r.take(2 * n).decode('utf-16-le')
    option_flags = r.u16()
    params = []
    ordinal = 0
    while r.remaining():
        b = r.data[r.pos]
        if b in (0x80, 0xFF, 0xFE):
            break
        name = r.b_varchar()
        status = r.u8()
        wire = sqltypes.read_typeinfo(r)
        value = sqltypes.read_value(r, wire)
        params.append(RpcParam(ordinal, name, status, wire, value))
        ordinal += 1
    return proc, option_flags, params


def describe_params(params):
    out = []
    for p in params:
        v = p.value
        if isinstance(v, str) and len(v) > 60:
            v = v[:60] + '...(%d chars)' % len(v)
        elif isinstance(v, bytes) and len(v) > 30:
            v = v[:30].hex() + '...(%d bytes)' % len(v)
        out.append('%s%s %s=%r' % (p.name or '?', ' OUT' if p.status & 1 else '', p.wire.sqltype.decl(), v))
    return '[' + ', '.join(out) + ']'

