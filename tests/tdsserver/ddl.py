"""CREATE TABLE, ALTER TABLE, CREATE INDEX, CREATE TRIGGER and DROP: the
SQLite table and SQL Server's definition of it in the catalogue."""

import collations
import errors
import sqltypes
from catalog import Column, collation_for
from values import now_moment
from compiler import Compiler, Scope, Source
from sqlast import Literal, Parser, Unary
from tsql import Cursor, quote_ident, text_of, tokenize


class Constraint:
    def __init__(self, kind, name, columns=None, ref_table=None, ref_columns=None, definition=None, on_delete=None,
                 on_update=None, column=None):
        self.kind = kind  # PK, UQ, F, C, D
        self.name = name
        self.columns = columns or []
        self.ref_table = ref_table
        self.ref_columns = ref_columns or []
        self.definition = definition
        self.on_delete = on_delete
        self.on_update = on_update
        self.column = column


def default_text(tokens):
    """A default as SQL Server keeps it: ((0)) for a number, ('x') else."""
    text = text_of(tokens)
    expr = Parser(Cursor(tokenize(text))).expr()
    if isinstance(expr, Literal) and isinstance(expr.value, (int, float)) or (
            isinstance(expr, Unary) and isinstance(expr.operand, Literal)):
        return '((%s))' % text
    if text.startswith('(') and text.endswith(')'):
        return text
    return '(%s)' % text


def parse_references(c, ctx, name):
    c.expect_word('REFERENCES')
    ref_table, _q = c.name()
    ref_columns = []
    if c.op('('):
        while True:
            ref_columns.append(c.ident())
            if c.op(')'):
                break
            c.expect_op(',')
    on_delete = on_update = None
    while c.word('ON'):
        event = c.expect_word('DELETE', 'UPDATE')
        if c.word('NO'):
            c.expect_word('ACTION')
            action = 'NO ACTION'
        elif c.word('CASCADE'):
            action = 'CASCADE'
        elif c.word('SET'):
            action = 'SET ' + c.expect_word('NULL', 'DEFAULT')
        else:
            raise c.error()
        if event == 'DELETE':
            on_delete = action
        else:
            on_update = action
    if c.word('NOT'):
        c.expect_word('FOR')
        c.expect_word('REPLICATION')
    return Constraint('F', name, ref_table=ref_table, ref_columns=ref_columns, on_delete=on_delete,
                      on_update=on_update)


def column_list(c):
    c.expect_op('(')
    cols = []
    while True:
        cols.append(c.ident())
        c.word('ASC', 'DESC')
        if c.op(')'):
            return cols
        c.expect_op(',')


def table_constraint(c, ctx, name):
    if c.word('PRIMARY'):
        c.expect_word('KEY')
        c.word('CLUSTERED', 'NONCLUSTERED')
        cols = column_list(c)
        skip_options(c)
        return Constraint('PK', name, cols)
    if c.word('UNIQUE'):
        c.word('CLUSTERED', 'NONCLUSTERED')
        cols = column_list(c)
        skip_options(c)
        return Constraint('UQ', name, cols)
    if c.word('FOREIGN'):
        c.expect_word('KEY')
        cols = column_list(c)
        fk = parse_references(c, ctx, name)
        fk.columns = cols
        return fk
    if c.word('CHECK'):
        c.word('NOT') and c.expect_word('FOR') and c.expect_word('REPLICATION')
        c.expect_op('(')
        body = c.balanced()
        return Constraint('C', name, definition='(%s)' % text_of(body))
    if c.word('DEFAULT'):
        expr = default_expression(c)
        c.expect_word('FOR')
        col = c.ident()
        return Constraint('D', name, definition=default_text(expr), column=col)
    raise c.error()


def default_expression(c):
    if c.tok.is_op('('):
        c.next()
        inner = c.balanced()
        return [t for t in tokenize('(' + text_of(inner) + ')') if t.kind != 'end']
    return c.until(stop_words={'NOT', 'NULL', 'CONSTRAINT', 'PRIMARY', 'UNIQUE', 'REFERENCES', 'CHECK', 'FOR',
                               'IDENTITY', 'COLLATE', 'WITH'})


def skip_options(c):
    if c.tok.is_word('WITH') and c.peek().is_op('('):
        c.next()
        c.next()
        c.balanced()
    if c.word('ON'):
        c.ident()


class ColumnDef:
    def __init__(self, name):
        self.name = name
        self.type = None
        self.nullable = None
        self.identity = None
        self.computed = None
        self.default = None
        self.default_name = None
        self.collation = None


