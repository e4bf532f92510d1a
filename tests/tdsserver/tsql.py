"""T-SQL as text: tokens, statements of a batch, and a cursor over tokens
for the statement parsers."""

import decimal
import re

import errors

STATEMENT_STARTS = {
    'SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'ALTER', 'SET', 'USE', 'DECLARE', 'EXEC', 'EXECUTE',
    'BEGIN', 'COMMIT', 'ROLLBACK', 'SAVE', 'PRINT', 'TRUNCATE', 'IF', 'RETURN', 'WITH', 'RAISERROR', 'THROW',
    'WAITFOR', 'GRANT', 'DENY', 'REVOKE', 'DBCC', 'CHECKPOINT',
}


class Token:
    __slots__ = ('kind', 'value', 'text', 'pos', 'quoted', 'national')

    def __init__(self, kind, value, text, pos, quoted=False, national=False):
        self.kind = kind  # ident, string, number, binary, param, sysvar, op, end
        self.value = value
        self.text = text
        self.pos = pos
        self.quoted = quoted
        self.national = national

    def is_word(self, *words):
        return self.kind == 'ident' and not self.quoted and self.value.upper() in words

    def is_op(self, *ops):
        return self.kind == 'op' and self.value in ops

    def __repr__(self):
        return 'Token(%s %r)' % (self.kind, self.value)


TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<line>--[^\n]*)
  | (?P<block>/\*)
  | (?P<nstring>[Nn]')
  | (?P<string>')
  | (?P<bracket>\[)
  | (?P<dquote>")
  | (?P<binary>0[xX][0-9A-Fa-f]*)
  | (?P<number>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
  | (?P<money>\$\s*[+-]?(?:\d+\.?\d*|\.\d+))
  | (?P<sysvar>@@[A-Za-z_][A-Za-z0-9_@#$]*)
  | (?P<param>@[A-Za-z0-9_@#$]*)
  | (?P<ident>[A-Za-z_#\u0080-\uffff][A-Za-z0-9_@#$\u0080-\uffff]*)
  | (?P<op><>|!=|!<|!>|<=|>=|\|\||::|[-+*/%=<>(),.;~&|^!])
""", re.VERBOSE)


def tokenize(text):
    tokens = []
    pos = 0
    n = len(text)
    while pos < n:
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise errors.syntax_near(text[pos])
        kind = m.lastgroup
        start = pos
        if kind in ('ws', 'line'):
            pos = m.end()
            continue
        if kind == 'block':
            depth = 1
            pos = m.end()
            while depth and pos < n:
                if text.startswith('/*', pos):
                    depth += 1
                    pos += 2
                elif text.startswith('*/', pos):
                    depth -= 1
                    pos += 2
                else:
                    pos += 1
            if depth:
                raise errors.SqlError(113, 1, 15, "Missing end comment mark '*/'.", terminates='batch')
            continue
        if kind in ('string', 'nstring'):
            pos = m.end()
            out = []
            while True:
                q = text.find("'", pos)
                if q < 0:
                    raise errors.SqlError(105, 1, 15, "Unclosed quotation mark after the character string '%s'."
                                          % text[m.end():], terminates='batch')
                out.append(text[pos:q])
                if q + 1 < n and text[q + 1] == "'":
                    out.append("'")
                    pos = q + 2
                    continue
                pos = q + 1
                break
            tokens.append(Token('string', ''.join(out), text[start:pos], start, national=(kind == 'nstring')))
            continue
        if kind in ('bracket', 'dquote'):
            close = ']' if kind == 'bracket' else '"'
            pos = m.end()
            out = []
            while True:
                q = text.find(close, pos)
                if q < 0:
                    raise errors.SqlError(105, 1, 15, "Unclosed quotation mark after the character string '%s'."
                                          % text[m.end():], terminates='batch')
                out.append(text[pos:q])
                if q + 1 < n and text[q + 1] == close:
                    out.append(close)
                    pos = q + 2
                    continue
                pos = q + 1
                break
            tokens.append(Token('ident', ''.join(out), text[start:pos], start, quoted=True))
            continue
        pos = m.end()
        raw = m.group()
        if kind == 'binary':
            digits = raw[2:]
            if len(digits) % 2:
                digits = '0' + digits
            tokens.append(Token('binary', bytes.fromhex(digits), raw, start))
        elif kind == 'number':
            tokens.append(Token('number', raw, raw, start))
        elif kind == 'money':
            tokens.append(Token('money', raw[1:].strip(), raw, start))
        elif kind == 'sysvar':
            tokens.append(Token('sysvar', raw.upper(), raw, start))
        elif kind == 'param':
            tokens.append(Token('param', raw, raw, start))
        elif kind == 'ident':
            tokens.append(Token('ident', raw, raw, start))
        else:
            tokens.append(Token('op', raw, raw, start))
    tokens.append(Token('end', None, '', n))
    return tokens


def number_value(text):
    """A numeric literal's value: int, Decimal (with a point) or float (with
    an exponent), as SQL Server types them."""
    if 'e' in text or 'E' in text:
        return float(text)
    if '.' in text:
        return decimal.Decimal(text)
    return int(text)


def split_statements(tokens):
    """A batch's statements as token lists (each ends with an 'end' token).
    T-SQL needs no separator: a statement keyword at the outer level starts
    the next statement. "IF condition statement" takes one statement."""
    statements = []
    current = []
    depth = 0
    first = None  # the statement's first word
    ruling = None  # the word whose rules say what continues it (an IF's body)
    seen_values = False
    case_depth = 0
    prev = None
    for tok in tokens:
        if tok.kind == 'end':
            break
        if tok.is_op(';') and depth == 0:
            if current:
                statements.append(current)
            current, first, ruling, seen_values, case_depth, prev = [], None, None, False, 0, None
            continue
        if tok.kind == 'ident' and not tok.quoted and depth == 0 and current:
            word = tok.value.upper()
            starts = word in STATEMENT_STARTS
            if word == 'CASE':
                case_depth += 1
            elif word == 'END' and case_depth:
                case_depth -= 1
            if starts and case_depth == 0:
                if ruling == 'IF':
                    ruling = word  # the IF's one statement
                    seen_values = False
                elif not continues(ruling, word, prev, seen_values, current):
                    statements.append(current)
                    current, first, ruling, seen_values, prev = [], None, None, False, None
        if tok.is_op('('):
            depth += 1
        elif tok.is_op(')'):
            depth -= 1
        if first is None and tok.kind == 'ident':
            first = ruling = tok.value.upper()
        if tok.is_word('VALUES'):
            seen_values = True
        current.append(tok)
        prev = tok
    if current:
        statements.append(current)
    end = tokens[-1]
    return [s + [Token('end', None, '', end.pos)] for s in statements]


def continues(first, word, prev, seen_values, current):
    """Whether a statement keyword belongs to the statement before it."""
    p = prev.value.upper() if prev is not None and prev.kind == 'ident' and not prev.quoted else None
    if word == 'SELECT':
        if p in ('UNION', 'ALL', 'EXCEPT', 'INTERSECT'):
            return True
        if first == 'INSERT' and not seen_values:
            return True
        if first == 'WITH':
            return True
        if first in ('CREATE', 'ALTER') and any(t.is_word('VIEW', 'PROCEDURE', 'PROC', 'FUNCTION', 'TRIGGER')
                                                for t in current[:4]):
            return True
        return False
    if word == 'SET':
        # UPDATE ... SET, and ON DELETE SET NULL inside a key definition.
        if first == 'UPDATE':
            return True
        if p in ('DELETE', 'UPDATE'):
            return True
        return False
    if word in ('DELETE', 'UPDATE') and p == 'ON' and first in ('CREATE', 'ALTER'):
        return True
    if word == 'INSERT' and p in ('INSTEAD', 'AFTER', 'FOR', ','):
        return True
    if word in ('UPDATE', 'DELETE') and p in ('AFTER', 'FOR', ',', 'OF'):
        return True
    if word == 'WITH':
        # Table hints, WITH CHECK/NOCHECK in ALTER TABLE, WITH (options).
        return True
    if word == 'EXEC' or word == 'EXECUTE':
        if first == 'INSERT' and not seen_values:
            return True
        return False
    if first in ('CREATE', 'ALTER') and any(t.is_word('TRIGGER', 'PROCEDURE', 'PROC') for t in current[:4]):
        return True
    if word in ('BEGIN', 'COMMIT', 'ROLLBACK', 'SAVE') and p in ('BEGIN', 'COMMIT', 'ROLLBACK', 'SAVE'):
        return True
    return False


class Cursor:
    """A position in a statement's tokens, with the usual expectations."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.i = 0

    @property
    def tok(self):
        return self.tokens[self.i]

    def peek(self, k=1):
        j = min(self.i + k, len(self.tokens) - 1)
        return self.tokens[j]

    def next(self):
        t = self.tokens[self.i]
        if t.kind != 'end':
            self.i += 1
        return t

    def at_end(self):
        return self.tok.kind == 'end'

    def word(self, *words):
        if self.tok.is_word(*words):
            return self.next().value.upper()
        return None

    def op(self, *ops):
        if self.tok.is_op(*ops):
            return self.next().value
        return None

    def expect_word(self, *words):
        w = self.word(*words)
        if w is None:
            raise self.error()
        return w

    def expect_op(self, *ops):
        o = self.op(*ops)
        if o is None:
            raise self.error()
        return o

    def error(self):
        t = self.tok
        return errors.syntax_near(None if t.kind == 'end' else t.text)

    def ident(self):
        t = self.tok
        if t.kind != 'ident':
            raise self.error()
        self.i += 1
        return t.value

    def name(self):
        """A possibly qualified object name: the last part (schema and
        database parts are dropped; only dbo exists here)."""
        parts = [self.ident()]
        while self.tok.is_op('.'):
            self.next()
            if self.tok.is_op('.'):
                parts.append('')
                continue
            parts.append(self.ident())
        return parts[-1], parts[:-1]

    def balanced(self):
        """Tokens of a bracketed group after '(' up to its ')' (consumed)."""
        depth = 1
        out = []
        while True:
            t = self.next()
            if t.kind == 'end':
                raise errors.syntax_near(None)
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                depth -= 1
                if depth == 0:
                    return out
            out.append(t)

    def until(self, stop_words=(), stop_ops=(',',)):
        """Tokens up to (not including) a stop at bracket depth 0."""
        depth = 0
        out = []
        while not self.at_end():
            t = self.tok
            if depth == 0 and ((t.kind == 'op' and t.value in stop_ops) or
                               (t.kind == 'ident' and not t.quoted and t.value.upper() in stop_words)):
                break
            if t.is_op('('):
                depth += 1
            elif t.is_op(')'):
                if depth == 0:
                    break
                depth -= 1
            out.append(self.next())
        return out

    def rest(self):
        out = []
        while not self.at_end():
            out.append(self.next())
        return out


def quote_ident(name):
    return '"' + name.replace('"', '""') + '"'


def bracket(name):
    return '[' + name.replace(']', ']]') + ']'


def text_of(tokens):
    return ' '.join(t.text for t in tokens if t.kind != 'end')
