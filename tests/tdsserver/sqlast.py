"""T-SQL expressions and SELECT statements as trees, parsed from tokens."""

import decimal

import errors
import sqltypes
from tsql import Cursor, number_value

# -- expression nodes ------------------------------------------------------------


class Node:
    pass


class Literal(Node):
    def __init__(self, value, national=False, is_null=False):
        self.value = value
        self.national = national
        self.is_null = is_null


class Param(Node):
    def __init__(self, name):
        self.name = name  # with '@'


class SysVar(Node):
    def __init__(self, name):
        self.name = name  # '@@IDENTITY'


class ColumnRef(Node):
    def __init__(self, parts):
        self.parts = parts  # [qualifier..., column]


class Star(Node):
    def __init__(self, qualifier=None):
        self.qualifier = qualifier


class Func(Node):
    def __init__(self, name, args, distinct=False, star=False):
        self.name = name.upper()
        self.args = args
        self.distinct = distinct
        self.star = star


class Cast(Node):
    def __init__(self, expr, sqltype, style=None, convert=False):
        self.expr = expr
        self.type = sqltype
        self.style = style
        self.convert = convert


class Unary(Node):
    def __init__(self, op, operand):
        self.op = op
        self.operand = operand


class Binary(Node):
    def __init__(self, op, left, right):
        self.op = op
        self.left = left
        self.right = right


class Between(Node):
    def __init__(self, expr, low, high, negated):
        self.expr = expr
        self.low = low
        self.high = high
        self.negated = negated


class InList(Node):
    def __init__(self, expr, items, negated, subquery=None):
        self.expr = expr
        self.items = items
        self.negated = negated
        self.subquery = subquery


class IsNull(Node):
    def __init__(self, expr, negated):
        self.expr = expr
        self.negated = negated


class Like(Node):
    def __init__(self, expr, pattern, negated, escape=None):
        self.expr = expr
        self.pattern = pattern
        self.negated = negated
        self.escape = escape


class Exists(Node):
    def __init__(self, select):
        self.select = select


class Subquery(Node):
    def __init__(self, select):
        self.select = select


class Case(Node):
    def __init__(self, operand, whens, default):
        self.operand = operand
        self.whens = whens  # [(condition or value, result)]
        self.default = default


class DefaultKeyword(Node):
    pass


# -- SELECT ----------------------------------------------------------------------

class SelectItem:
    def __init__(self, expr, alias):
        self.expr = expr
        self.alias = alias


class TableSource:
    def __init__(self, name, qualifiers, alias):
        self.name = name
        self.qualifiers = qualifiers
        self.alias = alias


class DerivedSource:
    def __init__(self, select, alias):
        self.select = select
        self.alias = alias


class Join:
    def __init__(self, kind, left, right, on):
        self.kind = kind
        self.left = left
        self.right = right
        self.on = on


class Select:
    def __init__(self):
        self.distinct = False
        self.top = None
        self.items = []
        self.sources = []
        self.where = None
        self.group_by = []
        self.having = None
        self.order_by = []
        self.compound = []  # [(operator, Select)]


# -- parser ----------------------------------------------------------------------

COMPARISONS = ('=', '<>', '!=', '<', '>', '<=', '>=', '!<', '!>')
CLAUSE_WORDS = {'FROM', 'WHERE', 'GROUP', 'HAVING', 'ORDER', 'UNION', 'EXCEPT', 'INTERSECT', 'AS', 'ON', 'JOIN',
                'INNER', 'LEFT', 'RIGHT', 'FULL', 'CROSS', 'OUTER', 'FOR', 'OPTION', 'WITH', 'INTO', 'THEN', 'ELSE',
                'END', 'WHEN', 'AND', 'OR', 'NOT', 'IS', 'IN', 'LIKE', 'BETWEEN', 'ESCAPE', 'ASC', 'DESC',
                'VALUES', 'SET', 'OUTPUT', 'COLLATE', 'SELECT'} | {
                    'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'ALTER', 'USE', 'DECLARE', 'EXEC', 'EXECUTE',
                    'BEGIN', 'COMMIT', 'ROLLBACK', 'PRINT', 'TRUNCATE', 'IF', 'RETURN'}


