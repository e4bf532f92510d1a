"""TDS 7.4 framing and the token stream a server writes.

Packets: an 8-byte header (type, status, big-endian length, spid, packet
number, window) and up to the negotiated size in all. A message is the
payload of packets up to the one with the end-of-message bit.
"""

import struct

# Packet types.
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_BULK = 0x07
PKT_TRANSACTION = 0x0E
PKT_LOGIN7 = 0x10
PKT_SSPI = 0x11
PKT_PRELOGIN = 0x12

ST_EOM = 0x01
ST_IGNORE = 0x02
ST_RESET = 0x08
ST_RESET_KEEP_TRAN = 0x10

# Tokens.
TOK_RETURNSTATUS = 0x79
TOK_COLMETADATA = 0x81
TOK_ORDER = 0xA9
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_RETURNVALUE = 0xAC
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_INXACT = 0x04
DONE_COUNT = 0x10
DONE_ATTN = 0x20
DONE_SRVERROR = 0x100

# ENVCHANGE types.
ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_PACKETSIZE = 4
ENV_COLLATION = 7
ENV_BEGINTRAN = 8
ENV_COMMITTRAN = 9
ENV_ROLLBACKTRAN = 10
ENV_RESETACK = 18

HEADER = struct.Struct('>BBHHBB')


class ProtocolError(Exception):
    """The client sent something this server cannot read: the connection ends."""


def ucs2(text):
    return text.encode('utf-16-le')


def b_varchar(text):
    data = ucs2(text)
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = ucs2(text)
    return struct.pack('<H', len(data) // 2) + data


class Reader:
    """Little-endian reads over one message's payload."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ProtocolError('message ends early')
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def u16be(self):
        return struct.unpack('>H', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def u64(self):
        return struct.unpack('<Q', self.take(8))[0]

    def b_varchar(self):
        n = self.u8()
        return self.take(2 * n).decode('utf-16-le')

    def us_varchar(self):
        n = self.u16()
        return self.take(2 * n).decode('utf-16-le')


class TokenStream:
    """Builds a reply; the connection sends it in packets."""

    def __init__(self):
        self.parts = []
        self.size = 0

    def add(self, data):
        self.parts.append(data)
        self.size += len(data)

    def take(self):
        data = b''.join(self.parts)
        self.parts = []
        self.size = 0
        return data

    # -- tokens -------------------------------------------------------------

    def envchange(self, kind, new, old=''):
        if kind in (ENV_COLLATION, ENV_BEGINTRAN, ENV_COMMITTRAN, ENV_ROLLBACKTRAN):
            body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
        elif kind == ENV_RESETACK:
            body = bytes([kind, 0, 0])
        else:
            body = bytes([kind]) + b_varchar(new) + b_varchar(old)
        self.add(bytes([TOK_ENVCHANGE]) + struct.pack('<H', len(body)) + body)

    def message(self, token, number, state, klass, text, server, proc='', line=1):
        body = (struct.pack('<iBB', number, state, klass) + us_varchar(text) + b_varchar(server) +
                b_varchar(proc) + struct.pack('<i', line))
        self.add(bytes([token]) + struct.pack('<H', len(body)) + body)

    def loginack(self, tds_version, prog_name, version):
        body = bytes([1]) + struct.pack('>I', tds_version) + b_varchar(prog_name) + bytes(version)
        self.add(bytes([TOK_LOGINACK]) + struct.pack('<H', len(body)) + body)

    def done(self, status, count=0, token=TOK_DONE, curcmd=0):
        self.add(struct.pack('<BHHQ', token, status, curcmd, count))

    def return_status(self, value):
        self.add(struct.pack('<Bi', TOK_RETURNSTATUS, value))


def split_packets(payload, kind, packet_size, spid, first_number=1, last=True):
    """The payload in packets of at most packet_size bytes; the last carries
    the end-of-message bit when `last`. Returns (bytes, next packet number)."""
    room = packet_size - HEADER.size
    out = []
    number = first_number
    pos = 0
    while True:
        chunk = payload[pos:pos + room]
        pos += len(chunk)
        final = pos >= len(payload)
        status = ST_EOM if (final and last) else 0
        out.append(HEADER.pack(kind, status, len(chunk) + HEADER.size, spid, number & 0xFF, 0))
        out.append(chunk)
        number += 1
        if final:
            break
    return b''.join(out), number
