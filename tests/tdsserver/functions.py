"""The SQLite functions compiled T-SQL calls: exact decimal arithmetic,
SQL Server's CAST/CONVERT, LEN, LIKE and the rest."""

import decimal
import re
import threading
import uuid

import collations
import errors
import sqltypes
from values import now_moment

D = decimal.Decimal
CTX = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_UP)

_state = threading.local()


def pending_error():
    """The SqlError a function raised during the last SQLite call, if any."""
    e = getattr(_state, 'error', None)
    _state.error = None
    return e


def guarded(fn):
    def wrapper(*args):
        try:
            return fn(*args)
        except errors.SqlError as e:
            _state.error = e
            raise
    return wrapper


_types = {}


def parse_decl(text):
    """'decimal(18,2)|collation' back to a SqlType (cached)."""
    t = _types.get(text)
    if t is None:
        decl, _, coll = text.partition('|')
        m = re.match(r'^(\w+)(?:\((max|\d+)(?:,(\d+))?\))?$', decl)
        args = []
        if m.group(2):
            args.append(-1 if m.group(2) == 'max' else int(m.group(2)))
        if m.group(3):
            args.append(int(m.group(3)))
        t = sqltypes.make(m.group(1), args, collations.lookup(coll) if coll else None)
        _types[text] = t
    return t


def num(v):
    """A value SQLite holds as a number for comparing and sorting; exact
    decimals (kept as text) are compared through double precision."""
    if v is None or isinstance(v, (int, float)):
        return v
    if isinstance(v, bytes):
        return v
    try:
        f = float(v)
    except ValueError:
        return v
    if f.is_integer() and abs(f) < 2 ** 53:
        return int(f)
    return f


def to_decimal(v):
    if isinstance(v, float):
        return D(repr(v))
    return D(v) if not isinstance(v, bytes) else D(v.decode())


@guarded
def arith(op, a, b, decl):
    if a is None or b is None:
        return None
    t = parse_decl(decl)
    x = to_decimal(a)
    y = to_decimal(b)
    if op == '+':
        r = x + y
    elif op == '-':
        r = x - y
    elif op == '*':
        r = CTX.multiply(x, y)
    elif op == '/':
        if y == 0:
            raise errors.SqlError(8134, 1, 16, 'Divide by zero error encountered.', terminates='statement')
        r = CTX.divide(x, y)
        if t.name in ('money', 'smallmoney'):
            pass
        else:
            r = r.quantize(D(1).scaleb(-t.scale), rounding=decimal.ROUND_DOWN if t.scale < 6 else
                           decimal.ROUND_HALF_UP, context=CTX)
    else:
        if y == 0:
            raise errors.SqlError(8134, 1, 16, 'Divide by zero error encountered.', terminates='statement')
        r = CTX.remainder(x, y)
    scale = t.catalog_scale
    r = r.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_HALF_UP, context=CTX)
    if t.name in ('decimal', 'numeric') and abs(r) >= D(10) ** (t.precision - t.scale):
        raise errors.arithmetic_overflow('expression', 'numeric')
    return sqltypes.format_decimal(r, scale)


@guarded
def cast(value, src_decl, dst_decl, style):
    if value is None:
        return None
    src = parse_decl(src_decl)
    dst = parse_decl(dst_decl)
    v = src.from_storage(value)
    if src.category == 'date' and dst.category in ('char', 'nchar') and style is not None:
        return sqltypes_style(v, src, dst, int(style))
    out = explicit_convert(v, src, dst)
    return dst.to_storage(out)


def explicit_convert(v, src, dst):
    """CAST differs from implicit conversion where SQL Server allows more:
    string to binary (the bytes), text cut to a short target."""
    if src.category in ('char', 'nchar') and dst.category == 'binary':
        data = v.encode('utf-16-le') if src.category == 'nchar' else (src.collation or collations.DEFAULT).encode(v)
        return data if dst.length == -1 else data[:dst.length]
    if dst.category in ('char', 'nchar') and src.category in ('char', 'nchar', 'xml', 'guid', 'date', 'binary'):
        text = sqltypes.format_value(v, src) if src.category != 'binary' else v.decode('latin-1')
        if dst.length != -1:
            if dst.category == 'char':
                enc = (dst.collation or collations.DEFAULT).encoding
                text = sqltypes.cut_text(text, dst) if len(text.encode(enc, 'replace')) > dst.length else text
            else:
                text = sqltypes.cut_text(text, dst)
        return text
    if dst.category == 'int' and src.category == 'date':
        return v.day - 693596 + (1 if v.ticks >= 43_200 * 10_000_000 else 0)
    return sqltypes.convert(v, src, dst)