def column_definition(c, ctx, constraints):
    col = ColumnDef(c.ident())
    if c.word('AS'):
        c.expect_op('(')
        body = c.balanced()
        col.computed = '(%s)' % text_of(body)
        c.word('PERSISTED')
        if c.word('NOT'):
            c.expect_word('NULL')
            col.nullable = False
        return col
    parser = Parser(c)
    name, args = parser.parse_type()
    collation = ctx.db.collation
    if c.word('COLLATE'):
        cname = c.ident()
        collation = collations.lookup(cname)
        if collation is None:
            raise errors.SqlError(448, 1, 16, "Invalid collation '%s'." % cname)
        col.collation = collation
    col.type = sqltypes.make(name, args, collation)
    if col.type.collation is None and col.type.is_text and col.type.name != 'xml':
        col.type.collation = collation
    while not c.at_end() and not c.tok.is_op(',', ')'):
        cname = None
        if c.word('CONSTRAINT'):
            cname = c.ident()
        if c.word('NOT'):
            if c.word('FOR'):
                c.expect_word('REPLICATION')
                continue
            c.expect_word('NULL')
            col.nullable = False
        elif c.word('NULL'):
            col.nullable = True
        elif c.word('IDENTITY'):
            seed, inc = 1, 1
            if c.op('('):
                seed = signed_number(c)
                c.expect_op(',')
                inc = signed_number(c)
                c.expect_op(')')
            if col.type.category not in ('int',) and col.type.name not in ('decimal', 'numeric'):
                raise errors.SqlError(2749, 2, 16, "Identity column '%s' must be of data type int, bigint, smallint, "
                                      "tinyint, or decimal or numeric with a scale of 0, unencrypted, and constrained "
                                      "to be nonnullable." % col.name)
            col.identity = (seed, inc)
        elif c.word('PRIMARY'):
            c.expect_word('KEY')
            c.word('CLUSTERED', 'NONCLUSTERED')
            skip_options(c)
            constraints.append(Constraint('PK', cname, [col.name]))
        elif c.word('UNIQUE'):
            c.word('CLUSTERED', 'NONCLUSTERED')
            skip_options(c)
            constraints.append(Constraint('UQ', cname, [col.name]))
        elif c.tok.is_word('REFERENCES') or c.tok.is_word('FOREIGN'):
            if c.word('FOREIGN'):
                c.expect_word('KEY')
            fk = parse_references(c, ctx, cname)
            fk.columns = [col.name]
            constraints.append(fk)
        elif c.word('DEFAULT'):
            col.default = default_text(default_expression(c))
            col.default_name = cname
        elif c.word('CHECK'):
            c.expect_op('(')
            body = c.balanced()
            constraints.append(Constraint('C', cname, definition='(%s)' % text_of(body), column=col.name))
        elif c.word('ROWGUIDCOL', 'SPARSE', 'FILESTREAM'):
            pass
        elif c.word('COLLATE'):
            c.ident()
        else:
            raise c.error()
    return col


def signed_number(c):
    sign = -1 if c.op('-') else 1
    t = c.next()
    if t.kind != 'number':
        raise errors.syntax_near(t.text)
    return sign * int(float(t.value))


def object_exists(ctx, name):
    return ctx.conn.execute("SELECT 1 FROM _tds_objects WHERE name = ? AND type <> 'IX'", (name,)).fetchone()


def new_object(ctx, name, object_type, parent=0, **extra):
    cols = ['name', 'type', 'parent_id', 'create_date'] + list(extra)
    values = [name, object_type, parent, now_moment().iso(3)] + list(extra.values())
    cur = ctx.conn.execute('INSERT INTO _tds_objects (%s) VALUES (%s)' % (', '.join(cols), ', '.join('?' * len(cols))),
                           values)
    return cur.lastrowid


