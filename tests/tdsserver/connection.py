"""One client connection: reading messages, writing replies in packets, and
watching for ATTENTION while a reply is being written."""

import select
import socket
import struct

from protocol import HEADER, PKT_ATTENTION, PKT_REPLY, ST_EOM, ProtocolError


class Cancelled(Exception):
    """The client sent ATTENTION while a reply was being written."""


class Connection:
    def __init__(self, sock, spid, trace=None):
        self.sock = sock
        self.spid = spid
        self.trace = trace  # callable(direction, bytes) or None
        self.packet_size = 4096
        self.pending = bytearray()  # reply bytes not yet in a packet
        self.packet_number = 1
        self.attention = False  # an ATTENTION arrived and is not answered yet
        self.queued = []  # whole messages read while watching for ATTENTION
        self.inbuf = bytearray()

    # -- reading ------------------------------------------------------------

    def _recv_exact(self, n):
        while len(self.inbuf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.inbuf += chunk
        out = bytes(self.inbuf[:n])
        del self.inbuf[:n]
        return out

    def _read_packet(self):
        header = self._recv_exact(HEADER.size)
        kind, status, length, _spid, _number, _window = HEADER.unpack(header)
        if length < HEADER.size:
            raise ProtocolError('packet length %d' % length)
        body = self._recv_exact(length - HEADER.size)
        if self.trace:
            self.trace('in', header + body)
        return kind, status, body

    def read_message(self):
        """(type, payload, status of the last packet) of the next whole message."""
        if self.queued:
            return self.queued.pop(0)
        kind, status, body = self._read_packet()
        parts = [body]
        while not status & ST_EOM:
            k, status, body = self._read_packet()
            if k == PKT_ATTENTION:
                # The client gave up sending this request.
                return PKT_ATTENTION, b'', status
            parts.append(body)
        return kind, b''.join(parts), status

    def poll_attention(self):
        """Reads what the client sent while a reply is being written: an
        ATTENTION marks the reply cancelled; anything else waits its turn."""
        while True:
            if not self.inbuf:
                ready, _, _ = select.select([self.sock], [], [], 0)
                if not ready:
                    return self.attention
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError
                self.inbuf += chunk
            if len(self.inbuf) < HEADER.size:
                return self.attention
            length = struct.unpack('>H', self.inbuf[2:4])[0]
            if len(self.inbuf) < length:
                return self.attention
            kind, status, body = self._read_packet()
            if kind == PKT_ATTENTION:
                self.attention = True
            else:
                parts = [body]
                while not status & ST_EOM:
                    kind2, status, body = self._read_packet()
                    parts.append(body)
                self.queued.append((kind, b''.join(parts), status))

    # -- writing ------------------------------------------------------------

    def _send_packet(self, chunk, last):
        status = ST_EOM if last else 0
        data = HEADER.pack(PKT_REPLY, status, len(chunk) + HEADER.size, self.spid, self.packet_number & 0xFF,
                           0) + bytes(chunk)
        self.packet_number += 1
        if self.trace:
            self.trace('out', data)
        self.sock.sendall(data)

    def write(self, data):
        """Adds reply bytes; whole packets go out at once. Raises Cancelled when
        the client sent ATTENTION meanwhile."""
        self.pending += data
        room = self.packet_size - HEADER.size
        if len(self.pending) > room:
            while len(self.pending) > room:
                self._send_packet(self.pending[:room], False)
                del self.pending[:room]
            if self.poll_attention():
                raise Cancelled

    def end_message(self):
        room = self.packet_size - HEADER.size
        while len(self.pending) > room:
            self._send_packet(self.pending[:room], False)
            del self.pending[:room]
        self._send_packet(self.pending, True)
        self.pending = bytearray()
        self.packet_number = 1

    def send_raw_message(self, kind, payload):
        """A whole message of another type (PRELOGIN reply), unsplit."""
        data = HEADER.pack(kind, ST_EOM, len(payload) + HEADER.size, self.spid, 1, 0) + payload
        if self.trace:
            self.trace('out', data)
        self.sock.sendall(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

