"""PRELOGIN and LOGIN7: what the client asks for, and the replies."""

import struct

from protocol import ProtocolError, Reader

# PRELOGIN options.
PL_VERSION = 0
PL_ENCRYPTION = 1
PL_INSTOPT = 2
PL_THREADID = 3
PL_MARS = 4
PL_TERMINATOR = 0xFF

ENCRYPT_OFF = 0
ENCRYPT_ON = 1
ENCRYPT_NOT_SUP = 2
ENCRYPT_REQ = 3

# The version this server answers with: SQL Server 2019 (15.0.2000).
SERVER_VERSION = (15, 0, 2000, 0)


def parse_prelogin(payload):
    options = {}
    r = Reader(payload)
    while True:
        token = r.u8()
        if token == PL_TERMINATOR:
            break
        offset = r.u16be()
        length = r.u16be()
        options[token] = payload[offset:offset + length]
    return options


def prelogin_reply(client_options):
    """VERSION, ENCRYPTION (not supported: the login goes in clear),
    INSTOPT (any instance name matches), THREADID, MARS (off)."""
    major, minor, build, sub = SERVER_VERSION
    entries = [
        (PL_VERSION, struct.pack('>BBHH', major, minor, build, sub)),
        (PL_ENCRYPTION, bytes([ENCRYPT_NOT_SUP])),
        (PL_INSTOPT, b'\x00'),
        (PL_THREADID, b''),
        (PL_MARS, b'\x00'),
    ]
    head_size = 5 * len(entries) + 1
    head = bytearray()
    body = bytearray()
    for token, data in entries:
        head += struct.pack('>BHH', token, head_size + len(body), len(data))
        body += data
    head.append(PL_TERMINATOR)
    return bytes(head + body)


def client_wants_encryption(client_options):
    value = client_options.get(PL_ENCRYPTION, b'\x02')
    return bool(value) and value[0] in (ENCRYPT_ON, ENCRYPT_REQ)


def deobfuscate_password(data):
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return out.decode('utf-16-le')


class Login7:
    FIELDS = ['host_name', 'user_name', 'password', 'app_name', 'server_name', 'extension', 'library_name',
              'language', 'database']

    def __init__(self, payload):
        r = Reader(payload)
        self.length = r.u32()
        self.tds_version = r.u32()
        self.packet_size = r.u32()
        self.client_version = r.u32()
        self.client_pid = r.u32()
        self.connection_id = r.u32()
        self.flags1 = r.u8()
        self.flags2 = r.u8()
        self.type_flags = r.u8()
        self.flags3 = r.u8()
        self.time_zone = r.i32()
        self.lcid = r.u32()
        values = {}
        for name in self.FIELDS:
            offset = r.u16()
            count = r.u16()
            if name == 'password':
                values[name] = deobfuscate_password(payload[offset:offset + 2 * count])
            elif name == 'extension':
                values[name] = (offset, count)
            else:
                values[name] = payload[offset:offset + 2 * count].decode('utf-16-le')
        self.client_id = r.take(6)
        for name, value in values.items():
            setattr(self, name, value)
        if self.length > len(payload):
            raise ProtocolError('LOGIN7 shorter than it says')

    @property
    def odbc(self):
        # fODBC: the client wants the ODBC session defaults.
        return bool(self.flags2 & 0x02)

    def describe(self):
        """Every field but the password, for the trace."""
        return ('LOGIN7 tds=%08x packet=%d flags=%02x/%02x/%02x/%02x lcid=%d host=%r user=%r app=%r '
                'server=%r library=%r language=%r database=%r' %
                (self.tds_version, self.packet_size, self.flags1, self.flags2, self.type_flags, self.flags3,
                 self.lcid, self.host_name, self.user_name, self.app_name, self.server_name, self.library_name,
                 self.language, self.database))