def generated_name(prefix, table, column, oid):
    if prefix in ('PK', 'UQ'):
        return '%s__%s__%016X' % (prefix, table[:8], (oid * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF)
    return '%s__%s__%s__%08X' % (prefix, table[:8], column[:5], (oid * 0x9E3779B1) & 0xFFFFFFFF)


def create_table(ctx, c):
    name, _qualifiers = c.name()
    if name.startswith('#'):
        raise errors.not_supported('temporary tables')
    if object_exists(ctx, name):
        raise errors.SqlError(2714, 6, 16, "There is already an object named '%s' in the database." % name)
    c.expect_op('(')
    columns = []
    constraints = []
    while True:
        if c.tok.is_word('CONSTRAINT', 'PRIMARY', 'UNIQUE', 'FOREIGN', 'CHECK'):
            cname = None
            if c.word('CONSTRAINT'):
                cname = c.ident()
            constraints.append(table_constraint(c, ctx, cname))
        else:
            columns.append(column_definition(c, ctx, constraints))
        if c.op(')'):
            break
        c.expect_op(',')
    skip_options(c)
    if not c.at_end():
        raise c.error()
    seen = set()
    for col in columns:
        if col.name.lower() in seen:
            raise errors.SqlError(2705, 3, 16, "Column names in each table must be unique. Column name '%s' in table "
                                  "'%s' is specified more than once." % (col.name, name))
        seen.add(col.name.lower())
    if sum(1 for col in columns if col.identity) > 1:
        raise errors.SqlError(2744, 2, 16, "Multiple identity columns specified for table '%s'. Only one identity "
                              "column per table is allowed." % name)
    if sum(1 for k in constraints if k.kind == 'PK') > 1:
        raise errors.SqlError(8110, 1, 16, "Cannot add multiple PRIMARY KEY constraints to table '%s'." % name)
    ctx.begin_statement()
    try:
        for k in constraints:
            if k.kind == 'PK':
                for cname in k.columns:
                    col = next((x for x in columns if x.name.lower() == cname.lower()), None)
                    if col is None:
                        raise errors.SqlError(1911, 1, 16, "Column name '%s' does not exist in the target table or "
                                              "view." % cname)
                    if col.nullable:
                        raise errors.SqlError(8111, 1, 16, "Cannot define PRIMARY KEY constraint on nullable column "
                                              "in table '%s'." % name)
                    col.nullable = False
        table_id = new_object(ctx, name, 'U')
        for i, col in enumerate(columns, 1):
            if col.identity:
                col.nullable = False
            if col.nullable is None:
                col.nullable = ctx.options['ansi_null_dflt_on']
            if col.computed is not None:
                col.type = computed_type(ctx, col, columns, name)
                if col.nullable is None:
                    col.nullable = True
            default_id = 0
            if col.default is not None:
                default_name = col.default_name
                default_id = new_object(ctx, default_name or '__pending__', 'D', table_id, definition=col.default,
                                        system_named=0 if default_name else 1)
                if not default_name:
                    ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?',
                                     (generated_name('DF', name, col.name, default_id), default_id))
                elif ctx.conn.execute('SELECT COUNT(*) FROM _tds_objects WHERE name = ?',
                                      (default_name,)).fetchone()[0] > 1:
                    raise errors.SqlError(2714, 5, 16, "There is already an object named '%s' in the database." %
                                          default_name)
            add_column_row(ctx, table_id, i, col, default_id)
        create_sqlite_table(ctx, name, columns)
        for k in constraints:
            add_constraint(ctx, table_id, name, k, check_existing=False)
        ctx.end_statement()
    finally:
        ctx.db.changed()


def add_column_row(ctx, table_id, column_id, col, default_id):
    st = col.type
    ctx.conn.execute('INSERT INTO _tds_columns (object_id, column_id, name, type_name, length, precision, scale, '
                     'collation_name, is_nullable, is_identity, seed, increment, is_computed, definition, '
                     'default_object_id, max_length, cat_precision, cat_scale) '
                     'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
                     (table_id, column_id, col.name, st.name, st.length, st.precision, st.scale,
                      st.collation.name if st.collation is not None and st.is_text else None,
                      1 if col.nullable else 0, 1 if col.identity else 0,
                      str(col.identity[0]) if col.identity else None, str(col.identity[1]) if col.identity else None,
                      1 if col.computed is not None else 0, col.computed, default_id, st.max_length,
                      st.catalog_precision, st.catalog_scale))


def sqlite_column(ctx, col, columns, table_name):
    decl = quote_ident(col.name)
    if col.computed is not None:
        sql = computed_sql(ctx, col, columns, table_name)
        return '%s GENERATED ALWAYS AS (%s) VIRTUAL' % (decl, sql)
    decl += ' ' + col.type.sqlite_decl() if col.type.sqlite_decl() else ''
    if col.type.category in ('char', 'nchar'):
        decl += ' COLLATE ' + collation_for(col.type.collation)
    return decl


def create_sqlite_table(ctx, name, columns):
    defs = [sqlite_column(ctx, col, columns, name) for col in columns]
    ctx.conn.execute('CREATE TABLE %s (%s)' % (quote_ident(name), ', '.join(defs)))


def computed_scope(ctx, columns, table_name):
    from compiler import ResultColumn
    cols = []
    for col in columns:
        if col.computed is None and col.type is not None:
            cols.append(ResultColumn(col.name, col.type, col.nullable is not False))
    return Scope([Source(table_name, '', '', cols)])


def computed_sql(ctx, col, columns, table_name):
    compiler = Compiler(ctx)
    expr = Parser(Cursor(tokenize(col.computed))).expr()
    scope = computed_scope(ctx, columns, table_name)
    sql, _t, _n = compiler.expr(expr, scope)
    for k, v in compiler.binds.items():
        sql = sql.replace(':' + k, sql_literal(v))
    return sql


