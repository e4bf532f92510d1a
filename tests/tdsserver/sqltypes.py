"""SQL Server's data types: declarations, the TDS encodings (TYPE_INFO and
values, both ways), storage in SQLite, and the implicit conversions with
SQL Server's refusals.

Python values by type:
  integers and bit -> int;  decimal, numeric, money, smallmoney -> Decimal
  float, real -> float;  date -> datetime.date;  time -> Clock
  datetime, smalldatetime, datetime2, datetimeoffset -> Moment
  character types -> str;  binary types -> bytes;  uniqueidentifier -> UUID
  sql_variant -> Variant(type, value)
"""

import datetime
import decimal
import re
import struct
import uuid

import collations
import errors
from protocol import ProtocolError
from values import (DAY_0001, DAY_1900, TICKS_PER_DAY, TICKS_PER_SECOND, Clock, Moment, clock_text,
                    from_datetime_units, round_datetime, round_smalldatetime, round_ticks, to_datetime_units)

D = decimal.Decimal
CTX = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_UP, Emax=999999, Emin=-999999)
# Every thread's arithmetic on decimals (negation, abs, comparison) keeps all
# 38 digits: the default context would round to 28.
decimal.DefaultContext.prec = 80
decimal.DefaultContext.Emax = 999999
decimal.DefaultContext.Emin = -999999
decimal.setcontext(decimal.Context(prec=80, Emax=999999, Emin=-999999))

# TDS type ids.
T_NULL = 0x1F
T_INT1 = 0x30
T_BIT = 0x32
T_INT2 = 0x34
T_INT4 = 0x38
T_DATETIM4 = 0x3A
T_FLT4 = 0x3B
T_MONEY = 0x3C
T_DATETIME = 0x3D
T_FLT8 = 0x3E
T_MONEY4 = 0x7A
T_INT8 = 0x7F
T_GUID = 0x24
T_INTN = 0x26
T_DECIMAL = 0x37
T_NUMERIC = 0x3F
T_BITN = 0x68
T_DECIMALN = 0x6A
T_NUMERICN = 0x6C
T_FLTN = 0x6D
T_MONEYN = 0x6E
T_DATETIMN = 0x6F
T_DATEN = 0x28
T_TIMEN = 0x29
T_DATETIME2N = 0x2A
T_DATETIMEOFFSETN = 0x2B
T_CHAR = 0x2F
T_VARCHAR = 0x27
T_BINARY = 0x2D
T_VARBINARY = 0x25
T_BIGVARBIN = 0xA5
T_BIGVARCHR = 0xA7
T_BIGBINARY = 0xAD
T_BIGCHAR = 0xAF
T_NVARCHAR = 0xE7
T_NCHAR = 0xEF
T_XML = 0xF1
T_UDT = 0xF0
T_TEXT = 0x23
T_IMAGE = 0x22
T_NTEXT = 0x63
T_VARIANT = 0x62

INT_RANGES = {
    'tinyint': (0, 255, 1),
    'smallint': (-32768, 32767, 2),
    'int': (-2 ** 31, 2 ** 31 - 1, 4),
    'bigint': (-2 ** 63, 2 ** 63 - 1, 8),
}
INT_FIXED = {'tinyint': T_INT1, 'smallint': T_INT2, 'int': T_INT4, 'bigint': T_INT8}
INT_BY_SIZE = {1: 'tinyint', 2: 'smallint', 4: 'int', 8: 'bigint'}
MONEY_MAX = D('922337203685477.5807')
MONEY_MIN = D('-922337203685477.5808')
SMALLMONEY_MAX = D('214748.3647')
SMALLMONEY_MIN = D('-214748.3648')

CHAR_TYPES = ('char', 'varchar', 'text')
NCHAR_TYPES = ('nchar', 'nvarchar', 'ntext')
BINARY_TYPES = ('binary', 'varbinary', 'image')
DATE_TYPES = ('date', 'time', 'datetime', 'smalldatetime', 'datetime2', 'datetimeoffset')

ALIASES = {
    'integer': 'int',
    'dec': 'decimal',
    'double precision': 'float',
    'character': 'char',
    'character varying': 'varchar',
    'char varying': 'varchar',
    'national character': 'nchar',
    'national char': 'nchar',
    'national character varying': 'nvarchar',
    'national char varying': 'nvarchar',
    'national text': 'ntext',
    'binary varying': 'varbinary',
    'rowversion': 'timestamp',
    'sysname': 'sysname',
}

KNOWN = set(INT_RANGES) | {'bit', 'decimal', 'numeric', 'money', 'smallmoney', 'float', 'real', 'uniqueidentifier',
                           'sql_variant', 'xml'} | set(CHAR_TYPES) | set(NCHAR_TYPES) | set(BINARY_TYPES) | set(
                               DATE_TYPES)


