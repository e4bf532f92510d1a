"""A client's session: PRELOGIN, LOGIN7, then requests (SQL batches, RPCs,
transaction-manager requests, ATTENTION) until the client leaves."""

import struct
import threading
import traceback

import login as login_mod
from connection import Cancelled
from protocol import (DONE_ATTN, DONE_ERROR, ENV_COLLATION, ENV_DATABASE, ENV_LANGUAGE, ENV_PACKETSIZE, ENV_RESETACK,
                      PKT_ATTENTION, PKT_LOGIN7, PKT_PRELOGIN, PKT_REPLY, PKT_RPC, PKT_SQL_BATCH, PKT_TRANSACTION,
                      ST_IGNORE, ST_RESET, ST_RESET_KEEP_TRAN, TOK_ERROR, TOK_INFO, ProtocolError, Reader,
                      TokenStream)

TDS74 = 0x74000004


class ServerState:
    """What every session shares: the databases and the one login."""

    def __init__(self, data_dir, user, password, name, collation=None):
        import engine
        self.server = engine.Server(data_dir, name, collation)
        self.user = user
        self.password = password
        self.name = name
        self.lock = threading.Lock()

    def close(self):
        self.server.close()


def read_all_headers(r):
    """ALL_HEADERS (TDS 7.2+): the transaction descriptor, if any."""
    start = r.pos
    total = r.u32()
    descriptor = 0
    while r.pos < start + total:
        length = r.u32()
        kind = r.u16()
        body = r.take(length - 6)
        if kind == 2 and len(body) >= 8:
            descriptor = struct.unpack('<Q', body[:8])[0]
    r.pos = start + total
    return descriptor


class Session:
    def __init__(self, conn, state, note):
        self.conn = conn
        self.state = state
        self.note = note
        self.login = None
        self.ctx = None  # engine.SessionContext once logged in

    # -- life -------------------------------------------------------------------

    def run(self):
        try:
            if not self.handshake():
                return
            while True:
                kind, payload, status = self.conn.read_message()
                self.handle(kind, payload, status)
        except (EOFError, ConnectionError, OSError):
            pass
        except ProtocolError as e:
            self.note('protocol error: %s' % e)
        except Exception:  # noqa: BLE001 - a server bug must not kill the listener
            self.note('internal error:\n' + traceback.format_exc())
        finally:
            if self.ctx is not None:
                self.ctx.close()
            self.conn.close()

    def handshake(self):
        kind, payload, _status = self.conn.read_message()
        if kind != PKT_PRELOGIN:
            raise ProtocolError('expected PRELOGIN, got packet type 0x%02x' % kind)
        options = login_mod.parse_prelogin(payload)
        self.note('PRELOGIN options %s' % {k: v.hex() for k, v in options.items()})
        self.conn.send_raw_message(PKT_REPLY, login_mod.prelogin_reply(options))
        kind, payload, _status = self.conn.read_message()
        if kind != PKT_LOGIN7:
            raise ProtocolError('expected LOGIN7, got packet type 0x%02x (TLS is not offered)' % kind)
        lg = login_mod.Login7(payload)
        self.login = lg
        self.note(lg.describe())
        out = TokenStream()
        server = self.state.server
        if lg.user_name != self.state.user or lg.password != self.state.password:
            out.message(TOK_ERROR, 18456, 1, 14, "Login failed for user '%s'." % lg.user_name, self.state.name)
            out.done(DONE_ERROR)
            self.conn.write(out.take())
            self.conn.end_message()
            return False
        database = lg.database or 'master'
        db = server.find_database(database)
        if db is None:
            out.message(TOK_ERROR, 4060, 1, 11,
                        'Cannot open database "%s" requested by the login. The login failed.' % database,
                        self.state.name)
            out.message(TOK_ERROR, 18456, 1, 14, "Login failed for user '%s'." % lg.user_name, self.state.name)
            out.done(DONE_ERROR)
            self.conn.write(out.take())
            self.conn.end_message()
            return False
        size = lg.packet_size if 512 <= lg.packet_size <= 32767 else 4096
        import engine
        self.ctx = engine.SessionContext(server, db, odbc=lg.odbc, spid=self.conn.spid, note=self.note)
        out.envchange(ENV_DATABASE, db.name, 'master')
        out.message(TOK_INFO, 5701, 2, 0, "Changed database context to '%s'." % db.name, self.state.name)
        out.envchange(ENV_COLLATION, db.collation.tds(), b'')
        out.envchange(ENV_LANGUAGE, 'us_english', '')
        out.message(TOK_INFO, 5703, 1, 0, 'Changed language setting to us_english.', self.state.name)
        major, minor, build, _sub = login_mod.SERVER_VERSION
        out.loginack(TDS74, 'Microsoft SQL Server', (major, minor, build >> 8, build & 0xFF))
        out.envchange(ENV_PACKETSIZE, str(size), '4096')
        out.done(0)
        self.conn.write(out.take())
        self.conn.end_message()
        self.conn.packet_size = size
        return True

    # -- requests -----------------------------------------------------------------

    def handle(self, kind, payload, status):
        conn = self.conn
        if kind == PKT_ATTENTION:
            # Nothing is running: the reply is over already; acknowledge.
            self.acknowledge_attention()
            return
        if status & ST_IGNORE:
            out = TokenStream()
            out.done(DONE_ERROR)
            conn.write(out.take())
            conn.end_message()
            return
        if status & (ST_RESET | ST_RESET_KEEP_TRAN):
            self.ctx.reset(keep_transaction=bool(status & ST_RESET_KEEP_TRAN))
            # The acknowledgement opens the reply.
            ack = TokenStream()
            ack.envchange(ENV_RESETACK, b'')
            conn.pending += ack.take()
        r = Reader(payload)
        try:
            if kind == PKT_SQL_BATCH:
                read_all_headers(r)
                text = payload[r.pos:].decode('utf-16-le', errors='surrogatepass')
                self.note('SQL batch: %r' % text)
                self.ctx.run_batch(text, conn)
            elif kind == PKT_RPC:
                read_all_headers(r)
                self.ctx.run_rpc(r, conn)
            elif kind == PKT_TRANSACTION:
                read_all_headers(r)
                self.ctx.run_transaction_request(r, conn)
            else:
                raise ProtocolError('unexpected packet type 0x%02x' % kind)
        except Cancelled:
            conn.attention = False
            out = TokenStream()
            out.done(DONE_ATTN)
            conn.pending += out.take()
            conn.end_message()
            self.note('cancelled by ATTENTION')
            return
        conn.end_message()
        if conn.poll_attention():
            self.acknowledge_attention()

    def acknowledge_attention(self):
        self.conn.attention = False
        out = TokenStream()
        out.done(DONE_ATTN)
        self.conn.pending = bytearray()
        self.conn.write(out.take())
        self.conn.end_message()
        self.note('ATTENTION acknowledged')