def sql_literal(v):
    if v is None:
        return 'NULL'
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, bytes):
        return "X'%s'" % v.hex()
    return "'" + str(v).replace("'", "''") + "'"


def computed_type(ctx, col, columns, table_name):
    compiler = Compiler(ctx)
    expr = Parser(Cursor(tokenize(col.computed))).expr()
    _sql, t, _n = compiler.expr(expr, computed_scope(ctx, columns, table_name))
    if t.is_text and t.collation is None:
        t.collation = ctx.db.collation
    return t


def resolve_columns(table_columns, names, table_name):
    out = []
    for n in names:
        match = next((c for c in table_columns if c.name.lower() == n.lower()), None)
        if match is None:
            raise errors.SqlError(1911, 1, 16, "Column name '%s' does not exist in the target table or view." % n)
        out.append(match)
    return out


def add_constraint(ctx, table_id, table_name, k, check_existing=True):
    cols = [Column(cid, n, None) for cid, n in ctx.conn.execute(
        'SELECT column_id, name FROM _tds_columns WHERE object_id = ? ORDER BY column_id', (table_id,))]
    if k.name and object_exists(ctx, k.name):
        raise errors.SqlError(2714, 5, 16, "There is already an object named '%s' in the database." % k.name)
    if k.kind in ('PK', 'UQ'):
        key_cols = resolve_columns(cols, k.columns, table_name)
        if k.kind == 'PK':
            existing = ctx.conn.execute("SELECT name FROM _tds_objects WHERE parent_id = ? AND type = 'PK'",
                                        (table_id,)).fetchone()
            if existing:
                raise errors.SqlError(1779, 0, 16, "Table '%s' already has a primary key defined on it." %
                                      table_name)
            nullable = ctx.conn.execute('SELECT name FROM _tds_columns WHERE object_id = ? AND is_nullable = 1 AND '
                                        'column_id IN (%s)' % ','.join(str(c.column_id) for c in key_cols),
                                        (table_id,)).fetchone()
            if nullable:
                raise errors.SqlError(8111, 1, 16, "Cannot define PRIMARY KEY constraint on nullable column in table "
                                      "'%s'." % table_name)
        oid = new_object(ctx, k.name or '__pending__', k.kind, table_id, system_named=0 if k.name else 1)
        name = k.name or generated_name(k.kind, table_name, '', oid)
        ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?', (name, oid))
        for i, col in enumerate(key_cols, 1):
            ctx.conn.execute('INSERT INTO _tds_keycols (object_id, ordinal, column_id) VALUES (?, ?, ?)',
                             (oid, i, col.column_id))
        if check_existing:
            check_unique_existing(ctx, table_name, [c.name for c in key_cols], name, 1505)
        ctx.conn.execute('CREATE INDEX %s ON %s (%s)' % (quote_ident('tdsix_%d' % oid), quote_ident(table_name),
                                                         ', '.join(quote_ident(c.name) for c in key_cols)))
    elif k.kind == 'F':
        ref = ctx.conn.execute("SELECT id, name FROM _tds_objects WHERE name = ? AND type = 'U'",
                               (k.ref_table,)).fetchone()
        fk_name = k.name or '(unnamed)'
        if ref is None:
            refuse_fk(errors.SqlError(1767, 0, 16, "Foreign key '%s' references invalid table '%s'." %
                                      (k.name or 'FK__%s__%s' % (table_name[:8], k.columns[0][:5]), k.ref_table)))
        ref_id, ref_name = ref
        ref_cols = [Column(cid, n, None) for cid, n in ctx.conn.execute(
            'SELECT column_id, name FROM _tds_columns WHERE object_id = ? ORDER BY column_id', (ref_id,))]
        key_cols = resolve_columns(cols, k.columns, table_name)
        if not k.ref_columns:
            pk = ctx.conn.execute("SELECT id FROM _tds_objects WHERE parent_id = ? AND type = 'PK'",
                                  (ref_id,)).fetchone()
            if pk is None:
                refuse_fk(errors.SqlError(1773, 0, 16, "Foreign key '%s' has implicit reference to object '%s' which "
                                          "does not have a primary key defined on it." % (fk_name, ref_name)))
            k.ref_columns = [n for (n,) in ctx.conn.execute(
                'SELECT c.name FROM _tds_keycols k JOIN _tds_columns c ON c.object_id = ? AND c.column_id = '
                'k.column_id WHERE k.object_id = ? ORDER BY k.ordinal', (ref_id, pk[0]))]
        refs = resolve_columns(ref_cols, k.ref_columns, ref_name)
        if len(refs) != len(key_cols):
            refuse_fk(errors.SqlError(8139, 0, 16, "Number of referencing columns in foreign key differs from number "
                                      "of referenced columns, table '%s'." % table_name))
        candidate = False
        for oid, in ctx.conn.execute("SELECT id FROM _tds_objects WHERE parent_id = ? AND (type IN ('PK', 'UQ') OR "
                                     "(type = 'IX' AND kind = 'unique'))", (ref_id,)):
            kc = sorted(cid for cid, in ctx.conn.execute('SELECT column_id FROM _tds_keycols WHERE object_id = ?',
                                                          (oid,)))
            if kc == sorted(r.column_id for r in refs):
                candidate = True
        if not candidate:
            refuse_fk(errors.SqlError(1776, 0, 16, "There are no primary or candidate keys in the referenced table "
                                      "'%s' that match the referencing column list in the foreign key '%s'." %
                                      (ref_name, k.name or 'FK__%s__%s' % (table_name[:8], k.columns[0][:5]))))
        oid = new_object(ctx, k.name or '__pending__', 'F', table_id, ref_id=ref_id, on_delete=k.on_delete,
                         on_update=k.on_update, system_named=0 if k.name else 1)
        name = k.name or generated_name('FK', table_name, key_cols[0].name, oid)
        ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?', (name, oid))
        for i, (col, rcol) in enumerate(zip(key_cols, refs), 1):
            ctx.conn.execute('INSERT INTO _tds_keycols (object_id, ordinal, column_id, ref_column_id) '
                             'VALUES (?, ?, ?, ?)', (oid, i, col.column_id, rcol.column_id))
        if check_existing:
            match = ' AND '.join('p.%s = c.%s' % (quote_ident(r.name), quote_ident(col.name))
                                 for col, r in zip(key_cols, refs))
            notnull = ' AND '.join('c.%s IS NOT NULL' % quote_ident(col.name) for col in key_cols)
            bad = ctx.conn.execute('SELECT 1 FROM %s c WHERE %s AND NOT EXISTS (SELECT 1 FROM %s p WHERE %s) LIMIT 1'
                                   % (quote_ident(table_name), notnull, quote_ident(ref_name), match)).fetchone()
            if bad:
                raise errors.SqlError(547, 0, 16, 'The ALTER TABLE statement conflicted with the FOREIGN KEY '
                                      'constraint "%s". The conflict occurred in database "%s", table "dbo.%s", '
                                      "column '%s'." % (name, ctx.db.name, ref_name, refs[0].name))
        ctx.conn.execute('CREATE INDEX %s ON %s (%s)' % (quote_ident('tdsix_%d' % oid), quote_ident(table_name),
                                                         ', '.join(quote_ident(c.name) for c in key_cols)))
    elif k.kind == 'C':
        oid = new_object(ctx, k.name or '__pending__', 'C', table_id, definition=k.definition,
                         system_named=0 if k.name else 1)
        name = k.name or generated_name('CK', table_name, k.column or '', oid)
        ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?', (name, oid))
    elif k.kind == 'D':
        target = resolve_columns(cols, [k.column], table_name)[0]
        if ctx.conn.execute('SELECT default_object_id FROM _tds_columns WHERE object_id = ? AND column_id = ?',
                            (table_id, target.column_id)).fetchone()[0]:
            raise errors.SqlError(1781, 1, 16, 'Column already has a DEFAULT bound to it.')
        oid = new_object(ctx, k.name or '__pending__', 'D', table_id, definition=k.definition,
                         system_named=0 if k.name else 1)
        name = k.name or generated_name('DF', table_name, target.name, oid)
        ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?', (name, oid))
        ctx.conn.execute('UPDATE _tds_columns SET default_object_id = ? WHERE object_id = ? AND column_id = ?',
                         (oid, table_id, target.column_id))