def sqltypes_style(v, src, dst, style):
    d = v if src.name == 'date' else v.date
    if style in (23, 126, 120, 121, 20, 21):
        if style == 23 or src.name == 'date':
            return d.isoformat()
        if style in (120, 20):
            return '%s %s' % (d.isoformat(), sqltypes.clock_text(v.ticks, 0))
        # datetime2 and datetimeoffset show as many digits as their scale.
        digits = src.scale if src.name in ('datetime2', 'datetimeoffset') else 3
        if style == 126:
            return '%sT%s' % (d.isoformat(), sqltypes.clock_text(v.ticks, digits))
        return '%s %s' % (d.isoformat(), sqltypes.clock_text(v.ticks, digits))
    if style == 112:
        return d.strftime('%Y%m%d')
    if style == 103:
        return d.strftime('%d/%m/%Y')
    if style == 101:
        return d.strftime('%m/%d/%Y')
    if style == 108:
        return sqltypes.clock_text(v.ticks, 0)
    return sqltypes.format_value(v, src)


def like(value, pattern):
    if value is None or pattern is None:
        return None
    regex = []
    i = 0
    p = str(pattern)
    while i < len(p):
        ch = p[i]
        if ch == '%':
            regex.append('.*')
        elif ch == '_':
            regex.append('.')
        elif ch == '[':
            j = p.find(']', i + 1)
            if j < 0:
                regex.append(re.escape(ch))
            else:
                body = p[i + 1:j]
                if body.startswith('^'):
                    body = '^' + re.escape(body[1:]).replace('\\-', '-')
                else:
                    body = re.escape(body).replace('\\-', '-')
                regex.append('[' + body + ']')
                i = j
        else:
            regex.append(re.escape(ch))
        i += 1
    text = str(value).rstrip(' ')
    return 1 if re.fullmatch(''.join(regex), text, re.IGNORECASE | re.DOTALL) else 0


