"""T-SQL trees to SQLite SQL, with each result column's SQL Server type,
nullability and flags worked out as SQL Server would report them."""

import decimal

import collations
import errors
import sqltypes
# Expressions are compiled by the e_<node class> methods below.
from sqlast import ColumnRef, DerivedSource, Join, Literal, Param, Star, TableSource
from sqltypes import SqlType
from tsql import quote_ident

D = decimal.Decimal


class ResultColumn:
    """A column of a result: name, type, and the COLMETADATA flags."""

    def __init__(self, name, sqltype, nullable=True, identity=False, computed=False, updatable=False, table=None):
        self.name = name
        self.type = sqltype
        self.nullable = nullable
        self.identity = identity
        self.computed = computed
        self.updatable = updatable
        self.table = table  # base table, for text/ntext/image

    def flags(self):
        f = 0x01 if self.nullable else 0
        if self.updatable:
            f |= 0x08  # usUpdateable "unknown", as SQL Server sends for table columns
        if self.identity:
            f |= 0x10
        if self.computed:
            f |= 0x20
        return f


class Source:
    def __init__(self, exposed, sql, ref, columns):
        self.exposed = exposed  # name the query refers to it by
        self.sql = sql  # text for the FROM clause
        self.ref = ref  # qualifier for its columns in SQLite
        self.columns = columns  # [ResultColumn]


class Scope:
    def __init__(self, sources, parent=None):
        self.sources = sources
        self.parent = parent
        self.aliases = {}


PRECEDENCE = ['sql_variant', 'xml', 'datetimeoffset', 'datetime2', 'datetime', 'smalldatetime', 'date', 'time',
              'float', 'real', 'decimal', 'numeric', 'money', 'smallmoney', 'bigint', 'int', 'smallint', 'tinyint',
              'bit', 'ntext', 'text', 'image', 'uniqueidentifier', 'nvarchar', 'nchar', 'varchar', 'char',
              'varbinary', 'binary']


def rank(t):
    try:
        return PRECEDENCE.index(t.name)
    except ValueError:
        return len(PRECEDENCE)


def higher(a, b):
    return a if rank(a) <= rank(b) else b


def as_decimal(t):
    """Precision and scale of an exact or integer type."""
    if t.name in ('decimal', 'numeric'):
        return t.precision, t.scale
    return {'tinyint': (3, 0), 'smallint': (5, 0), 'int': (10, 0), 'bigint': (19, 0), 'bit': (1, 0),
            'money': (19, 4), 'smallmoney': (10, 4)}.get(t.name, (38, 0))


def fit_precision(p, s):
    if p > 38:
        s = max(min(s, 6), s - (p - 38))
        p = 38
    return p, s


INT_NAMES = ('tinyint', 'smallint', 'int', 'bigint', 'bit')
NVARCHAR128 = SqlType('nvarchar', 128, collation=collations.DEFAULT)