def refuse_fk(e):
    e.note_3621 = False
    raise Refused(e, errors.SqlError(1750, 1, 16, 'Could not create constraint or index. See previous errors.'))


class Refused(errors.SqlError):
    """Two error records, as SQL Server sends for a refused constraint."""

    def __init__(self, first, second):
        super().__init__(second.number, second.state, second.klass, second.text)
        self.first = first


def check_unique_existing(ctx, table_name, names, index_name, number):
    cols = ', '.join(quote_ident(n) for n in names)
    dup = ctx.conn.execute('SELECT %s FROM %s GROUP BY %s HAVING COUNT(*) > 1 LIMIT 1' % (
        cols, quote_ident(table_name), cols)).fetchone()
    if dup:
        shown = ', '.join('<NULL>' if v is None else str(v) for v in dup)
        raise errors.SqlError(1505, 1, 16, "The CREATE UNIQUE INDEX statement terminated because a duplicate key was "
                              "found for the object name 'dbo.%s' and the index name '%s'. The duplicate key value "
                              "is (%s)." % (table_name, index_name, shown))


def create_index(ctx, c):
    unique = bool(c.word('UNIQUE'))
    c.word('CLUSTERED', 'NONCLUSTERED')
    c.expect_word('INDEX')
    name = c.ident()
    c.expect_word('ON')
    table_name, qualifiers = c.name()
    table = ctx.table_or_208(table_name, qualifiers)
    cols = column_list(c)
    if c.word('INCLUDE'):
        column_list(c)
    if c.word('WHERE'):
        raise errors.not_supported('filtered indexes')
    skip_options(c)
    ctx.begin_statement()
    try:
        if ctx.conn.execute("SELECT 1 FROM _tds_objects WHERE type = 'IX' AND parent_id = ? AND name = ?",
                            (table.id, name)).fetchone():
            raise errors.SqlError(1913, 1, 16, "The operation failed because an index or statistics with name '%s' "
                                  "already exists on table 'dbo.%s'." % (name, table.name))
        key_cols = resolve_columns(table.columns, cols, table.name)
        oid = new_object(ctx, name, 'IX', table.id, kind='unique' if unique else 'plain')
        for i, col in enumerate(key_cols, 1):
            ctx.conn.execute('INSERT INTO _tds_keycols (object_id, ordinal, column_id) VALUES (?, ?, ?)',
                             (oid, i, col.column_id))
        if unique:
            check_unique_existing(ctx, table.name, [k.name for k in key_cols], name, 1505)
        ctx.conn.execute('CREATE INDEX %s ON %s (%s)' % (quote_ident('tdsix_%d' % oid), quote_ident(table.name),
                                                         ', '.join(quote_ident(k.name) for k in key_cols)))
        ctx.end_statement()
    finally:
        ctx.db.changed()