def decimal_bytes(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def time_bytes(scale):
    if scale <= 2:
        return 3
    if scale <= 4:
        return 4
    return 5


class Variant:
    __slots__ = ('type', 'value')

    def __init__(self, sqltype, value):
        self.type = sqltype
        self.value = value

    def __eq__(self, other):
        return isinstance(other, Variant) and self.type.name == other.type.name and self.value == other.value

    def __hash__(self):
        return hash((self.type.name, self.value))

    def __repr__(self):
        return 'Variant(%s, %r)' % (self.type.decl(), self.value)


class SqlType:
    """A SQL Server type: name, length (characters or bytes; -1 for max),
    precision, scale and collation (character types)."""

    __slots__ = ('name', 'length', 'precision', 'scale', 'collation')

    def __init__(self, name, length=0, precision=0, scale=0, collation=None):
        self.name = name
        self.length = length
        self.precision = precision
        self.scale = scale
        self.collation = collation

    def __repr__(self):
        return 'SqlType(%s)' % self.decl()

    def same(self, other):
        return (self.name, self.length, self.precision, self.scale) == (other.name, other.length, other.precision,
                                                                        other.scale)

    # -- families -------------------------------------------------------------

    @property
    def category(self):
        n = self.name
        if n in INT_RANGES:
            return 'int'
        if n == 'bit':
            return 'bit'
        if n in ('decimal', 'numeric', 'money', 'smallmoney'):
            return 'exact'
        if n in ('float', 'real'):
            return 'approx'
        if n in CHAR_TYPES:
            return 'char'
        if n in NCHAR_TYPES:
            return 'nchar'
        if n in BINARY_TYPES:
            return 'binary'
        if n in DATE_TYPES:
            return 'date'
        if n == 'uniqueidentifier':
            return 'guid'
        if n == 'sql_variant':
            return 'variant'
        if n == 'xml':
            return 'xml'
        return 'other'

    @property
    def is_text(self):
        return self.name in CHAR_TYPES or self.name in NCHAR_TYPES or self.name == 'xml'

    @property
    def is_long(self):
        """Values that come as PLP ((max), xml) or with a text pointer."""
        return self.length == -1 or self.name in ('text', 'ntext', 'image', 'xml')

    @property
    def is_plp(self):
        return self.name == 'xml' or (self.length == -1 and self.name in ('varchar', 'nvarchar', 'varbinary'))

    def decl(self):
        n = self.name
        if n in ('decimal', 'numeric'):
            return '%s(%d,%d)' % (n, self.precision, self.scale)
        if n in ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary'):
            return '%s(%s)' % (n, 'max' if self.length == -1 else self.length)
        if n in ('time', 'datetime2', 'datetimeoffset'):
            return '%s(%d)' % (n, self.scale)
        return n

    # -- catalogue figures (sys.columns) -------------------------------------

    @property
    def max_length(self):
        n = self.name
        if n in INT_RANGES:
            return INT_RANGES[n][2]
        fixed = {'bit': 1, 'money': 8, 'smallmoney': 4, 'float': 8, 'real': 4, 'datetime': 8, 'smalldatetime': 4,
                 'date': 3, 'uniqueidentifier': 16, 'sql_variant': 8016, 'text': 16, 'ntext': 16, 'image': 16,
                 'xml': -1}
        if n in fixed:
            return fixed[n]
        if n in ('decimal', 'numeric'):
            return decimal_bytes(self.precision)
        if n == 'time':
            return time_bytes(self.scale)
        if n == 'datetime2':
            return time_bytes(self.scale) + 3
        if n == 'datetimeoffset':
            return time_bytes(self.scale) + 5
        if self.length == -1:
            return -1
        if n in ('nchar', 'nvarchar'):
            return 2 * self.length
        return self.length

    @property
    def catalog_precision(self):
        n = self.name
        table = {'tinyint': 3, 'smallint': 5, 'int': 10, 'bigint': 19, 'bit': 1, 'money': 19, 'smallmoney': 10,
                 'float': 53, 'real': 24, 'datetime': 23, 'smalldatetime': 16, 'date': 10}
        if n in table:
            return table[n]
        if n in ('decimal', 'numeric'):
            return self.precision
        if n == 'time':
            return 8 + (self.scale + 1 if self.scale else 0)
        if n == 'datetime2':
            return 19 + (self.scale + 1 if self.scale else 0)
        if n == 'datetimeoffset':
            return 26 + (self.scale + 1 if self.scale else 0)
        return 0

    @property
    def catalog_scale(self):
        n = self.name
        if n in ('decimal', 'numeric', 'time', 'datetime2', 'datetimeoffset'):
            return self.scale
        if n in ('money', 'smallmoney'):
            return 4
        if n == 'datetime':
            return 3
        return 0

    # -- TDS: TYPE_INFO ------------------------------------------------------

    def typeinfo(self, nullable=True):
        n = self.name
        if n in INT_RANGES:
            size = INT_RANGES[n][2]
            return bytes([T_INTN, size]) if nullable else bytes([INT_FIXED[n]])
        if n == 'bit':
            return bytes([T_BITN, 1]) if nullable else bytes([T_BIT])
        if n == 'float':
            return bytes([T_FLTN, 8]) if nullable else bytes([T_FLT8])
        if n == 'real':
            return bytes([T_FLTN, 4]) if nullable else bytes([T_FLT4])
        if n == 'money':
            return bytes([T_MONEYN, 8]) if nullable else bytes([T_MONEY])
        if n == 'smallmoney':
            return bytes([T_MONEYN, 4]) if nullable else bytes([T_MONEY4])
        if n == 'datetime':
            return bytes([T_DATETIMN, 8]) if nullable else bytes([T_DATETIME])
        if n == 'smalldatetime':
            return bytes([T_DATETIMN, 4]) if nullable else bytes([T_DATETIM4])
        if n in ('decimal', 'numeric'):
            return bytes([T_DECIMALN if n == 'decimal' else T_NUMERICN, decimal_bytes(self.precision),
                          self.precision, self.scale])
        if n == 'date':
            return bytes([T_DATEN])
        if n == 'time':
            return bytes([T_TIMEN, self.scale])
        if n == 'datetime2':
            return bytes([T_DATETIME2N, self.scale])
        if n == 'datetimeoffset':
            return bytes([T_DATETIMEOFFSETN, self.scale])
        if n == 'uniqueidentifier':
            return bytes([T_GUID, 16])
        coll = (self.collation or collations.DEFAULT).tds() if self.is_text else b''
        short = 0xFFFF if self.length == -1 else None
        if n == 'char':
            return bytes([T_BIGCHAR]) + struct.pack('<H', self.length) + coll
        if n == 'varchar':
            return bytes([T_BIGVARCHR]) + struct.pack('<H', short or self.length) + coll
        if n == 'nchar':
            return bytes([T_NCHAR]) + struct.pack('<H', 2 * self.length) + coll
        if n == 'nvarchar':
            return bytes([T_NVARCHAR]) + struct.pack('<H', short or 2 * self.length) + coll
        if n == 'binary':
            return bytes([T_BIGBINARY]) + struct.pack('<H', self.length)
        if n == 'varbinary':
            return bytes([T_BIGVARBIN]) + struct.pack('<H', short or self.length)
        if n == 'text':
            return bytes([T_TEXT]) + struct.pack('<I', 2147483647) + coll
        if n == 'ntext':
            return bytes([T_NTEXT]) + struct.pack('<I', 2147483646) + coll
        if n == 'image':
            return bytes([T_IMAGE]) + struct.pack('<I', 2147483647)
        if n == 'sql_variant':
            return bytes([T_VARIANT]) + struct.pack('<I', 8009)
        if n == 'xml':
            return bytes([T_XML, 0])
        raise ValueError('no TDS form for ' + n)

    # -- TDS: values ---------------------------------------------------------

    def encode(self, value, nullable=True, textsize=None):
        """The value as a ROW or RETURNVALUE carries it for this TYPE_INFO."""
        n = self.name
        if n in INT_RANGES:
            size = INT_RANGES[n][2]
            if value is None:
                return b'\x00'
            data = int(value).to_bytes(size, 'little', signed=(n != 'tinyint'))
            return bytes([size]) + data if nullable else data
        if n == 'bit':
            if value is None:
                return b'\x00'
            return bytes([1, 1 if value else 0]) if nullable else bytes([1 if value else 0])
        if n in ('float', 'real'):
            size = 8 if n == 'float' else 4
            if value is None:
                return b'\x00'
            data = struct.pack('<d' if size == 8 else '<f', float(value))
            return bytes([size]) + data if nullable else data
        if n in ('money', 'smallmoney'):
            if value is None:
                return b'\x00'
            units = int((D(value) * 10000).to_integral_value(decimal.ROUND_HALF_UP))
            if n == 'money':
                units &= 0xFFFFFFFFFFFFFFFF
                data = struct.pack('<II', units >> 32, units & 0xFFFFFFFF)
            else:
                data = struct.pack('<i', units)
            return bytes([len(data)]) + data if nullable else data
        if n == 'datetime':
            if value is None:
                return b'\x00'
            day, units = to_datetime_units(value)
            data = struct.pack('<iI', day, units)
            return b'\x08' + data if nullable else data
        if n == 'smalldatetime':
            if value is None:
                return b'\x00'
            rounded = round_smalldatetime(value)
            data = struct.pack('<HH', rounded.day - DAY_1900, rounded.ticks // (60 * TICKS_PER_SECOND))
            return b'\x04' + data if nullable else data
        if n in ('decimal', 'numeric'):
            if value is None:
                return b'\x00'
            size = decimal_bytes(self.precision)
            scaled = int((D(value).scaleb(self.scale, CTX)).to_integral_value(decimal.ROUND_HALF_UP))
            sign = 0 if scaled < 0 else 1
            return bytes([size, sign]) + abs(scaled).to_bytes(size - 1, 'little')
        if n == 'date':
            if value is None:
                return b'\x00'
            return b'\x03' + (value.toordinal() - DAY_0001).to_bytes(3, 'little')
        if n == 'time':
            if value is None:
                return b'\x00'
            size = time_bytes(self.scale)
            units = value.ticks // 10 ** (7 - self.scale)
            return bytes([size]) + units.to_bytes(size, 'little')
        if n in ('datetime2', 'datetimeoffset'):
            if value is None:
                return b'\x00'
            size = time_bytes(self.scale)
            units = value.ticks // 10 ** (7 - self.scale)
            data = units.to_bytes(size, 'little') + (value.day - DAY_0001).to_bytes(3, 'little')
            if n == 'datetimeoffset':
                data += struct.pack('<h', value.offset or 0)
            return bytes([len(data)]) + data
        if n == 'uniqueidentifier':
            if value is None:
                return b'\x00'
            return b'\x10' + value.bytes_le
        if n == 'sql_variant':
            if value is None:
                return b'\x00\x00\x00\x00'
            body = variant_body(value)
            return struct.pack('<I', len(body)) + body
        # Character and binary types.
        if value is None:
            if self.is_plp:
                return b'\xff' * 8
            if n in ('text', 'ntext', 'image'):
                return b'\x00'
            return b'\xff\xff'
        data = self.raw_bytes(value)
        if self.is_long and textsize is not None and len(data) > textsize:
            data = data[:textsize - (textsize % 2 if n in ('ntext', 'nvarchar') else 0)]
        if self.is_plp:
            out = [struct.pack('<Q', len(data))]
            for i in range(0, len(data), PLP_CHUNK):
                chunk = data[i:i + PLP_CHUNK]
                out.append(struct.pack('<I', len(chunk)))
                out.append(chunk)
            out.append(b'\x00\x00\x00\x00')
            return b''.join(out)
        if n in ('text', 'ntext', 'image'):
            return b'\x10' + TEXT_POINTER + TEXT_TIMESTAMP + struct.pack('<I', len(data)) + data
        return struct.pack('<H', len(data)) + data

    def raw_bytes(self, value):
        n = self.name
        if n in CHAR_TYPES:
            data = (self.collation or collations.DEFAULT).encode(value)
            if n == 'char' and len(data) < self.length:
                data += b' ' * (self.length - len(data))
            return data
        if n in NCHAR_TYPES or n == 'xml':
            data = value.encode('utf-16-le')
            if n == 'nchar' and len(data) < 2 * self.length:
                data += ' '.encode('utf-16-le') * (self.length - len(data) // 2)
            return data
        if n in BINARY_TYPES:
            data = bytes(value)
            if n == 'binary' and len(data) < self.length:
                data += b'\x00' * (self.length - len(data))
            return data
        raise ValueError('no bytes for ' + n)

    def wire_encoder(self, nullable=True, textsize=None):
        """A function from what SQLite holds to the ROW bytes: the common
        types straight, the rest through from_storage and encode."""
        n = self.name
        pack = struct.pack
        if n in INT_RANGES:
            size = INT_RANGES[n][2]
            fmt = {1: '<B', 2: '<h', 4: '<i', 8: '<q'}[size]
            head = bytes([size]) if nullable else b''

            def enc_int(v):
                if v is None:
                    return b'\x00'
                if type(v) is not int:
                    v = int(self.from_storage(v))
                return head + pack(fmt, v)
            return enc_int
        if n in ('nvarchar', 'nchar') and self.length != -1:
            pad = self.length if n == 'nchar' else 0

            def enc_nvarchar(v):
                if v is None:
                    return b'\xff\xff'
                if type(v) is not str:
                    v = self.from_storage(v)
                if pad:
                    data = v.encode('utf-16-le', 'surrogatepass')
                    if len(data) < 2 * pad:
                        data += b' \x00' * (pad - len(data) // 2)
                else:
                    data = v.encode('utf-16-le', 'surrogatepass')
                return pack('<H', len(data)) + data
            return enc_nvarchar
        if n == 'varchar' and self.length != -1:
            encoding = (self.collation or collations.DEFAULT).encoding

            def enc_varchar(v):
                if v is None:
                    return b'\xff\xff'
                if type(v) is not str:
                    v = self.from_storage(v)
                data = v.encode(encoding, 'replace')
                return pack('<H', len(data)) + data
            return enc_varchar
        if n in ('decimal', 'numeric'):
            size = decimal_bytes(self.precision)
            scale = self.scale

            def enc_decimal(v):
                if v is None:
                    return b'\x00'
                if type(v) is str and 'e' not in v and 'E' not in v:
                    whole, _, frac = v.partition('.')
                    negative = whole.startswith('-')
                    if negative:
                        whole = whole[1:]
                    frac = (frac + '0' * scale)[:scale] if len(frac) <= scale else None
                    if frac is not None:
                        scaled = int((whole or '0') + frac)
                        return bytes([size, 0 if negative and scaled else 1]) + scaled.to_bytes(size - 1, 'little')
                return self.encode(self.from_storage(v), nullable, textsize)
            return enc_decimal
        if n == 'datetime':
            def enc_datetime(v):
                if v is None:
                    return b'\x00'
                if type(v) is str and len(v) >= 19:
                    try:
                        day = datetime.date(int(v[0:4]), int(v[5:7]), int(v[8:10])).toordinal()
                        frac = v[20:27] if len(v) > 20 else ''
                        ticks = ((int(v[11:13]) * 3600 + int(v[14:16]) * 60 + int(v[17:19])) * TICKS_PER_SECOND +
                                 int((frac + '0000000')[:7]))
                        d, units = to_datetime_units(Moment(day, ticks))
                        data = pack('<iI', d, units)
                        return b'\x08' + data if nullable else data
                    except ValueError:
                        pass
                return self.encode(self.from_storage(v), nullable, textsize)
            return enc_datetime

        def enc_generic(v):
            return self.encode(self.from_storage(v), nullable, textsize)
        return enc_generic

    # -- SQLite storage --------------------------------------------------------

    def sqlite_decl(self):
        """Declared type of the SQLite column: no affinity where SQLite would
        change the value (exact decimals stay text)."""
        c = self.category
        if c in ('int', 'bit'):
            return 'INTEGER'
        if c == 'approx':
            return 'REAL'
        if c in ('char', 'nchar', 'date', 'guid', 'xml'):
            return 'TEXT'
        return ''

    def to_storage(self, value):
        if value is None:
            return None
        c = self.category
        if c in ('int', 'bit', 'approx', 'char', 'nchar', 'xml'):
            return value
        if c == 'exact':
            return format_decimal(value, self.catalog_scale)
        if c == 'binary':
            return bytes(value)
        if c == 'guid':
            return str(value).upper()
        if c == 'variant':
            return variant_body(value)
        n = self.name
        if n == 'date':
            return value.isoformat()
        if n == 'time':
            return clock_text(value.ticks, 7)
        if n == 'datetimeoffset':
            sign = '-' if (value.offset or 0) < 0 else '+'
            off = abs(value.offset or 0)
            return '%s %s%02d:%02d' % (value.iso(7), sign, off // 60, off % 60)
        return value.iso(7)

    def from_storage(self, stored):
        """The Python value of what SQLite holds for a column of this type;
        also takes SQLite's own results for expressions typed by inference."""
        if stored is None:
            return None
        c = self.category
        if c in ('int', 'bit'):
            if isinstance(stored, (bytes, str)):
                stored = D(stored if isinstance(stored, str) else stored.decode())
            return int(stored)
        if c == 'exact':
            return D(str(stored)) if not isinstance(stored, float) else D(repr(stored))
        if c == 'approx':
            return float(stored)
        if c in ('char', 'nchar', 'xml'):
            if isinstance(stored, bytes):
                return stored.decode('utf-8', 'replace')
            if isinstance(stored, float):
                return float_text(stored)
            return str(stored)
        if c == 'binary':
            return bytes(stored) if not isinstance(stored, str) else stored.encode('utf-8')
        if c == 'guid':
            return uuid.UUID(stored)
        if c == 'variant':
            return parse_variant_body(stored) if isinstance(stored, bytes) else infer_variant(stored)
        n = self.name
        if n == 'date':
            return datetime.date.fromisoformat(stored[:10])
        if n == 'time':
            return Clock(parse_clock(stored))
        if n == 'datetimeoffset':
            moment = parse_moment(stored[:27])
            off = stored[28:]
            moment.offset = (1 if off[0] == '+' else -1) * (int(off[1:3]) * 60 + int(off[4:6]))
            return moment
        return parse_moment(stored)


PLP_CHUNK = 8000
TEXT_POINTER = b'TABRINO-TDS-TPTR'  # 16 bytes, only for show
TEXT_TIMESTAMP = b'\x00' * 8


def parse_clock(text):
    hms, _, fraction = text.partition('.')
    h, m, s = (int(x) for x in hms.split(':'))
    return (h * 3600 + m * 60 + s) * TICKS_PER_SECOND + int((fraction + '0000000')[:7])


def parse_moment(text):
    date = datetime.date.fromisoformat(text[:10])
    ticks = parse_clock(text[11:]) if len(text) > 10 else 0
    return Moment(date.toordinal(), ticks)


def format_decimal(value, scale=None):
    value = D(value)
    if scale is not None:
        value = value.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_HALF_UP, context=CTX)
    text = format(value, 'f')
    if text.startswith('-') and D(text) == 0:
        text = text[1:]
    return text


def float_text(value):
    text = repr(float(value))
    if text.endswith('.0'):
        text = text[:-2]
    return text


def make(name, args=(), collation=None):
    """A type from its T-SQL declaration: name and the numbers in brackets
    ('max' as -1). Raises SqlError 2715 for an unknown type."""
    name = ALIASES.get(name.lower(), name.lower())
    if name == 'sysname':
        return SqlType('nvarchar', 128, collation=collation)
    if name in INT_RANGES or name in ('bit', 'money', 'smallmoney', 'real', 'datetime', 'smalldatetime', 'date',
                                      'uniqueidentifier', 'sql_variant', 'xml'):
        return SqlType(name)
    if name in ('text', 'ntext'):
        return SqlType(name, -1, collation=collation or collations.DEFAULT)
    if name == 'image':
        return SqlType(name, -1)
    if name == 'float':
        if args and args[0] != -1 and args[0] <= 24:
            return SqlType('real')
        return SqlType('float')
    if name in ('decimal', 'numeric'):
        precision = args[0] if args else 18
        scale = args[1] if len(args) > 1 else 0
        if not 1 <= precision <= 38 or not 0 <= scale <= precision:
            raise errors.SqlError(2750, 1, 16, "Column or parameter #1: Specified column precision %d is greater "
                                  "than the maximum precision of 38." % precision)
        return SqlType(name, precision=precision, scale=scale)
    if name in ('time', 'datetime2', 'datetimeoffset'):
        scale = args[0] if args else 7
        return SqlType(name, scale=scale)
    if name in ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary'):
        length = args[0] if args else 1
        limit = 4000 if name in ('nchar', 'nvarchar') else 8000
        if length != -1 and not 1 <= length <= limit:
            raise errors.SqlError(2717 if length > limit else 1001, 1, 16,
                                  "The size (%d) given to the column exceeds the maximum allowed for any data type "
                                  "(%d)." % (length, limit))
        if length == -1 and name in ('char', 'nchar', 'binary'):
            raise errors.syntax_near('max')
        coll = (collation or collations.DEFAULT) if name in ('char', 'varchar', 'nchar', 'nvarchar') else None
        return SqlType(name, length, collation=coll)
    if name == 'timestamp':
        return SqlType('binary', 8)
    raise errors.SqlError(2715, 6, 16, "Column, parameter, or variable #1: Cannot find data type %s." % name)


# -- reading TYPE_INFO and values (RPC parameters) ------------------------------

class WireType:
    """A parameter's TYPE_INFO: the SQL type it stands for and how its value
    is laid out."""

    __slots__ = ('sqltype', 'tds', 'size')

    def __init__(self, sqltype, tds, size=0):
        self.sqltype = sqltype
        self.tds = tds
        self.size = size


def read_typeinfo(r):
    t = r.u8()
    fixed = {T_INT1: ('tinyint', 1), T_BIT: ('bit', 1), T_INT2: ('smallint', 2), T_INT4: ('int', 4),
             T_INT8: ('bigint', 8), T_FLT4: ('real', 4), T_FLT8: ('float', 8), T_MONEY: ('money', 8),
             T_MONEY4: ('smallmoney', 4), T_DATETIME: ('datetime', 8), T_DATETIM4: ('smalldatetime', 4)}
    if t in fixed:
        name, size = fixed[t]
        return WireType(SqlType(name), t, size)
    if t == T_NULL:
        return WireType(SqlType('int'), t, 0)
    if t in (T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN, T_GUID):
        size = r.u8()
        if t == T_INTN:
            name = INT_BY_SIZE.get(size)
        elif t == T_BITN:
            name = 'bit'
        elif t == T_FLTN:
            name = 'real' if size == 4 else 'float'
        elif t == T_MONEYN:
            name = 'smallmoney' if size == 4 else 'money'
        elif t == T_DATETIMN:
            name = 'smalldatetime' if size == 4 else 'datetime'
        else:
            name = 'uniqueidentifier'
        if name is None:
            raise ProtocolError('INTN of size %d' % size)
        return WireType(SqlType(name), t, size)
    if t in (T_DECIMALN, T_NUMERICN, T_DECIMAL, T_NUMERIC):
        size = r.u8()
        precision = r.u8()
        scale = r.u8()
        name = 'decimal' if t in (T_DECIMALN, T_DECIMAL) else 'numeric'
        return WireType(SqlType(name, precision=precision, scale=scale), t, size)
    if t == T_DATEN:
        return WireType(SqlType('date'), t)
    if t in (T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN):
        scale = r.u8()
        name = {T_TIMEN: 'time', T_DATETIME2N: 'datetime2', T_DATETIMEOFFSETN: 'datetimeoffset'}[t]
        return WireType(SqlType(name, scale=scale), t)
    if t in (T_BIGVARCHR, T_BIGCHAR, T_NVARCHAR, T_NCHAR):
        size = r.u16()
        coll = collations.from_tds(r.take(5))
        national = t in (T_NVARCHAR, T_NCHAR)
        name = {T_BIGVARCHR: 'varchar', T_BIGCHAR: 'char', T_NVARCHAR: 'nvarchar', T_NCHAR: 'nchar'}[t]
        length = -1 if size == 0xFFFF else (size // 2 if national else size)
        return WireType(SqlType(name, length, collation=coll), t, size)
    if t in (T_BIGVARBIN, T_BIGBINARY):
        size = r.u16()
        name = 'varbinary' if t == T_BIGVARBIN else 'binary'
        return WireType(SqlType(name, -1 if size == 0xFFFF else size), t, size)
    if t in (T_VARCHAR, T_CHAR, T_VARBINARY, T_BINARY):
        size = r.u8()
        if t in (T_VARCHAR, T_CHAR):
            return WireType(SqlType('varchar' if t == T_VARCHAR else 'char', size, collation=collations.DEFAULT), t,
                            size)
        return WireType(SqlType('varbinary' if t == T_VARBINARY else 'binary', size), t, size)
    if t in (T_TEXT, T_NTEXT):
        size = r.u32()
        coll = collations.from_tds(r.take(5))
        return WireType(SqlType('text' if t == T_TEXT else 'ntext', -1, collation=coll), t, size)
    if t == T_IMAGE:
        size = r.u32()
        return WireType(SqlType('image', -1), t, size)
    if t == T_VARIANT:
        size = r.u32()
        return WireType(SqlType('sql_variant'), t, size)
    if t == T_XML:
        if r.u8():
            r.b_varchar()
            r.b_varchar()
            r.us_varchar()
        return WireType(SqlType('xml', -1), t)
    raise ProtocolError('unknown TDS type 0x%02x' % t)


def read_plp(r):
    total = r.u64()
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    parts = []
    while True:
        n = r.u32()
        if n == 0:
            break
        parts.append(r.take(n))
    return b''.join(parts)


def read_value(r, wire):
    """A parameter's value for its TYPE_INFO; None for NULL."""
    t = wire.tds
    st = wire.sqltype
    if t == T_NULL:
        return None
    if t in (T_INT1, T_BIT, T_INT2, T_INT4, T_INT8, T_FLT4, T_FLT8, T_MONEY, T_MONEY4, T_DATETIME, T_DATETIM4):
        return decode_fixed(st.name, r.take(wire.size))
    if t in (T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN, T_GUID):
        size = r.u8()
        if size == 0:
            return None
        data = r.take(size)
        if t == T_INTN:
            return decode_fixed(INT_BY_SIZE[size], data)
        if t == T_FLTN:
            return decode_fixed('real' if size == 4 else 'float', data)
        if t == T_MONEYN:
            return decode_fixed('smallmoney' if size == 4 else 'money', data)
        if t == T_DATETIMN:
            return decode_fixed('smalldatetime' if size == 4 else 'datetime', data)
        if t == T_GUID:
            return uuid.UUID(bytes_le=data)
        return decode_fixed(st.name, data)
    if t in (T_DECIMALN, T_NUMERICN, T_DECIMAL, T_NUMERIC):
        size = r.u8()
        if size == 0:
            return None
        data = r.take(size)
        magnitude = int.from_bytes(data[1:], 'little')
        value = D(magnitude).scaleb(-st.scale, CTX)
        return value if data[0] else value.copy_negate()
    if t == T_DATEN:
        size = r.u8()
        if size == 0:
            return None
        return datetime.date.fromordinal(int.from_bytes(r.take(3), 'little') + DAY_0001)
    if t in (T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN):
        size = r.u8()
        if size == 0:
            return None
        data = r.take(size)
        tsize = time_bytes(st.scale)
        ticks = int.from_bytes(data[:tsize], 'little') * 10 ** (7 - st.scale)
        if t == T_TIMEN:
            return Clock(ticks)
        day = int.from_bytes(data[tsize:tsize + 3], 'little') + DAY_0001
        offset = struct.unpack('<h', data[tsize + 3:tsize + 5])[0] if t == T_DATETIMEOFFSETN else None
        return Moment(day, ticks, offset)
    if t in (T_BIGVARCHR, T_BIGCHAR, T_NVARCHAR, T_NCHAR, T_BIGVARBIN, T_BIGBINARY, T_XML):
        if wire.size == 0xFFFF or t == T_XML:
            data = read_plp(r)
        else:
            n = r.u16()
            data = None if n == 0xFFFF else r.take(n)
        return None if data is None else decode_bytes(st, data)
    if t in (T_VARCHAR, T_CHAR, T_VARBINARY, T_BINARY):
        n = r.u8()
        data = None if n == 0xFF else r.take(n)
        return None if data is None else decode_bytes(st, data)
    if t in (T_TEXT, T_NTEXT, T_IMAGE):
        n = r.u32()
        if n == 0xFFFFFFFF:
            return None
        return decode_bytes(st, r.take(n))
    if t == T_VARIANT:
        n = r.u32()
        if n == 0:
            return None
        return parse_variant_body(r.take(n))
    raise ProtocolError('no value reader for 0x%02x' % t)


def decode_bytes(st, data):
    if st.name in CHAR_TYPES:
        return data.decode((st.collation or collations.DEFAULT).encoding, errors='replace')
    if st.name in NCHAR_TYPES or st.name == 'xml':
        return data.decode('utf-16-le', errors='surrogatepass')
    return bytes(data)


def decode_fixed(name, data):
    if name in INT_RANGES:
        return int.from_bytes(data, 'little', signed=(name != 'tinyint'))
    if name == 'bit':
        return 1 if data[0] else 0
    if name == 'float':
        return struct.unpack('<d', data)[0]
    if name == 'real':
        return struct.unpack('<f', data)[0]
    if name == 'money':
        high, low = struct.unpack('<iI', data)
        return D((high << 32) | low).scaleb(-4, CTX)
    if name == 'smallmoney':
        return D(struct.unpack('<i', data)[0]).scaleb(-4, CTX)
    if name == 'datetime':
        day, units = struct.unpack('<iI', data)
        return from_datetime_units(day, units)
    if name == 'smalldatetime':
        day, minutes = struct.unpack('<HH', data)
        return Moment(day + DAY_1900, minutes * 60 * TICKS_PER_SECOND)
    raise ProtocolError('no fixed decoder for ' + name)


# -- sql_variant -----------------------------------------------------------------

VARIANT_BASE = {'tinyint': T_INT1, 'smallint': T_INT2, 'int': T_INT4, 'bigint': T_INT8, 'bit': T_BIT,
                'float': T_FLT8, 'real': T_FLT4, 'money': T_MONEY, 'smallmoney': T_MONEY4,
                'datetime': T_DATETIME, 'smalldatetime': T_DATETIM4, 'decimal': T_DECIMALN,
                'numeric': T_NUMERICN, 'uniqueidentifier': T_GUID, 'date': T_DATEN, 'time': T_TIMEN,
                'datetime2': T_DATETIME2N, 'datetimeoffset': T_DATETIMEOFFSETN, 'varchar': T_BIGVARCHR,
                'char': T_BIGCHAR, 'nvarchar': T_NVARCHAR, 'nchar': T_NCHAR, 'varbinary': T_BIGVARBIN,
                'binary': T_BIGBINARY}


def variant_body(variant):
    st = variant.type
    n = st.name
    base = VARIANT_BASE[n]
    if n in ('decimal', 'numeric'):
        props = bytes([st.precision, st.scale])
        data = st.encode(variant.value)[1:]
        data = data[:1] + data[1:].rstrip(b'\x00').ljust(len(data) - 1, b'\x00')
    elif n in ('time', 'datetime2', 'datetimeoffset'):
        props = bytes([st.scale])
        data = st.encode(variant.value)[1:]
    elif n in ('varchar', 'char', 'nvarchar', 'nchar'):
        length = st.max_length if st.length != -1 else 8000
        props = (st.collation or collations.DEFAULT).tds() + struct.pack('<H', length)
        data = st.raw_bytes(variant.value)
    elif n in ('varbinary', 'binary'):
        props = struct.pack('<H', st.length if st.length != -1 else 8000)
        data = st.raw_bytes(variant.value)
    elif n == 'date':
        props = b''
        data = st.encode(variant.value)[1:]
    elif n == 'uniqueidentifier':
        props = b''
        data = variant.value.bytes_le
    else:
        props = b''
        data = st.encode(variant.value, nullable=False)
    return bytes([base, len(props)]) + props + data


def parse_variant_body(body):
    base = body[0]
    nprops = body[1]
    props = body[2:2 + nprops]
    data = body[2 + nprops:]
    names = {v: k for k, v in VARIANT_BASE.items()}
    name = names.get(base)
    if name is None:
        raise ProtocolError('variant base type 0x%02x' % base)
    if name in ('decimal', 'numeric'):
        st = SqlType(name, precision=props[0], scale=props[1])
        magnitude = int.from_bytes(data[1:], 'little')
        value = D(magnitude).scaleb(-st.scale, CTX)
        return Variant(st, value if data[0] else value.copy_negate())
    if name in ('time', 'datetime2', 'datetimeoffset'):
        st = SqlType(name, scale=props[0])
        wire = WireType(st, {'time': T_TIMEN, 'datetime2': T_DATETIME2N, 'datetimeoffset': T_DATETIMEOFFSETN}[name])
        from protocol import Reader
        return Variant(st, read_value(Reader(bytes([len(data)]) + data), wire))
    if name in ('varchar', 'char', 'nvarchar', 'nchar'):
        coll = collations.from_tds(props[:5])
        size = struct.unpack('<H', props[5:7])[0]
        length = size // 2 if name in ('nvarchar', 'nchar') else size
        st = SqlType(name, length, collation=coll)
        return Variant(st, decode_bytes(st, data))
    if name in ('varbinary', 'binary'):
        st = SqlType(name, struct.unpack('<H', props[:2])[0])
        return Variant(st, bytes(data))
    if name == 'date':
        return Variant(SqlType('date'), datetime.date.fromordinal(int.from_bytes(data, 'little') + DAY_0001))
    if name == 'uniqueidentifier':
        return Variant(SqlType(name), uuid.UUID(bytes_le=bytes(data)))
    return Variant(SqlType(name), decode_fixed(name, data))


def infer_variant(stored):
    if isinstance(stored, int):
        return Variant(SqlType('int' if -2 ** 31 <= stored < 2 ** 31 else 'bigint'), stored)
    if isinstance(stored, float):
        return Variant(SqlType('float'), stored)
    return Variant(SqlType('nvarchar', max(1, len(stored)), collation=collations.DEFAULT), str(stored))


# -- literals --------------------------------------------------------------------

def literal_type(value, national=False):
    """SQL Server's type of a literal: 12 int, 3000000000 numeric(10,0),
    1.50 numeric(3,2), 1e3 float, 'x' varchar(1), N'x' nvarchar(1), 0x01
    varbinary(1)."""
    if value is None:
        return SqlType('int')
    if isinstance(value, bool):
        return SqlType('bit')
    if isinstance(value, int):
        if -2 ** 31 <= value < 2 ** 31:
            return SqlType('int')
        digits = len(str(abs(value)))
        return SqlType('numeric', precision=min(38, digits), scale=0)
    if isinstance(value, D):
        sign, digits, exponent = value.as_tuple()
        scale = max(0, -exponent)
        precision = max(len(digits), scale, 1)
        return SqlType('numeric', precision=min(38, precision), scale=min(scale, 38))
    if isinstance(value, float):
        return SqlType('float')
    if isinstance(value, str):
        if national:
            return SqlType('nvarchar', max(1, len(value.encode('utf-16-le')) // 2), collation=collations.DEFAULT)
        return SqlType('varchar', max(1, len(value)), collation=collations.DEFAULT)
    if isinstance(value, bytes):
        return SqlType('varbinary', max(1, len(value)))
    if isinstance(value, uuid.UUID):
        return SqlType('uniqueidentifier')
    if isinstance(value, Moment):
        return SqlType('datetime')
    if isinstance(value, datetime.date):
        return SqlType('date')
    if isinstance(value, Clock):
        return SqlType('time', scale=7)
    raise TypeError(type(value))


# -- conversions ---------------------------------------------------------------

class Target:
    """Where a converted value goes, for SQL Server's messages."""

    def __init__(self, database='', table='', column=''):
        self.database = database
        self.table = table
        self.column = column


NUMERIC_WORD = {'decimal': 'numeric', 'numeric': 'numeric', 'money': 'money', 'smallmoney': 'smallmoney',
                'float': 'float', 'real': 'real', 'bigint': 'expression', 'int': 'expression',
                'smallint': 'expression', 'tinyint': 'expression', 'bit': 'expression'}


def string_display(value):
    return value if isinstance(value, str) else str(value)


def convert(value, src, dst, target=None):
    """`value` of type `src` converted to `dst` as SQL Server converts on
    INSERT (implicitly); raises SqlError with SQL Server's number and text."""
    if value is None:
        return None
    target = target or Target()
    sc = src.category
    dc = dst.category
    dn = dst.name
    if isinstance(value, Variant) and dc != 'variant':
        return convert(value.value, value.type, dst, target)
    if dc == 'variant':
        if sc == 'variant':
            return value
        if src.is_long:
            raise operand_clash(src, dst)
        return Variant(src, value)
    if dc == 'int':
        return to_int(value, src, dst)
    if dc == 'bit':
        return to_bit(value, src, dst)
    if dc == 'exact':
        return to_exact(value, src, dst)
    if dc == 'approx':
        return to_float(value, src, dst)
    if dc in ('char', 'nchar'):
        return to_string(value, src, dst, target)
    if dc == 'binary':
        return to_binary(value, src, dst, target)
    if dc == 'date':
        return to_date(value, src, dst)
    if dc == 'guid':
        return to_guid(value, src, dst)
    if dc == 'xml':
        if sc in ('char', 'nchar', 'xml'):
            return value
        raise operand_clash(src, dst)
    raise errors.not_supported('conversion to %s' % dst.name)


def operand_clash(src, dst):
    return errors.operand_clash(src.decl() if src.name in ('decimal', 'numeric') else src.name,
                                dst.decl() if dst.name in ('decimal', 'numeric') else dst.name)


INT_TEXT = re.compile(r'^\s*([+-]?)\s*(\d+)\s*$')
DECIMAL_TEXT = re.compile(r'^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$')
FLOAT_TEXT = re.compile(r'^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$')
MONEY_TEXT = re.compile(r'^\s*([+-]?)\s*[$\u20ac\u00a3\u00a5]?\s*([+-]?)([\d,]*)(?:\.(\d*))?\s*$')


def to_int(value, src, dst):
    lo, hi, _ = INT_RANGES[dst.name]
    sc = src.category
    if sc in ('int', 'bit'):
        v = int(value)
        if not lo <= v <= hi:
            if src.name in ('int', 'smallint', 'tinyint', 'bit'):
                raise errors.arithmetic_overflow_value(dst.name, v)
            raise errors.arithmetic_overflow('expression', dst.name)
        return v
    if sc == 'exact':
        v = int(D(value).to_integral_value(decimal.ROUND_DOWN))
        if not lo <= v <= hi:
            raise errors.arithmetic_overflow(NUMERIC_WORD[src.name], dst.name)
        return v
    if sc == 'approx':
        f = float(value)
        if f != f or f in (float('inf'), float('-inf')) or not lo <= int(f) <= hi:
            raise errors.arithmetic_overflow('expression', dst.name)
        return int(f)
    if sc in ('char', 'nchar'):
        text = value
        if text.strip() == '':
            return 0
        m = INT_TEXT.match(text)
        if not m:
            raise errors.conversion_failed(src.name if src.name != 'text' else 'varchar', text, dst.name)
        v = int(m.group(1) + m.group(2))
        if not lo <= v <= hi:
            raise errors.conversion_overflowed(src.name, text, dst.name)
        return v
    if sc == 'binary':
        v = int.from_bytes(bytes(value)[-INT_RANGES[dst.name][2]:], 'big', signed=dst.name != 'tinyint')
        return v
    if src.name in ('datetime', 'smalldatetime'):
        raise errors.implicit_conversion(src.name, dst.name)
    raise operand_clash(src, dst)


def to_bit(value, src, dst):
    sc = src.category
    if sc in ('int', 'bit', 'exact', 'approx'):
        return 1 if value else 0
    if sc in ('char', 'nchar'):
        text = value.strip()
        if text.upper() == 'TRUE':
            return 1
        if text.upper() == 'FALSE' or text == '':
            return 0
        m = DECIMAL_TEXT.match(text)
        if m and (m.group(2) or m.group(3)):
            return 1 if D(text) != 0 else 0
        raise errors.conversion_failed(src.name, value, 'bit')
    if sc == 'binary':
        return 1 if any(value) else 0
    raise operand_clash(src, dst)


def fit_exact(v, src_word, dst):
    """A Decimal rounded to the column's scale, or SQL Server's overflow."""
    if dst.name in ('money', 'smallmoney'):
        v = v.quantize(D('0.0001'), rounding=decimal.ROUND_HALF_UP, context=CTX)
        lo, hi = (MONEY_MIN, MONEY_MAX) if dst.name == 'money' else (SMALLMONEY_MIN, SMALLMONEY_MAX)
        if not lo <= v <= hi:
            raise errors.arithmetic_overflow(src_word if src_word != 'numeric' else 'numeric', dst.name)
        return v
    v = v.quantize(D(1).scaleb(-dst.scale), rounding=decimal.ROUND_HALF_UP, context=CTX)
    if abs(v) >= D(10) ** (dst.precision - dst.scale):
        raise errors.arithmetic_overflow(src_word, 'numeric')
    return v


def to_exact(value, src, dst):
    sc = src.category
    if sc in ('int', 'bit'):
        word = 'int' if src.name in ('int', 'smallint', 'tinyint', 'bit') else 'expression'
        if dst.name in ('money', 'smallmoney'):
            word = 'expression'
        return fit_exact(D(int(value)), word, dst)
    if sc == 'exact':
        return fit_exact(D(value), NUMERIC_WORD[src.name], dst)
    if sc == 'approx':
        f = float(value)
        if f != f or f in (float('inf'), float('-inf')):
            raise errors.arithmetic_overflow('float', 'numeric')
        return fit_exact(D(repr(f)), 'float', dst)
    if sc in ('char', 'nchar'):
        word = 'varchar' if src.name in CHAR_TYPES else 'nvarchar'
        if dst.name in ('money', 'smallmoney'):
            m = MONEY_TEXT.match(value)
            if not m or (m.group(1) and m.group(2)):
                raise errors.money_syntax(src.name)
            digits = m.group(3).replace(',', '') or '0'
            sign = '-' if '-' in (m.group(1) + m.group(2)) else ''
            return fit_exact(D(sign + digits + '.' + (m.group(4) or '0')), 'expression', dst)
        m = DECIMAL_TEXT.match(value)
        if not m or not (m.group(2) or m.group(3)):
            raise errors.error_converting(word, 'numeric')
        return fit_exact(D(m.group(1) + (m.group(2) or '0') + '.' + (m.group(3) or '0')), word, dst)
    raise operand_clash(src, dst)


def to_float(value, src, dst):
    sc = src.category
    if sc in ('int', 'bit', 'exact', 'approx'):
        f = float(value)
    elif sc in ('char', 'nchar'):
        if value.strip() == '':
            f = 0.0
        elif FLOAT_TEXT.match(value):
            f = float(value)
        else:
            raise errors.error_converting('varchar' if src.name in CHAR_TYPES else 'nvarchar', 'float')
    elif src.name in ('datetime', 'smalldatetime'):
        raise errors.implicit_conversion(src.name, dst.name)
    else:
        raise operand_clash(src, dst)
    if dst.name == 'real':
        if abs(f) > 3.40282347e38:
            raise errors.arithmetic_overflow('expression', 'real')
        f = struct.unpack('<f', struct.pack('<f', f))[0]
    if f in (float('inf'), float('-inf')) or f != f:
        raise errors.arithmetic_overflow('expression', dst.name)
    return f


MONTHS = {'jan': 1, 'feb': 2, 'mar': 3, 'apr': 4, 'may': 5, 'jun': 6, 'jul': 7, 'aug': 8, 'sep': 9, 'oct': 10,
          'nov': 11, 'dec': 12}


def format_value(value, src):
    """A value as text, as CONVERT(varchar, value) writes it (style 0)."""
    c = src.category
    if c in ('int', 'bit'):
        return str(int(value))
    if c == 'exact':
        if src.name in ('money', 'smallmoney'):
            return format_decimal(value, 2)
        return format_decimal(value, src.scale)
    if c == 'approx':
        return float_style0(value)
    if c in ('char', 'nchar', 'xml'):
        return value
    if c == 'guid':
        return str(value).upper()
    if c == 'binary':
        return bytes(value).decode('latin-1')
    n = src.name
    if n == 'date':
        return value.isoformat()
    if n == 'time':
        return clock_text(value.ticks, src.scale)
    if n in ('datetime', 'smalldatetime'):
        d = value.date
        minutes = value.ticks // (60 * TICKS_PER_SECOND)
        hour, minute = divmod(minutes, 60)
        ampm = 'AM' if hour < 12 else 'PM'
        hour = hour % 12 or 12
        month = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][d.month - 1]
        return '%s %2d %d %2d:%02d%s' % (month, d.day, d.year, hour, minute, ampm)
    if n == 'datetime2':
        return '%s %s' % (value.date.isoformat(), clock_text(value.ticks, src.scale))
    if n == 'datetimeoffset':
        off = value.offset or 0
        return '%s %s %s%02d:%02d' % (value.date.isoformat(), clock_text(value.ticks, src.scale),
                                      '-' if off < 0 else '+', abs(off) // 60, abs(off) % 60)
    return str(value)


def float_style0(f):
    if f == 0:
        return '0'
    text = '%.6g' % f
    if 'e' in text:
        mantissa, exponent = text.split('e')
        return '%se%s%03d' % (mantissa, exponent[0], abs(int(exponent)))
    return text


def to_string(value, src, dst, target):
    sc = src.category
    if sc == 'binary' and dst.category in ('char', 'nchar'):
        if dst.name in NCHAR_TYPES:
            text = bytes(value).decode('utf-16-le', errors='replace')
        else:
            text = bytes(value).decode((dst.collation or collations.DEFAULT).encoding, errors='replace')
    elif sc == 'variant':
        return to_string(value.value, value.type, dst, target)
    else:
        text = format_value(value, src)
    if dst.name in CHAR_TYPES:
        text = (dst.collation or collations.DEFAULT).fit(text)
    if dst.length == -1:
        return text
    if dst.name in CHAR_TYPES:
        size = len((dst.collation or collations.DEFAULT).encode(text))
    else:
        size = len(text.encode('utf-16-le')) // 2
    if size > dst.length:
        cut = cut_text(text, dst)
        if sc in ('char', 'nchar') and text[len(cut):].strip(' ') == '':
            text = cut  # only blanks beyond the column: cut silently
        elif sc in ('int', 'bit'):
            return '*'
        elif sc == 'exact' or sc == 'approx':
            raise errors.arithmetic_overflow('numeric' if sc == 'exact' else 'expression', dst.name)
        else:
            raise errors.truncated(target.database, target.table, target.column, cut)
    return text


def cut_text(text, dst):
    """The start of a refused text that fits the column, as 2628 shows it."""
    if dst.name in CHAR_TYPES:
        enc = (dst.collation or collations.DEFAULT).encoding
        out = ''
        size = 0
        for ch in text:
            n = len(ch.encode(enc, errors='replace'))
            if size + n > dst.length:
                break
            out += ch
            size += n
        return out
    data = text.encode('utf-16-le', errors='surrogatepass')[:2 * dst.length]
    return data.decode('utf-16-le', errors='ignore')


def to_binary(value, src, dst, target):
    sc = src.category
    if sc == 'binary':
        data = bytes(value)
    elif sc in ('int', 'bit'):
        size = INT_RANGES.get(src.name, (0, 0, 1))[2]
        data = int(value).to_bytes(size, 'big', signed=True)
    elif sc == 'guid':
        data = value.bytes_le
    elif sc in ('char', 'nchar'):
        raise errors.implicit_conversion(src.name, dst.name)
    else:
        raise operand_clash(src, dst)
    if dst.length != -1 and len(data) > dst.length:
        if sc == 'binary':
            raise errors.truncated(target.database, target.table, target.column, '')
        data = data[-dst.length:]
    return data


def parse_date_text(text, want):
    """(date, ticks, offset) from a string in one of the forms SQL Server reads
    under DATEFORMAT mdy; None when it cannot be read."""
    s = text.strip()
    if s == '':
        return datetime.date(1900, 1, 1), 0, None
    offset = None
    m = re.match(r'^(.*?)\s*([+-])(\d{2}):(\d{2})$', s)
    if m and re.search(r'\d:\d', m.group(1)):
        s = m.group(1)
        offset = (1 if m.group(2) == '+' else -1) * (int(m.group(3)) * 60 + int(m.group(4)))
    if s.endswith('Z') and 'T' in s:
        s = s[:-1]
        offset = 0
    date_part, time_part = s, ''
    m = re.match(r'^([^ T]+)(?:[ T]+(.*))?$', s)
    if re.match(r'^[A-Za-z]{3}', s):
        m2 = re.match(r'^([A-Za-z]{3})[a-z]*\s+(\d{1,2}),?\s+(\d{4})\s*(.*)$', s)
        if not m2 or m2.group(1).lower() not in MONTHS:
            return None
        y, mo, d = int(m2.group(3)), MONTHS[m2.group(1).lower()], int(m2.group(2))
        time_part = m2.group(4)
    elif re.match(r'^\d{1,2}:\d', s):
        y, mo, d = 1900, 1, 1
        time_part = s
    else:
        if not m:
            return None
        date_part, time_part = m.group(1), m.group(2) or ''
        if re.match(r'^\d{8}$', date_part):
            y, mo, d = int(date_part[:4]), int(date_part[4:6]), int(date_part[6:])
        elif re.match(r'^\d{4}[-/.]\d{1,2}[-/.]\d{1,2}$', date_part):
            y, mo, d = (int(x) for x in re.split(r'[-/.]', date_part))
        elif re.match(r'^\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4}$', date_part):
            mo, d, y = (int(x) for x in re.split(r'[-/.]', date_part))
            if y < 100:
                y += 2000 if y < 50 else 1900
        else:
            return None
    try:
        date = datetime.date(y, mo, d)
    except ValueError:
        return None
    ticks = 0
    if time_part:
        m = re.match(r'^(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:[.:](\d{1,9}))?)?\s*([AaPp][Mm])?$', time_part.strip())
        if not m:
            return None
        h, mi, se = int(m.group(1)), int(m.group(2)), int(m.group(3) or 0)
        fraction = m.group(4) or ''
        if m.group(5):
            if h > 12:
                return None
            h = h % 12 + (12 if m.group(5).lower() == 'pm' else 0)
        if h > 23 or mi > 59 or se > 59:
            return None
        frac_ticks = int((fraction + '0' * 8)[:8])
        frac_ticks = (frac_ticks + 5) // 10
        ticks = (h * 3600 + mi * 60 + se) * TICKS_PER_SECOND + frac_ticks
    return date, ticks, offset


def to_date(value, src, dst):
    sc = src.category
    dn = dst.name
    if sc in ('char', 'nchar'):
        parsed = parse_date_text(value, dn)
        if parsed is None:
            raise errors.date_from_string()
        date, ticks, offset = parsed
        if dn == 'date':
            return date
        if dn == 'time':
            return Clock(round_ticks(ticks, dst.scale) % TICKS_PER_DAY)
        moment = Moment(date.toordinal(), ticks, offset)
        return fit_moment(moment, src, dst, from_text=True)
    if src.name == 'date':
        if dn == 'date':
            return value
        if dn == 'time':
            raise operand_clash(src, dst)
        return fit_moment(Moment(value.toordinal(), 0), src, dst)
    if src.name == 'time':
        if dn == 'time':
            return Clock(round_ticks(value.ticks, dst.scale) % TICKS_PER_DAY)
        if dn == 'date':
            raise operand_clash(src, dst)
        return fit_moment(Moment(DAY_1900, value.ticks), src, dst)
    if src.name in ('datetime', 'smalldatetime', 'datetime2', 'datetimeoffset'):
        if dn == 'date':
            return value.date
        if dn == 'time':
            return Clock(round_ticks(value.ticks, dst.scale) % TICKS_PER_DAY)
        return fit_moment(value, src, dst)
    if sc in ('int', 'exact', 'approx', 'bit') and dn in ('datetime', 'smalldatetime'):
        days = D(str(value))
        whole = int(days.to_integral_value(decimal.ROUND_FLOOR))
        ticks = int(((days - whole) * TICKS_PER_DAY).to_integral_value(decimal.ROUND_HALF_UP))
        return fit_moment(Moment(DAY_1900 + whole, ticks), src, dst)
    raise operand_clash(src, dst)


def fit_moment(moment, src, dst, from_text=False):
    dn = dst.name
    word = 'varchar' if from_text and src.name in CHAR_TYPES else ('nvarchar' if from_text else src.name)
    if dn == 'datetime':
        if moment.date.year < 1753:
            raise errors.date_out_of_range(word, 'datetime')
        rounded = round_datetime(moment)
        if rounded.date.year > 9999:
            raise errors.date_out_of_range(word, 'datetime')
        return rounded
    if dn == 'smalldatetime':
        rounded = round_smalldatetime(moment)
        if not (1900 <= rounded.date.year and rounded.day <= datetime.date(2079, 6, 6).toordinal()):
            raise errors.date_out_of_range(word, 'smalldatetime')
        return rounded
    if dn in ('datetime2', 'datetimeoffset'):
        ticks = round_ticks(moment.ticks, dst.scale)
        result = Moment(moment.day, ticks, moment.offset if dn == 'datetimeoffset' else None)
        if dn == 'datetimeoffset' and result.offset is None:
            result.offset = 0
        return result
    raise operand_clash(src, dst)


def to_guid(value, src, dst):
    sc = src.category
    if sc == 'guid':
        return value
    if sc in ('char', 'nchar'):
        text = value.strip()
        if text.startswith('{') and text.endswith('}'):
            text = text[1:-1]
        if not re.match(r'^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$', text):
            raise errors.guid_from_string()
        return uuid.UUID(text)
    if sc == 'binary':
        data = bytes(value)[:16].ljust(16, b'\x00')
        return uuid.UUID(bytes_le=data)
    raise operand_clash(src, dst)


def key_text(value, sqltype):
    """A value as SQL Server shows it in a duplicate-key message."""
    if value is None:
        return '<NULL>'
    if sqltype.category in ('char', 'nchar'):
        return value
    if sqltype.name in ('datetime', 'smalldatetime', 'datetime2', 'date', 'time', 'datetimeoffset'):
        if sqltype.name == 'datetime':
            return '%s %s' % (value.date.isoformat(), clock_text(round_datetime(value).ticks, 3))
        if sqltype.name == 'date':
            return value.isoformat()
        return format_value(value, sqltype)
    if sqltype.category == 'binary':
        return '0x' + bytes(value).hex().upper()
    return format_value(value, sqltype)