class Parser:
    def __init__(self, cursor):
        self.c = cursor if isinstance(cursor, Cursor) else Cursor(cursor)

    # -- types ---------------------------------------------------------------

    def parse_type(self):
        c = self.c
        words = [c.ident()]
        multi = {'DOUBLE': ('PRECISION',), 'CHARACTER': ('VARYING',), 'CHAR': ('VARYING',),
                 'NATIONAL': ('CHARACTER', 'CHAR', 'TEXT'), 'BINARY': ('VARYING',)}
        while words[-1].upper() in multi and c.tok.is_word(*multi[words[-1].upper()]):
            words.append(c.next().value)
            if words[-1].upper() in ('CHARACTER', 'CHAR') and c.tok.is_word('VARYING'):
                words.append(c.next().value)
        if c.tok.is_op('.'):
            c.next()
            words = [c.ident()]  # sys.int and the like
        args = []
        if c.op('('):
            while True:
                t = c.next()
                if t.is_word('MAX'):
                    args.append(-1)
                elif t.kind == 'number':
                    args.append(int(t.value))
                else:
                    raise errors.syntax_near(t.text)
                if c.op(')'):
                    break
                c.expect_op(',')
        return ' '.join(words), args

    def type_node(self, collation=None):
        name, args = self.parse_type()
        return sqltypes.make(name, args, collation)

    # -- expressions ---------------------------------------------------------

    def expr(self):
        return self.or_expr()

    def or_expr(self):
        left = self.and_expr()
        while self.c.word('OR'):
            left = Binary('OR', left, self.and_expr())
        return left

    def and_expr(self):
        left = self.not_expr()
        while self.c.word('AND'):
            left = Binary('AND', left, self.not_expr())
        return left

    def not_expr(self):
        if self.c.word('NOT'):
            return Unary('NOT', self.not_expr())
        return self.predicate()

    def predicate(self):
        c = self.c
        if c.tok.is_word('EXISTS'):
            c.next()
            c.expect_op('(')
            sel = self.select()
            c.expect_op(')')
            return Exists(sel)
        left = self.additive()
        while True:
            if c.tok.kind == 'op' and c.tok.value in COMPARISONS:
                op = c.next().value
                op = {'!=': '<>', '!<': '>=', '!>': '<='}.get(op, op)
                left = Binary(op, left, self.additive())
                continue
            negated = False
            save = c.i
            if c.word('NOT'):
                negated = True
            if c.word('BETWEEN'):
                low = self.additive()
                c.expect_word('AND')
                high = self.additive()
                left = Between(left, low, high, negated)
                continue
            if c.word('IN'):
                c.expect_op('(')
                if c.tok.is_word('SELECT'):
                    sel = self.select()
                    c.expect_op(')')
                    left = InList(left, [], negated, sel)
                else:
                    items = [self.expr()]
                    while c.op(','):
                        items.append(self.expr())
                    c.expect_op(')')
                    left = InList(left, items, negated)
                continue
            if c.word('LIKE'):
                pattern = self.additive()
                escape = self.additive() if c.word('ESCAPE') else None
                left = Like(left, pattern, negated, escape)
                continue
            c.i = save
            if c.word('IS'):
                neg = bool(c.word('NOT'))
                c.expect_word('NULL')
                left = IsNull(left, neg)
                continue
            return left

    def additive(self):
        left = self.multiplicative()
        while self.c.tok.is_op('+', '-', '&', '|', '^', '||'):
            op = self.c.next().value
            left = Binary(op, left, self.multiplicative())
        return left

    def multiplicative(self):
        left = self.unary()
        while self.c.tok.is_op('*', '/', '%'):
            op = self.c.next().value
            left = Binary(op, left, self.unary())
        return left

    def unary(self):
        c = self.c
        if c.tok.is_op('-', '+', '~'):
            op = c.next().value
            operand = self.unary()
            if op == '-' and isinstance(operand, Literal) and isinstance(operand.value, (int, float, decimal.Decimal)):
                v = operand.value
                return Literal(v.copy_negate() if isinstance(v, decimal.Decimal) else -v)
            if op == '+':
                return operand
            return Unary(op, operand)
        node = self.primary()
        while c.tok.is_word('COLLATE'):
            c.next()
            c.ident()
        return node

    def primary(self):
        c = self.c
        t = c.tok
        if t.kind == 'number':
            c.next()
            return Literal(number_value(t.value))
        if t.kind == 'money':
            c.next()
            return Literal(decimal.Decimal(t.value).quantize(decimal.Decimal('0.0001')))
        if t.kind == 'string':
            c.next()
            return Literal(t.value, national=t.national)
        if t.kind == 'binary':
            c.next()
            return Literal(t.value)
        if t.kind == 'param':
            c.next()
            return Param(t.value)
        if t.kind == 'sysvar':
            c.next()
            return SysVar(t.value)
        if t.is_op('('):
            c.next()
            if c.tok.is_word('SELECT'):
                sel = self.select()
                c.expect_op(')')
                return Subquery(sel)
            node = self.expr()
            c.expect_op(')')
            return node
        if t.kind == 'ident':
            word = t.value.upper() if not t.quoted else None
            if word == 'NULL':
                c.next()
                return Literal(None, is_null=True)
            if word == 'DEFAULT':
                c.next()
                return DefaultKeyword()
            if word == 'CASE':
                return self.case()
            if word in ('CAST', 'TRY_CAST') and c.peek().is_op('('):
                c.next()
                c.next()
                expr = self.expr()
                c.expect_word('AS')
                st = self.type_node()
                c.expect_op(')')
                return Cast(expr, st)
            if word in ('CONVERT', 'TRY_CONVERT') and c.peek().is_op('('):
                c.next()
                c.next()
                st = self.type_node()
                c.expect_op(',')
                expr = self.expr()
                style = None
                if c.op(','):
                    style = self.expr()
                c.expect_op(')')
                return Cast(expr, st, style, convert=True)
            if word in ('CURRENT_TIMESTAMP', 'CURRENT_USER', 'SESSION_USER', 'SYSTEM_USER', 'USER'):
                c.next()
                return Func(word, [])
            if word in CLAUSE_WORDS and not c.peek().is_op('('):
                raise c.error()
            parts = [c.next().value]
            while c.tok.is_op('.'):
                c.next()
                if c.tok.is_op('*'):
                    c.next()
                    return Star(parts)
                if c.tok.is_op('.'):
                    parts.append('')
                    continue
                parts.append(c.ident())
            if c.tok.is_op('(') and not t.quoted or (c.tok.is_op('(') and len(parts) > 1):
                c.next()
                name = parts[-1]
                if c.op(')'):
                    return Func(name, [])
                if c.tok.is_op('*'):
                    c.next()
                    c.expect_op(')')
                    return Func(name, [], star=True)
                distinct = bool(c.word('DISTINCT'))
                c.word('ALL')
                args = [self.expr()]
                while c.op(','):
                    args.append(self.expr())
                c.expect_op(')')
                if c.tok.is_word('OVER'):
                    raise errors.not_supported('window functions')
                return Func(name, args, distinct=distinct)
            return ColumnRef(parts)
        if t.is_op('*'):
            c.next()
            return Star()
        raise c.error()

    def case(self):
        c = self.c
        c.expect_word('CASE')
        operand = None
        if not c.tok.is_word('WHEN'):
            operand = self.expr()
        whens = []
        while c.word('WHEN'):
            cond = self.expr()
            c.expect_word('THEN')
            whens.append((cond, self.expr()))
        default = None
        if c.word('ELSE'):
            default = self.expr()
        c.expect_word('END')
        return Case(operand, whens, default)

    # -- SELECT --------------------------------------------------------------

    def select(self):
        sel = self.select_core()
        c = self.c
        while c.tok.is_word('UNION', 'EXCEPT', 'INTERSECT'):
            op = c.next().value.upper()
            if op == 'UNION' and c.word('ALL'):
                op = 'UNION ALL'
            if c.op('('):
                other = self.select()
                c.expect_op(')')
            else:
                other = self.select_core()
            sel.compound.append((op, other))
        if c.word('ORDER'):
            c.expect_word('BY')
            sel.order_by = self.order_list()
        return sel

    def order_list(self):
        c = self.c
        items = []
        while True:
            e = self.expr()
            direction = c.word('ASC', 'DESC') or 'ASC'
            items.append((e, direction))
            if not c.op(','):
                return items

    def select_core(self):
        c = self.c
        c.expect_word('SELECT')
        sel = Select()
        if c.word('DISTINCT'):
            sel.distinct = True
        else:
            c.word('ALL')
        if c.word('TOP'):
            if c.op('('):
                sel.top = self.expr()
                c.expect_op(')')
            else:
                sel.top = self.primary()
            if c.tok.is_word('PERCENT'):
                raise errors.not_supported('TOP PERCENT')
        while True:
            sel.items.append(self.select_item())
            if not c.op(','):
                break
        if c.word('INTO'):
            raise errors.not_supported('SELECT INTO')
        if c.word('FROM'):
            sel.sources.append(self.source_with_joins())
            while c.op(','):
                sel.sources.append(self.source_with_joins())
        if c.word('WHERE'):
            sel.where = self.expr()
        if c.word('GROUP'):
            c.expect_word('BY')
            sel.group_by = [self.expr()]
            while c.op(','):
                sel.group_by.append(self.expr())
        if c.word('HAVING'):
            sel.having = self.expr()
        return sel

    def select_item(self):
        c = self.c
        # alias = expression
        if c.tok.kind in ('ident', 'string') and c.peek().is_op('=') and not c.tok.is_word('NULL'):
            alias = c.next().value
            c.next()
            return SelectItem(self.expr(), alias)
        e = self.expr()
        alias = None
        if c.word('AS'):
            t = c.next()
            if t.kind not in ('ident', 'string'):
                raise errors.syntax_near(t.text)
            alias = t.value
        elif (c.tok.kind == 'ident' and (c.tok.quoted or c.tok.value.upper() not in CLAUSE_WORDS)) or \
                c.tok.kind == 'string':
            alias = c.next().value
        return SelectItem(e, alias)

    def source_with_joins(self):
        c = self.c
        left = self.source()
        while True:
            kind = None
            if c.word('JOIN'):
                kind = 'INNER'
            elif c.tok.is_word('INNER') and c.peek().is_word('JOIN'):
                c.next()
                c.next()
                kind = 'INNER'
            elif c.tok.is_word('LEFT', 'RIGHT', 'FULL'):
                kind = c.next().value.upper()
                c.word('OUTER')
                c.expect_word('JOIN')
            elif c.tok.is_word('CROSS') and c.peek().is_word('JOIN'):
                c.next()
                c.next()
                kind = 'CROSS'
            if kind is None:
                return left
            right = self.source()
            on = None
            if kind != 'CROSS':
                c.expect_word('ON')
                on = self.expr()
            left = Join(kind, left, right, on)

    def source(self):
        c = self.c
        if c.op('('):
            if c.tok.is_word('SELECT'):
                sel = self.select()
                c.expect_op(')')
                c.word('AS')
                alias = c.ident()
                return DerivedSource(sel, alias)
            inner = self.source_with_joins()
            c.expect_op(')')
            return inner
        name, qualifiers = c.name()
        alias = None
        if c.word('AS'):
            alias = c.ident()
        elif c.tok.kind == 'ident' and (c.tok.quoted or c.tok.value.upper() not in CLAUSE_WORDS | {'NOLOCK'}):
            alias = c.ident()
        if c.tok.is_word('WITH') and c.peek().is_op('('):
            c.next()
            c.next()
            c.balanced()
        return TableSource(name, qualifiers, alias)


def parse_expression(tokens):
    p = Parser(tokens)
    e = p.expr()
    if not p.c.at_end():
        raise p.c.error()
    return e