def create_trigger(ctx, c):
    name, _q = c.name()
    c.expect_word('ON')
    table_name, qualifiers = c.name()
    table = ctx.table_or_208(table_name, qualifiers)
    if not c.word('AFTER', 'FOR'):
        raise errors.not_supported('INSTEAD OF triggers')
    events = [c.expect_word('INSERT', 'UPDATE', 'DELETE')]
    while c.op(','):
        events.append(c.expect_word('INSERT', 'UPDATE', 'DELETE'))
    c.expect_word('AS')
    body = c.rest()
    if object_exists(ctx, name):
        raise errors.SqlError(2714, 2, 16, "There is already an object named '%s' in the database." % name)
    ctx.begin_statement()
    try:
        new_object(ctx, name, 'TR', table.id, definition=text_of(body), kind=','.join(e.lower() for e in events))
        ctx.end_statement()
    finally:
        ctx.db.changed()


def drop_object(ctx, object_id):
    ctx.conn.execute('DELETE FROM _tds_keycols WHERE object_id = ?', (object_id,))
    ctx.conn.execute('DELETE FROM _tds_objects WHERE id = ?', (object_id,))
    ctx.conn.execute('DROP INDEX IF EXISTS %s' % quote_ident('tdsix_%d' % object_id))


def drop_tables(ctx, c):
    if_exists = False
    if c.tok.is_word('IF') and c.peek().is_word('EXISTS'):
        c.next()
        c.next()
        if_exists = True
    names = []
    while True:
        names.append(c.name())
        if not c.op(','):
            break
    if not c.at_end():
        raise c.error()
    for name, qualifiers in names:
        table = ctx.db.find_table(ctx.conn, name)
        if table is None:
            if if_exists:
                continue
            raise errors.SqlError(3701, 5, 11, "Cannot drop the table '%s', because it does not exist or you do not "
                                  "have permission." % '.'.join(q for q in qualifiers + [name] if q))
        for fk in table.referenced_by:
            if fk.table is not table:
                raise errors.SqlError(3726, 1, 16, "Could not drop object 'dbo.%s' because it is referenced by a "
                                      "FOREIGN KEY constraint." % table.name)
        ctx.begin_statement()
        try:
            ctx.conn.execute('DROP TABLE %s' % quote_ident(table.name))
            for oid, in list(ctx.conn.execute('SELECT id FROM _tds_objects WHERE parent_id = ?', (table.id,))):
                drop_object(ctx, oid)
            ctx.conn.execute('DELETE FROM _tds_columns WHERE object_id = ?', (table.id,))
            ctx.conn.execute('DELETE FROM _tds_identity WHERE object_id = ?', (table.id,))
            ctx.conn.execute('DELETE FROM _tds_objects WHERE id = ?', (table.id,))
            if (ctx.options['identity_insert'] or '').lower() == table.name.lower():
                ctx.options['identity_insert'] = None
            ctx.end_statement()
        finally:
            ctx.db.changed()


