"""SQL Server collations as TDS carries them: 5 bytes (LCID, comparison
flags, version, sort id) and the code page of their single-byte text."""

import struct

F_IGNORE_CASE = 0x01
F_IGNORE_ACCENT = 0x02
F_IGNORE_KANA = 0x04
F_IGNORE_WIDTH = 0x08
F_BINARY = 0x10
F_BINARY2 = 0x20
F_UTF8 = 0x40

# Windows collation families: LCID and the code page of their varchar text.
FAMILIES = {
    'latin1_general': (0x0409, 'cp1252'),
    'modern_spanish': (0x0C0A, 'cp1252'),
    'traditional_spanish': (0x040A, 'cp1252'),
    'french': (0x040C, 'cp1252'),
    'german_phonebook': (0x10407, 'cp1252'),
    'danish_norwegian': (0x0406, 'cp1252'),
    'finnish_swedish': (0x041D, 'cp1252'),
    'icelandic': (0x040F, 'cp1252'),
    'portuguese': (0x0816, 'cp1252'),
    'polish': (0x0415, 'cp1250'),
    'czech': (0x0405, 'cp1250'),
    'hungarian': (0x040E, 'cp1250'),
    'croatian': (0x041A, 'cp1250'),
    'romanian': (0x0418, 'cp1250'),
    'slovak': (0x041B, 'cp1250'),
    'slovenian': (0x0424, 'cp1250'),
    'albanian': (0x041C, 'cp1250'),
    'cyrillic_general': (0x0419, 'cp1251'),
    'ukrainian': (0x0422, 'cp1251'),
    'greek': (0x0408, 'cp1253'),
    'turkish': (0x041F, 'cp1254'),
    'hebrew': (0x040D, 'cp1255'),
    'arabic': (0x0401, 'cp1256'),
    'estonian': (0x0425, 'cp1257'),
    'latvian': (0x0426, 'cp1257'),
    'lithuanian': (0x0427, 'cp1257'),
    'vietnamese': (0x042A, 'cp1258'),
    'thai': (0x041E, 'cp874'),
    'japanese': (0x0411, 'cp932'),
    'chinese_prc': (0x0804, 'gbk'),
    'korean_wansung': (0x0412, 'cp949'),
    'chinese_taiwan_stroke': (0x0404, 'cp950'),
}

# SQL collations: sort id, LCID, code page.
SQL_COLLATIONS = {
    'sql_latin1_general_cp1_ci_as': (52, 0x0409, 'cp1252', F_IGNORE_CASE | F_IGNORE_KANA | F_IGNORE_WIDTH),
    'sql_latin1_general_cp1_cs_as': (51, 0x0409, 'cp1252', F_IGNORE_KANA | F_IGNORE_WIDTH),
    'sql_latin1_general_cp1_ci_ai': (54, 0x0409, 'cp1252',
                                     F_IGNORE_CASE | F_IGNORE_ACCENT | F_IGNORE_KANA | F_IGNORE_WIDTH),
}


class Collation:
    def __init__(self, name, lcid, flags, version, sort_id, codepage):
        self.name = name
        self.lcid = lcid
        self.flags = flags
        self.version = version
        self.sort_id = sort_id
        self.codepage = codepage

    @property
    def utf8(self):
        return bool(self.flags & F_UTF8)

    @property
    def encoding(self):
        return 'utf-8' if self.utf8 else self.codepage

    @property
    def case_insensitive(self):
        return bool(self.flags & F_IGNORE_CASE)

    def tds(self):
        info = (self.lcid & 0xFFFFF) | (self.flags << 20) | (self.version << 28)
        return struct.pack('<IB', info, self.sort_id)

    def encode(self, text):
        """Text as this collation stores it: characters outside its code page
        become '?'."""
        return text.encode(self.encoding, errors='replace')

    def fit(self, text):
        return self.encode(text).decode(self.encoding)

    def __eq__(self, other):
        return isinstance(other, Collation) and other.name.lower() == self.name.lower()

    def __hash__(self):
        return hash(self.name.lower())

    def __repr__(self):
        return 'Collation(%s)' % self.name


def lookup(name):
    """The collation of a name such as Latin1_General_CI_AS,
    Polish_100_CI_AS or Latin1_General_100_CI_AS_SC_UTF8; None if unknown."""
    key = name.lower()
    if key in SQL_COLLATIONS:
        sort_id, lcid, codepage, flags = SQL_COLLATIONS[key]
        return Collation(name, lcid, flags, 0, sort_id, codepage)
    parts = key.split('_')
    for cut in range(len(parts), 0, -1):
        family = '_'.join(parts[:cut])
        if family in FAMILIES:
            break
    else:
        return None
    lcid, codepage = FAMILIES[family]
    rest = parts[cut:]
    version = 0
    if rest and rest[0].isdigit():
        version = {'90': 1, '100': 2, '140': 3}.get(rest[0])
        if version is None:
            return None
        rest = rest[1:]
    flags = F_IGNORE_KANA | F_IGNORE_WIDTH
    options = set(rest)
    if 'bin' in options:
        flags = F_BINARY
    elif 'bin2' in options:
        flags = F_BINARY2
    else:
        if 'ci' in options:
            flags |= F_IGNORE_CASE
        elif 'cs' not in options:
            return None
        if 'ai' in options:
            flags |= F_IGNORE_ACCENT
        elif 'as' not in options:
            return None
        if 'ks' in options:
            flags &= ~F_IGNORE_KANA
        if 'ws' in options:
            flags &= ~F_IGNORE_WIDTH
    if 'utf8' in options:
        if version < 2:
            return None
        flags |= F_UTF8
    known = {'ci', 'cs', 'ai', 'as', 'ks', 'ws', 'bin', 'bin2', 'utf8', 'sc', 'vss'}
    if not options <= known:
        return None
    return Collation(name, lcid, flags, version, 0, codepage)


def from_tds(data):
    """A collation read off the wire (a parameter's): matched to a known name
    when possible, else kept by its numbers."""
    info, sort_id = struct.unpack('<IB', data)
    lcid = info & 0xFFFFF
    flags = (info >> 20) & 0xFF
    version = info >> 28
    if sort_id:
        for name, (sid, l, cp, f) in SQL_COLLATIONS.items():
            if sid == sort_id:
                return Collation(name, l, f, 0, sid, cp)
        return Collation('sort_%d' % sort_id, lcid, flags, version, sort_id, 'cp1252')
    for family, (l, cp) in FAMILIES.items():
        if l == lcid:
            return Collation('%s_lcid' % family, lcid, flags, version, 0, cp)
    return Collation('lcid_%x' % lcid, lcid, flags, version, 0, 'cp1252')


DEFAULT = lookup('SQL_Latin1_General_CP1_CI_AS')