class Compiler:
    """Compiles for one session: `ctx` resolves tables, parameters and
    session values."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.binds = {}
        self.counter = 0

    def bind(self, value):
        self.counter += 1
        name = 'b%d' % self.counter
        self.binds[name] = value
        return ':' + name

    # -- SELECT ------------------------------------------------------------------

    def select(self, sel, parent=None, order_by_pk=False):
        scope = Scope([], parent)
        from_sql = []
        for src in sel.sources:
            from_sql.append(self.source(src, scope))
        columns = []
        items_sql = []
        for item in sel.items:
            if isinstance(item.expr, Star):
                for source in self.star_sources(item.expr, scope):
                    for col in source.columns:
                        items_sql.append('%s.%s' % (source.ref, quote_ident(col.name)))
                        columns.append(col)
                continue
            sql, t, nullable = self.expr(item.expr, scope)
            if isinstance(item.expr, ColumnRef):
                base = self.column(item.expr, scope)
                col = ResultColumn(item.alias or base.name, base.type, base.nullable, base.identity, base.computed,
                                   base.updatable, base.table)
            else:
                col = ResultColumn(item.alias or '', t, nullable)
            if item.alias:
                scope.aliases[item.alias.lower()] = (sql, t, nullable)
            items_sql.append(sql + ' AS ' + quote_ident(col.name or 'c%d' % len(columns)))
            columns.append(col)
        text = 'SELECT ' + ('DISTINCT ' if sel.distinct else '') + ', '.join(items_sql)
        if from_sql:
            text += ' FROM ' + ', '.join(from_sql)
        if sel.where is not None:
            text += ' WHERE ' + self.condition(sel.where, scope)
        if sel.group_by:
            text += ' GROUP BY ' + ', '.join(self.sort_key(e, scope) for e in sel.group_by)
        if sel.having is not None:
            text += ' HAVING ' + self.condition(sel.having, scope)
        for op, other in sel.compound:
            other_sql, other_cols = self.select(other, parent)
            if len(other_cols) != len(columns):
                raise errors.SqlError(205, 1, 16, 'All queries combined using a UNION, INTERSECT or EXCEPT operator '
                                      'must have an equal number of expressions in their target lists.')
            text += ' %s %s' % (op, other_sql)
            for i, oc in enumerate(other_cols):
                c = columns[i]
                columns[i] = ResultColumn(c.name, higher(c.type, oc.type), c.nullable or oc.nullable)
        if sel.order_by:
            keys = []
            for e, direction in sel.order_by:
                keys.append(self.order_key(e, scope, columns) + ' ' + direction)
            text += ' ORDER BY ' + ', '.join(keys)
        elif order_by_pk and len(sel.sources) == 1 and isinstance(sel.sources[0], TableSource) and not sel.compound \
                and not sel.group_by and not sel.distinct:
            # A clustered primary key gives SQL Server's order for a plain scan.
            pk = self.ctx.primary_key_columns(sel.sources[0].name)
            if pk:
                source = scope.sources[0]
                keys = []
                for name in pk:
                    col = next(c for c in source.columns if c.name.lower() == name.lower())
                    ref = '%s.%s' % (source.ref, quote_ident(col.name))
                    keys.append('tds_num(%s)' % ref if col.type.category == 'exact' else ref)
                text += ' ORDER BY ' + ', '.join(keys)
        if sel.top is not None:
            sql, _t, _n = self.expr(sel.top, scope)
            text += ' LIMIT ' + sql
        return text, columns

    def star_sources(self, star, scope):
        if star.qualifier:
            name = star.qualifier[-1].lower()
            for s in scope.sources:
                if s.exposed.lower() == name:
                    return [s]
            raise errors.SqlError(4104, 1, 16, 'The multi-part identifier "%s" could not be bound.' %
                                  '.'.join(star.qualifier))
        if not scope.sources:
            raise errors.SqlError(263, 1, 16, 'Must specify table to select from.')
        return scope.sources

    def source(self, src, scope):
        if isinstance(src, TableSource):
            info = self.ctx.resolve_table(src.name, src.qualifiers)
            exposed = src.alias or src.name
            if any(s.exposed.lower() == exposed.lower() for s in scope.sources):
                raise errors.SqlError(1013, 1, 16, 'The objects "%s" and "%s" in the FROM clause have the same exposed '
                                      'names. Use correlation names to distinguish them.' % (exposed, exposed))
            ref = quote_ident(exposed)
            sql = quote_ident(info.sqlite_name)
            if info.sqlite_name.lower() != exposed.lower() or src.alias:
                sql += ' AS ' + ref
            scope.sources.append(Source(exposed, sql, ref, info.columns))
            return sql
        if isinstance(src, DerivedSource):
            inner_sql, cols = self.select(src.select, scope.parent)
            for c in cols:
                if not c.name:
                    raise errors.SqlError(8155, 2, 16, "No column name was specified for column %d of '%s'." %
                                          (cols.index(c) + 1, src.alias))
            ref = quote_ident(src.alias)
            sql = '(%s) AS %s' % (inner_sql, ref)
            derived = [ResultColumn(c.name, c.type, c.nullable, c.identity, c.computed, c.updatable, c.table)
                       for c in cols]
            scope.sources.append(Source(src.alias, sql, ref, derived))
            return sql
        if isinstance(src, Join):
            left = self.source(src.left, scope)
            right = self.source(src.right, scope)
            if src.kind == 'RIGHT' or src.kind == 'FULL':
                raise errors.not_supported('%s JOIN' % src.kind)
            if src.kind == 'CROSS':
                return '%s CROSS JOIN %s' % (left, right)
            if src.kind == 'LEFT':
                for col in scope.sources[-1].columns:
                    col.nullable = True
            on = self.condition(src.on, scope)
            return '%s %s JOIN %s ON %s' % (left, 'LEFT' if src.kind == 'LEFT' else 'INNER', right, on)
        raise errors.not_supported('this FROM clause')

    def column(self, ref, scope):
        """The ResultColumn a column reference names, with its SQLite text in
        `.sql`."""
        parts = ref.parts
        name = parts[-1].lower()
        qualifier = parts[-2].lower() if len(parts) > 1 else None
        s = scope
        while s is not None:
            found = []
            for source in s.sources:
                if qualifier is not None and source.exposed.lower() != qualifier:
                    continue
                for col in source.columns:
                    if col.name.lower() == name:
                        found.append((source, col))
            if len(found) > 1:
                raise errors.SqlError(209, 1, 16, "Ambiguous column name '%s'." % parts[-1])
            if found:
                source, col = found[0]
                col.sql = '%s.%s' % (source.ref, quote_ident(col.name)) if source.ref else quote_ident(col.name)
                return col
            if qualifier is None and name in s.aliases:
                sql, t, nullable = s.aliases[name]
                col = ResultColumn(parts[-1], t, nullable)
                col.sql = sql
                return col
            s = s.parent
        if qualifier is not None:
            known = any(src.exposed.lower() == qualifier for sc in self.scopes(scope) for src in sc.sources)
            if not known:
                raise errors.SqlError(4104, 1, 16, 'The multi-part identifier "%s" could not be bound.' %
                                      '.'.join(parts))
        raise errors.invalid_column(parts[-1])

    @staticmethod
    def scopes(scope):
        while scope is not None:
            yield scope
            scope = scope.parent

    def order_key(self, e, scope, columns):
        if isinstance(e, Literal) and isinstance(e.value, int) and not isinstance(e.value, bool):
            if not 1 <= e.value <= len(columns):
                raise errors.SqlError(108, 1, 16, 'The ORDER BY position number %d is out of range of the number of '
                                      'items in the select list.' % e.value)
            col = columns[e.value - 1]
            key = str(e.value)
            return 'tds_num(%s)' % key if col.type.category == 'exact' else key
        if isinstance(e, ColumnRef) and len(e.parts) == 1:
            for col in columns:
                if col.name.lower() == e.parts[0].lower():
                    ref = quote_ident(col.name)
                    return 'tds_num(%s)' % ref if col.type.category == 'exact' else ref
        return self.sort_key(e, scope)

    def sort_key(self, e, scope):
        sql, t, _n = self.expr(e, scope)
        return 'tds_num(%s)' % sql if t.category == 'exact' else sql

    # -- conditions and expressions ------------------------------------------------

    def condition(self, node, scope):
        sql, _t, _n = self.expr(node, scope)
        return sql

    def expr(self, node, scope):
        """(SQLite text, SqlType, nullable) of an expression."""
        m = getattr(self, 'e_' + type(node).__name__)
        return m(node, scope)

    def e_Literal(self, node, scope):
        v = node.value
        if node.is_null:
            return 'NULL', SqlType('int'), True
        t = sqltypes.literal_type(v, node.national)
        if isinstance(v, str):
            return "'" + v.replace("'", "''") + "'", t, False
        if isinstance(v, bytes):
            return "X'" + v.hex() + "'", t, False
        if isinstance(v, D):
            return "'" + sqltypes.format_decimal(v) + "'", t, False
        if isinstance(v, float):
            return repr(v), t, False
        return str(v), t, False

    def e_Param(self, node, scope):
        value, t = self.ctx.variable(node.name)
        return self.bind(t.to_storage(value) if value is not None else None), t, True

    def e_SysVar(self, node, scope):
        value, t = self.ctx.system_value(node.name)
        return self.bind(t.to_storage(value) if value is not None else None), t, value is None

    def e_ColumnRef(self, node, scope):
        col = self.column(node, scope)
        return col.sql, col.type, col.nullable

    def e_DefaultKeyword(self, node, scope):
        raise errors.syntax_near('DEFAULT')

    def e_Star(self, node, scope):
        raise errors.syntax_near('*')

    def e_Subquery(self, node, scope):
        sql, cols = self.select(node.select, scope)
        if len(cols) != 1:
            raise errors.SqlError(116, 1, 16, 'Only one expression can be specified in the select list when the '
                                  'subquery is not introduced with EXISTS.')
        return '(%s)' % sql, cols[0].type, True

    def e_Exists(self, node, scope):
        sql, _cols = self.select(node.select, scope)
        return 'EXISTS (%s)' % sql, SqlType('bit'), False

    def e_Unary(self, node, scope):
        sql, t, n = self.expr(node.operand, scope)
        if node.op == 'NOT':
            return 'NOT (%s)' % sql, SqlType('bit'), n
        if node.op == '-':
            if t.category == 'exact':
                return "tds_arith('*', %s, '-1', %s)" % (sql, self.bind(t.decl())), t, n
            return '-(%s)' % sql, t, n
        return '~(%s)' % sql, t, n

    def e_Binary(self, node, scope):
        op = node.op
        if op in ('AND', 'OR'):
            l, _lt, ln = self.expr(node.left, scope)
            r, _rt, rn = self.expr(node.right, scope)
            return '(%s %s %s)' % (l, op, r), SqlType('bit'), ln or rn
        l, lt, ln = self.expr(node.left, scope)
        r, rt, rn = self.expr(node.right, scope)
        nullable = ln or rn
        if op in ('=', '<>', '<', '>', '<=', '>='):
            l, r = self.comparable(node.left, l, lt, node.right, r, rt)
            return '(%s %s %s)' % (l, op, r), SqlType('bit'), nullable
        if op == '+' and (lt.is_text or rt.is_text) and lt.category in ('char', 'nchar', 'int') and \
                rt.category in ('char', 'nchar', 'int') and (lt.is_text and rt.is_text):
            national = lt.category == 'nchar' or rt.category == 'nchar'
            if lt.length == -1 or rt.length == -1:
                length = -1
            else:
                length = lt.length + rt.length
                limit = 4000 if national else 8000
                if length > limit:
                    length = limit
            t = SqlType('nvarchar' if national else 'varchar', length, collation=lt.collation or rt.collation)
            return '(%s || %s)' % (l, r), t, nullable
        if op in ('&', '|', '^'):
            t = higher(lt, rt)
            if op == '^':
                return '((%s | %s) - (%s & %s))' % (l, r, l, r), t, nullable
            return '(%s %s %s)' % (l, op, r), t, nullable
        if op == '||':
            return '(%s || %s)' % (l, r), SqlType('nvarchar', -1, collation=collations.DEFAULT), nullable
        t = self.arith_type(op, lt, rt)
        if t.category == 'exact':
            return "tds_arith('%s', %s, %s, %s)" % (op, l, r, self.bind(t.decl())), t, nullable
        if t.category == 'date':
            return "tds_date_add('%s', %s, %s, %s, %s)" % (op, l, r, self.bind(lt.decl()), self.bind(rt.decl())), \
                t, nullable
        if op == '/' and t.category == 'approx':
            return '(CAST(%s AS REAL) / %s)' % (l, r), t, nullable
        if op == '/' and t.category == 'int':
            return 'tds_int_div(%s, %s)' % (l, r), t, nullable
        return '(%s %s %s)' % (l, op, r), t, nullable

    def arith_type(self, op, lt, rt):
        t = higher(lt, rt)
        if t.category == 'date':
            return t
        if t.category in ('char', 'nchar'):
            other = lt if t is rt else rt
            if other.category in ('int', 'exact', 'approx'):
                t = other
            else:
                raise errors.SqlError(402, 1, 16, 'The data types %s and %s are incompatible in the %s operator.' %
                                      (lt.name, rt.name, {'+': 'add', '-': 'subtract', '*': 'multiply',
                                                          '/': 'divide', '%': 'modulo'}[op]))
        if t.category == 'approx':
            return SqlType('float')
        if t.category == 'int':
            if t.name == 'bit' or lt.name == 'bit' and rt.name == 'bit':
                return SqlType('int')
            return SqlType(t.name if rank(t) <= rank(SqlType('int')) else 'int')
        if t.name in ('money', 'smallmoney') and lt.name in ('money', 'smallmoney', *INT_NAMES) and \
                rt.name in ('money', 'smallmoney', *INT_NAMES):
            return SqlType('money')
        if t.category != 'exact':
            raise errors.SqlError(8117, 1, 16, 'Operand data type %s is invalid for %s operator.' %
                                  (t.name, {'+': 'add', '-': 'subtract', '*': 'multiply', '/': 'divide',
                                            '%': 'modulo'}[op]))
        p1, s1 = as_decimal(lt)
        p2, s2 = as_decimal(rt)
        if op in ('+', '-'):
            s = max(s1, s2)
            p = max(p1 - s1, p2 - s2) + s + 1
        elif op == '*':
            p, s = p1 + p2 + 1, s1 + s2
        elif op == '/':
            s = max(6, s1 + p2 + 1)
            p = p1 - s1 + s2 + s
        else:
            s = max(s1, s2)
            p = min(p1 - s1, p2 - s2) + s
        p, s = fit_precision(p, s)
        return SqlType('numeric', precision=p, scale=s)

    def comparable(self, lnode, l, lt, rnode, r, rt):
        """Operands of a comparison in a form SQLite compares as SQL Server
        does: exact numbers by value, literals in the other side's form."""
        if lt.category == 'exact' or rt.category == 'exact':
            if lt.category in ('int', 'exact', 'approx', 'bit') and rt.category in ('int', 'exact', 'approx', 'bit'):
                return 'tds_num(%s)' % l, 'tds_num(%s)' % r
        for node, t, other, side in ((rnode, rt, lt, 'r'), (lnode, lt, rt, 'l')):
            if isinstance(node, (Literal, Param)) and t.category in ('char', 'nchar') and \
                    other.category in ('date', 'guid', 'exact', 'int', 'approx', 'bit'):
                value = node.value if isinstance(node, Literal) else self.ctx.variable(node.name)[0]
                converted = sqltypes.convert(value, t, other)
                text = self.bind(other.to_storage(converted))
                if other.category == 'exact':
                    text = 'tds_num(%s)' % text
                if side == 'r':
                    r = text
                else:
                    l = text
        if lt.category == 'exact' or rt.category == 'exact':
            if not l.startswith('tds_num('):
                l = 'tds_num(%s)' % l
            if not r.startswith('tds_num('):
                r = 'tds_num(%s)' % r
        return l, r

    def e_Between(self, node, scope):
        e, t, n = self.expr(node.expr, scope)
        lo, lt, _ = self.expr(node.low, scope)
        hi, ht, _ = self.expr(node.high, scope)
        e1, lo = self.comparable(node.expr, e, t, node.low, lo, lt)
        e2, hi = self.comparable(node.expr, e, t, node.high, hi, ht)
        return '(%s %sBETWEEN %s AND %s)' % (e1, 'NOT ' if node.negated else '', lo, hi), SqlType('bit'), n

    def e_InList(self, node, scope):
        e, t, n = self.expr(node.expr, scope)
        if node.subquery is not None:
            sql, _cols = self.select(node.subquery, scope)
            return '(%s %sIN (%s))' % (e, 'NOT ' if node.negated else '', sql), SqlType('bit'), n
        items = []
        left = e
        for item in node.items:
            s, it, _ = self.expr(item, scope)
            left, s = self.comparable(node.expr, e, t, item, s, it)
            items.append(s)
        return '(%s %sIN (%s))' % (left, 'NOT ' if node.negated else '', ', '.join(items)), SqlType('bit'), n

    def e_IsNull(self, node, scope):
        e, _t, _n = self.expr(node.expr, scope)
        return '(%s IS %sNULL)' % (e, 'NOT ' if node.negated else ''), SqlType('bit'), False

    def e_Like(self, node, scope):
        e, _t, n = self.expr(node.expr, scope)
        p, _pt, _ = self.expr(node.pattern, scope)
        sql = 'tds_like(%s, %s)' % (e, p)
        if node.negated:
            sql = 'NOT ' + sql
        return sql, SqlType('bit'), n

    def e_Case(self, node, scope):
        parts = ['CASE']
        types = []
        if node.operand is not None:
            o, _ot, _ = self.expr(node.operand, scope)
            parts.append(o)
        for cond, result in node.whens:
            c, _ct, _ = self.expr(cond, scope)
            r, rt, _ = self.expr(result, scope)
            parts.append('WHEN %s THEN %s' % (c, r))
            types.append(rt)
        if node.default is not None:
            d, dt, _ = self.expr(node.default, scope)
            parts.append('ELSE ' + d)
            types.append(dt)
        parts.append('END')
        t = types[0]
        for other in types[1:]:
            t = higher(t, other)
        return ' '.join(parts), t, True

    def e_Cast(self, node, scope):
        sql, t, n = self.expr(node.expr, scope)
        style = 'NULL'
        if node.style is not None:
            style, _st, _ = self.expr(node.style, scope)
        return 'tds_cast(%s, %s, %s, %s)' % (sql, self.bind(t.decl() + '|' + collation_name(t)),
                                             self.bind(node.type.decl() + '|' + collation_name(node.type)), style), \
            node.type, n

    def e_Func(self, node, scope):
        name = node.name
        ctx = self.ctx
        args = node.args

        def a(i):
            return self.expr(args[i], scope)

        def need(k):
            if len(args) != k:
                raise errors.SqlError(174, 1, 15, 'The %s function requires %d argument(s).' % (name.lower(), k))

        if name in ('COUNT', 'COUNT_BIG'):
            t = SqlType('int' if name == 'COUNT' else 'bigint')
            if node.star:
                return 'COUNT(*)', t, True
            e, _t, _ = a(0)
            return 'COUNT(%s%s)' % ('DISTINCT ' if node.distinct else '', e), t, True
        if name in ('SUM', 'AVG', 'MIN', 'MAX'):
            e, t, _ = a(0)
            distinct = 'DISTINCT ' if node.distinct else ''
            if t.category == 'exact':
                if name in ('SUM', 'AVG'):
                    p, s = as_decimal(t)
                    rt = SqlType('money') if t.name in ('money', 'smallmoney') else SqlType('numeric', precision=38,
                                                                                             scale=s)
                    if name == 'AVG' and t.name in ('decimal', 'numeric'):
                        rt = SqlType('numeric', precision=38, scale=max(6, s))
                    return 'tds_%s(%s%s, %s)' % (name.lower(), distinct, e, self.bind(rt.decl())), rt, True
                return 'tds_d%s(%s%s)' % (name.lower(), distinct, e), t, True
            if name in ('SUM', 'AVG') and t.category == 'int':
                rt = SqlType('bigint') if t.name == 'bigint' else SqlType('int')
                fn = 'SUM' if name == 'SUM' else 'tds_int_avg'
                return '%s(%s%s)' % (fn, distinct, e), rt, True
            if name in ('SUM', 'AVG'):
                return '%s(%s%s)' % ('SUM' if name == 'SUM' else 'AVG', distinct, e), SqlType('float'), True
            return '%s(%s%s)' % (name, distinct, e), t, True
        if name in ('ISNULL', 'COALESCE', 'NULLIF', 'IIF'):
            parts = [a(i) for i in range(len(args))]
            if name == 'IIF':
                need(3)
                t = higher(parts[1][1], parts[2][1])
                return 'CASE WHEN %s THEN %s ELSE %s END' % (parts[0][0], parts[1][0], parts[2][0]), t, True
            if name == 'ISNULL':
                need(2)
                return 'ifnull(%s, %s)' % (parts[0][0], parts[1][0]), parts[0][1], parts[1][2]
            if name == 'NULLIF':
                need(2)
                return 'nullif(%s, %s)' % (parts[0][0], parts[1][0]), parts[0][1], True
            t = parts[0][1]
            for p in parts[1:]:
                t = higher(t, p[1])
            return 'coalesce(%s)' % ', '.join(p[0] for p in parts), t, all(p[2] for p in parts)
        if name in ('LEN', 'DATALENGTH'):
            need(1)
            e, t, n = a(0)
            rt = SqlType('bigint') if t.length == -1 and t.is_text or t.name in ('text', 'ntext', 'image') else \
                SqlType('int')
            if name == 'LEN':
                return 'tds_len(%s)' % e, rt, n
            return 'tds_datalength(%s, %s)' % (e, self.bind(t.decl() + '|' + collation_name(t))), rt, n
        if name in ('UPPER', 'LOWER', 'LTRIM', 'RTRIM', 'TRIM', 'REVERSE'):
            need(1)
            e, t, n = a(0)
            fn = {'UPPER': 'upper', 'LOWER': 'lower', 'LTRIM': 'ltrim', 'RTRIM': 'rtrim', 'TRIM': 'trim',
                  'REVERSE': 'tds_reverse'}[name]
            if name in ('UPPER', 'LOWER'):
                fn = 'tds_' + name.lower()
            return '%s(%s)' % (fn, e), string_result(t), n
        if name in ('SUBSTRING', 'LEFT', 'RIGHT'):
            e, t, n = a(0)
            rest = [a(i)[0] for i in range(1, len(args))]
            if name == 'SUBSTRING':
                need(3)
                sql = 'tds_substring(%s, %s, %s)' % (e, rest[0], rest[1])
            elif name == 'LEFT':
                need(2)
                sql = 'tds_substring(%s, 1, %s)' % (e, rest[0])
            else:
                need(2)
                sql = 'tds_right(%s, %s)' % (e, rest[0])
            return sql, string_result(t), n
        if name == 'REPLACE':
            need(3)
            e, t, n = a(0)
            return 'replace(%s, %s, %s)' % (e, a(1)[0], a(2)[0]), string_result(t, -1 if t.length == -1 else 8000), n
        if name == 'REPLICATE':
            need(2)
            e, t, n = a(0)
            national = t.category == 'nchar'
            limit = -1 if t.length == -1 or t.name in ('text', 'ntext') else (4000 if national else 8000)
            rt = SqlType('nvarchar' if national else 'varchar', limit, collation=t.collation or collations.DEFAULT)
            return 'tds_replicate(%s, %s, %d)' % (e, a(1)[0], limit), rt, n
        if name == 'CHARINDEX':
            e1, _t, n = a(0)
            e2, _t2, _ = a(1)
            if len(args) == 3:
                return 'tds_charindex(%s, %s, %s)' % (e1, e2, a(2)[0]), SqlType('int'), n
            return 'instr(%s, %s)' % (e2, e1), SqlType('int'), n
        if name in ('ABS', 'CEILING', 'FLOOR', 'SIGN'):
            need(1)
            e, t, n = a(0)
            if t.category == 'exact':
                return "tds_math('%s', %s, %s)" % (name, e, self.bind(t.decl())), t, n
            return "tds_math('%s', %s, NULL)" % (name, e), t, n
        if name == 'ROUND':
            e, t, n = a(0)
            digits = a(1)[0]
            if t.category == 'exact':
                return 'tds_round(%s, %s, %s)' % (e, digits, self.bind(t.decl())), t, n
            return 'round(%s, %s)' % (e, digits), t, n
        if name in ('GETDATE', 'CURRENT_TIMESTAMP', 'GETUTCDATE'):
            return "tds_now('datetime', %d)" % (name == 'GETUTCDATE'), SqlType('datetime'), False
        if name in ('SYSDATETIME', 'SYSUTCDATETIME'):
            return "tds_now('datetime2', %d)" % (name == 'SYSUTCDATETIME'), SqlType('datetime2', scale=7), False
        if name == 'NEWID':
            return 'tds_newid()', SqlType('uniqueidentifier'), False
        if name in ('YEAR', 'MONTH', 'DAY'):
            need(1)
            e, _t, n = a(0)
            start, size = {'YEAR': (1, 4), 'MONTH': (6, 2), 'DAY': (9, 2)}[name]
            return 'CAST(substr(%s, %d, %d) AS INTEGER)' % (e, start, size), SqlType('int'), n
        if name == 'DB_NAME':
            return self.bind(ctx.db.name), NVARCHAR128, False
        if name in ('SCHEMA_NAME',):
            return "'dbo'", NVARCHAR128, False
        if name in ('USER_NAME', 'SUSER_NAME', 'SUSER_SNAME', 'CURRENT_USER', 'SESSION_USER', 'SYSTEM_USER',
                    'USER', 'ORIGINAL_LOGIN'):
            return "'dbo'", NVARCHAR128, False
        if name == 'OBJECT_ID':
            e, _t, _ = a(0)
            kind = a(1)[0] if len(args) > 1 else 'NULL'
            return 'tds_object_id(%s, %s)' % (e, kind), SqlType('int'), True
        if name == 'OBJECT_NAME':
            e, _t, _ = a(0)
            return '(SELECT name FROM _tds_objects WHERE id = %s)' % e, NVARCHAR128, True
        if name == 'TYPE_NAME':
            e, _t, _ = a(0)
            return '(SELECT name FROM sys_types WHERE user_type_id = %s)' % e, NVARCHAR128, True
        if name == 'TYPE_ID':
            e, _t, _ = a(0)
            return '(SELECT user_type_id FROM sys_types WHERE name = %s)' % e, SqlType('int'), True
        if name == 'COL_NAME':
            return '(SELECT name FROM _tds_columns WHERE object_id = %s AND column_id = %s)' % (a(0)[0], a(1)[0]), \
                NVARCHAR128, True
        if name == 'SCOPE_IDENTITY' or name == 'IDENT_CURRENT':
            if name == 'IDENT_CURRENT':
                return 'tds_ident_current(%s)' % a(0)[0], SqlType('numeric', precision=38, scale=0), True
            value, t = ctx.system_value('@@IDENTITY')
            return self.bind(t.to_storage(value) if value is not None else None), t, True
        if name == 'CONCAT':
            parts = [a(i) for i in range(len(args))]
            national = any(p[1].category == 'nchar' for p in parts)
            return '(%s)' % ' || '.join("ifnull(tds_text(%s), '')" % p[0] for p in parts), \
                SqlType('nvarchar' if national else 'varchar', 8000 if not national else 4000,
                        collation=collations.DEFAULT), False
        if name == 'STR':
            e, _t, n = a(0)
            return 'tds_str(%s)' % e, SqlType('varchar', 10, collation=collations.DEFAULT), n
        if name == 'SPACE':
            return "substr('%s', 1, %s)" % (' ' * 8000, a(0)[0]), SqlType('varchar', 8000,
                                                                           collation=collations.DEFAULT), False
        if name == 'HAS_PERMS_BY_NAME':
            return '1', SqlType('int'), False
        raise errors.SqlError(195, 10, 15, "'%s' is not a recognized built-in function name." % node.name)


def collation_name(t):
    return t.collation.name if t.collation is not None else ''


def string_result(t, length=None):
    if t.category in ('char', 'nchar'):
        name = 'nvarchar' if t.category == 'nchar' else 'varchar'
        if t.name in ('text', 'ntext'):
            return SqlType(name, -1, collation=t.collation)
        return SqlType(name, length if length is not None else t.length, collation=t.collation)
    return SqlType('varchar', 8000 if length is None else length, collation=collations.DEFAULT)