def drop_index(ctx, c):
    name = c.ident()
    c.expect_word('ON')
    table_name, qualifiers = c.name()
    table = ctx.table_or_208(table_name, qualifiers)
    row = ctx.conn.execute("SELECT id FROM _tds_objects WHERE type = 'IX' AND parent_id = ? AND name = ?",
                           (table.id, name)).fetchone()
    if row is None:
        raise errors.SqlError(3701, 7, 11, "Cannot drop the index 'dbo.%s.%s', because it does not exist or you do "
                              "not have permission." % (table.name, name))
    ctx.begin_statement()
    try:
        drop_object(ctx, row[0])
        ctx.end_statement()
    finally:
        ctx.db.changed()


def drop_trigger(ctx, c):
    name, _q = c.name()
    row = ctx.conn.execute("SELECT id FROM _tds_objects WHERE type = 'TR' AND name = ?", (name,)).fetchone()
    if row is None:
        raise errors.SqlError(3701, 5, 11, "Cannot drop the trigger '%s', because it does not exist or you do not "
                              "have permission." % name)
    ctx.begin_statement()
    try:
        drop_object(ctx, row[0])
        ctx.end_statement()
    finally:
        ctx.db.changed()


def alter_table(ctx, c, out):
    name, qualifiers = c.name()
    table = ctx.db.find_table(ctx.conn, name)
    if table is None:
        raise errors.SqlError(4902, 1, 16, 'Cannot find the object "%s" because it does not exist or you do not '
                              'have permissions.' % '.'.join(q for q in qualifiers + [name] if q))
    check_existing = True
    if c.tok.is_word('WITH') and c.peek().is_word('CHECK', 'NOCHECK'):
        c.next()
        check_existing = c.next().value.upper() == 'CHECK'
    if c.tok.is_word('NOCHECK', 'CHECK') and c.peek().is_word('CONSTRAINT'):
        enable = c.next().value.upper() == 'CHECK'
        c.next()
        targets = []
        if c.word('ALL'):
            targets = None
        else:
            while True:
                targets.append(c.ident())
                if not c.op(','):
                    break
        if not c.at_end():
            raise c.error()
        switch_constraints(ctx, table, targets, enable, check_existing and enable, out)
        return
    if c.word('ADD'):
        ctx.begin_statement()
        try:
            while True:
                if c.tok.is_word('CONSTRAINT', 'PRIMARY', 'UNIQUE', 'FOREIGN', 'CHECK', 'DEFAULT'):
                    cname = c.ident() if c.word('CONSTRAINT') else None
                    k = table_constraint(c, ctx, cname)
                    add_constraint(ctx, table.id, table.name, k, check_existing=check_existing)
                else:
                    constraints = []
                    col = column_definition(c, ctx, constraints)
                    add_column(ctx, table, col)
                    for k in constraints:
                        add_constraint(ctx, table.id, table.name, k, check_existing=check_existing)
                    ctx.db.changed()
                    table = ctx.db.find_table(ctx.conn, table.name)
                if not c.op(','):
                    break
            if not c.at_end():
                raise c.error()
            ctx.end_statement()
        finally:
            ctx.db.changed()
        return
    if c.word('DROP'):
        ctx.begin_statement()
        try:
            if c.word('CONSTRAINT'):
                cname = c.ident()
                row = ctx.conn.execute("SELECT id, type FROM _tds_objects WHERE parent_id = ? AND name = ? AND "
                                       "type IN ('PK', 'UQ', 'F', 'C', 'D')", (table.id, cname)).fetchone()
                if row is None:
                    raise Refused(errors.SqlError(3728, 1, 16, "'%s' is not a constraint." % cname),
                                  errors.SqlError(3727, 0, 16, 'Could not drop constraint. See previous errors.'))
                if row[1] in ('PK', 'UQ'):
                    user = ctx.conn.execute("SELECT name FROM _tds_objects WHERE type = 'F' AND ref_id = ?",
                                            (table.id,)).fetchone()
                    if user:
                        raise Refused(errors.SqlError(3725, 0, 16, "The constraint '%s' is being referenced by table "
                                                      "'%s', foreign key constraint '%s'." % (cname, '?', user[0])),
                                      errors.SqlError(3727, 0, 16, 'Could not drop constraint. See previous errors.'))
                if row[1] == 'D':
                    ctx.conn.execute('UPDATE _tds_columns SET default_object_id = 0 WHERE default_object_id = ?',
                                     (row[0],))
                drop_object(ctx, row[0])
            else:
                raise errors.not_supported('ALTER TABLE ... DROP other than CONSTRAINT')
            ctx.end_statement()
        finally:
            ctx.db.changed()
        return
    raise errors.not_supported('this ALTER TABLE form')