def length(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return len(v)
    s = v if isinstance(v, str) else sqltypes.float_text(v) if isinstance(v, float) else str(v)
    return len(s.rstrip(' ').encode('utf-16-le', 'surrogatepass')) // 2


def datalength(v, decl):
    if v is None:
        return None
    t = parse_decl(decl)
    if isinstance(v, bytes):
        return len(v)
    if t.category == 'nchar' or t.category == 'xml':
        return len(str(v).encode('utf-16-le', 'surrogatepass'))
    if t.category == 'char':
        return len((t.collation or collations.DEFAULT).encode(str(v)))
    return t.max_length


def substring(v, start, count):
    if v is None or start is None or count is None:
        return None
    start = int(start)
    count = int(count)
    if count < 0:
        raise errors.SqlError(537, 3, 16, 'Invalid length parameter passed to the LEFT or SUBSTRING function.')
    begin = max(start, 1)
    end = start + count
    if end <= begin:
        return v[:0]
    return v[begin - 1:end - 1]


def right(v, count):
    if v is None or count is None:
        return None
    count = int(count)
    return v[-count:] if count > 0 else v[:0]


def charindex(needle, hay, start):
    if needle is None or hay is None:
        return None
    start = max(int(start or 1), 1)
    return str(hay).lower().find(str(needle).lower(), start - 1) + 1


@guarded
def math(fn, v, decl):
    if v is None:
        return None
    if decl is None:
        import math as m
        f = float(v) if not isinstance(v, int) else v
        if fn == 'ABS':
            return abs(f)
        if fn == 'CEILING':
            return m.ceil(f) if isinstance(f, float) else f
        if fn == 'FLOOR':
            return m.floor(f) if isinstance(f, float) else f
        return (f > 0) - (f < 0)
    t = parse_decl(decl)
    x = to_decimal(v)
    if fn == 'ABS':
        r = abs(x)
    elif fn == 'CEILING':
        r = x.to_integral_value(decimal.ROUND_CEILING)
    elif fn == 'FLOOR':
        r = x.to_integral_value(decimal.ROUND_FLOOR)
    else:
        r = D((x > 0) - (x < 0))
    return sqltypes.format_decimal(r, t.catalog_scale)


def round_(v, digits, decl):
    if v is None:
        return None
    t = parse_decl(decl)
    x = to_decimal(v).quantize(D(1).scaleb(-int(digits)), rounding=decimal.ROUND_HALF_UP, context=CTX)
    return sqltypes.format_decimal(x, t.catalog_scale)


def now(kind, utc):
    m = now_moment(bool(utc))
    if kind == 'datetime':
        return sqltypes.SqlType('datetime').to_storage(sqltypes.round_datetime(m))
    return m.iso(7)


def newid():
    return str(uuid.uuid4()).upper()


def text(v):
    if v is None:
        return None
    if isinstance(v, float):
        return sqltypes.float_text(v)
    if isinstance(v, bytes):
        return v.decode('latin-1')
    return str(v)


def str_(v):
    if v is None:
        return None
    return ('%.0f' % float(v)).rjust(10)


def int_div(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        _state.error = errors.SqlError(8134, 1, 16, 'Divide by zero error encountered.', terminates='statement')
        raise ZeroDivisionError
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


@guarded
def date_add(op, a, b, adecl, bdecl):
    if a is None or b is None:
        return None
    at = parse_decl(adecl)
    bt = parse_decl(bdecl)
    if at.category == 'date':
        moment, days, t = at.from_storage(a), b, at
    else:
        moment, days, t = bt.from_storage(b), a, bt
    if t.name not in ('datetime', 'smalldatetime'):
        raise errors.SqlError(8117, 1, 16, 'Operand data type %s is invalid for add operator.' % t.name)
    delta = D(str(days)) * 864_000_000_000
    ticks = moment.ticks + int(delta) * (1 if op == '+' else -1)
    result = sqltypes.Moment(moment.day, ticks)
    return t.to_storage(sqltypes.round_datetime(result))


def replicate(v, count, limit):
    if v is None or count is None:
        return None
    count = int(count)
    if count < 0:
        return None
    out = v * count
    return out if limit < 0 else out[:limit]


def upper(v):
    return v.upper() if isinstance(v, str) else v


def lower(v):
    return v.lower() if isinstance(v, str) else v


def reverse(v):
    return v[::-1] if isinstance(v, (str, bytes)) else v


class DecimalSum:
    def __init__(self):
        self.total = None
        self.count = 0
        self.decl = None

    def step(self, v, decl):
        self.decl = decl
        if v is None:
            return
        self.total = to_decimal(v) if self.total is None else self.total + to_decimal(v)
        self.count += 1

    def finalize(self):
        if self.total is None:
            return None
        t = parse_decl(self.decl)
        return sqltypes.format_decimal(self.total, t.catalog_scale)


class DecimalAvg(DecimalSum):
    def finalize(self):
        if self.total is None:
            return None
        t = parse_decl(self.decl)
        return sqltypes.format_decimal(CTX.divide(self.total, D(self.count)), t.catalog_scale)


class DecimalExtreme:
    pick = min

    def __init__(self):
        self.best = None
        self.raw = None

    def step(self, v):
        if v is None:
            return
        d = to_decimal(v)
        if self.best is None or self.pick(d, self.best) == d and d != self.best:
            self.best = d
            self.raw = v

    def finalize(self):
        return self.raw


class DecimalMax(DecimalExtreme):
    pick = max


class IntAvg:
    def __init__(self):
        self.total = 0
        self.count = 0

    def step(self, v):
        if v is not None:
            self.total += int(v)
            self.count += 1

    def finalize(self):
        if not self.count:
            return None
        q = abs(self.total) // self.count
        return q if self.total >= 0 else -q


def register_static(conn):
    """What every connection needs, generated columns included."""
    det = {'deterministic': True}
    conn.create_function('tds_num', 1, num, **det)
    conn.create_function('tds_arith', 4, arith, **det)
    conn.create_function('tds_cast', 4, cast, **det)
    conn.create_function('tds_like', 2, like, **det)
    conn.create_function('tds_len', 1, length, **det)
    conn.create_function('tds_datalength', 2, datalength, **det)
    conn.create_function('tds_substring', 3, substring, **det)
    conn.create_function('tds_right', 2, right, **det)
    conn.create_function('tds_charindex', 3, charindex, **det)
    conn.create_function('tds_math', 3, math, **det)
    conn.create_function('tds_round', 3, round_, **det)
    conn.create_function('tds_now', 2, now)
    conn.create_function('tds_newid', 0, newid)
    conn.create_function('tds_text', 1, text, **det)
    conn.create_function('tds_str', 1, str_, **det)
    conn.create_function('tds_int_div', 2, int_div, **det)
    conn.create_function('tds_date_add', 5, date_add, **det)
    conn.create_function('tds_upper', 1, upper, **det)
    conn.create_function('tds_replicate', 3, replicate, **det)
    conn.create_function('tds_lower', 1, lower, **det)
    conn.create_function('tds_reverse', 1, reverse, **det)
    conn.create_aggregate('tds_sum', 2, DecimalSum)
    conn.create_aggregate('tds_avg', 2, DecimalAvg)
    conn.create_aggregate('tds_dmin', 1, DecimalExtreme)
    conn.create_aggregate('tds_dmax', 1, DecimalMax)
    conn.create_aggregate('tds_int_avg', 1, IntAvg)


def register(conn, session):
    conn.create_function('tds_object_id', 2, session.object_id)
    conn.create_function('tds_ident_current', 1, session.ident_current)