def add_column(ctx, table, col):
    if table.column(col.name):
        raise errors.SqlError(2705, 4, 16, "Column names in each table must be unique. Column name '%s' in table '%s' "
                              "is specified more than once." % (col.name, table.name))
    if col.nullable is None:
        col.nullable = True if col.identity is None else False
    has_rows = ctx.conn.execute('SELECT 1 FROM %s LIMIT 1' % quote_ident(table.name)).fetchone()
    if not col.nullable and col.default is None and col.identity is None and col.computed is None and has_rows:
        raise errors.SqlError(4901, 1, 16, "ALTER TABLE only allows columns to be added that can contain nulls, or "
                              "have a DEFAULT definition specified, or the column being added is an identity or "
                              "timestamp column, or alternatively if none of the previous conditions are satisfied "
                              "the table must be empty to allow addition of this column. Column '%s' cannot be "
                              "added to non-empty table '%s' because it does not satisfy these conditions." %
                              (col.name, table.name))
    column_id = max(c.column_id for c in table.columns) + 1
    existing = [ColumnLike(c) for c in table.columns]
    if col.computed is not None:
        col.type = computed_type(ctx, col, existing, table.name)
    default_id = 0
    if col.default is not None:
        default_id = new_object(ctx, col.default_name or '__pending__', 'D', table.id, definition=col.default,
                                system_named=0 if col.default_name else 1)
        if not col.default_name:
            ctx.conn.execute('UPDATE _tds_objects SET name = ? WHERE id = ?',
                             (generated_name('DF', table.name, col.name, default_id), default_id))
    add_column_row(ctx, table.id, column_id, col, default_id)
    ctx.conn.execute('ALTER TABLE %s ADD COLUMN %s' % (quote_ident(table.name),
                                                      sqlite_column(ctx, col, existing, table.name)))
    if has_rows and col.default is not None and col.computed is None:
        ctx.db.changed()
        fresh = ctx.db.find_table(ctx.conn, table.name)
        value, vt = ctx.default_value(fresh.column(col.name))
        stored = col.type.to_storage(sqltypes.convert(value, vt, col.type))
        ctx.conn.execute('UPDATE %s SET %s = ?' % (quote_ident(table.name), quote_ident(col.name)), (stored,))
    if col.identity is not None and has_rows:
        raise errors.not_supported('adding an identity column to a table with rows')


class ColumnLike:
    def __init__(self, c):
        self.name = c.name
        self.type = c.type
        self.nullable = c.nullable
        self.computed = c.computed


def switch_constraints(ctx, table, targets, enable, validate, out):
    rows = list(ctx.conn.execute("SELECT id, name, type FROM _tds_objects WHERE parent_id = ? AND type IN "
                                 "('F', 'C', 'PK', 'UQ', 'D')", (table.id,)))
    chosen = []
    if targets is None:
        chosen = [r for r in rows if r[2] in ('F', 'C')]
    else:
        for t in targets:
            match = next((r for r in rows if r[1].lower() == t.lower()), None)
            if match is None:
                raise Refused(errors.SqlError(4917, 0, 16, "Constraint '%s' does not exist." % t),
                              errors.SqlError(4916, 0, 16, 'Could not enable or disable the constraint. See previous '
                                              'errors.'))
            if match[2] not in ('F', 'C'):
                raise Refused(errors.SqlError(11415, 1, 16, "Object '%s' cannot be disabled or enabled. This action "
                                              "applies only to foreign key and check constraints." % match[1]),
                              errors.SqlError(4916, 0, 16, 'Could not enable or disable the constraint. See previous '
                                              'errors.'))
            chosen.append(match)
    ctx.begin_statement()
    try:
        for oid, cname, kind in chosen:
            if enable and validate and kind == 'F':
                fk = next(f for f in table.foreign_keys if f.id == oid)
                match = ' AND '.join('p.%s = c.%s' % (quote_ident(r), quote_ident(k))
                                     for k, r in zip(fk.columns, fk.ref_columns))
                notnull = ' AND '.join('c.%s IS NOT NULL' % quote_ident(k) for k in fk.columns)
                bad = ctx.conn.execute('SELECT 1 FROM %s c WHERE %s AND NOT EXISTS (SELECT 1 FROM %s p WHERE %s) '
                                       'LIMIT 1' % (quote_ident(table.name), notnull, quote_ident(fk.ref_table.name),
                                                    match)).fetchone()
                if bad:
                    raise errors.SqlError(547, 0, 16, 'The ALTER TABLE statement conflicted with the FOREIGN KEY '
                                          'constraint "%s". The conflict occurred in database "%s", table "dbo.%s", '
                                          "column '%s'." % (cname, ctx.db.name, fk.ref_table.name,
                                                            fk.ref_columns[0]))
            ctx.conn.execute('UPDATE _tds_objects SET is_disabled = ? WHERE id = ?', (0 if enable else 1, oid))
        ctx.end_statement()
    finally:
        ctx.db.changed()

