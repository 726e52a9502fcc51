#!/usr/bin/env python3
"""A scripted SNMP responder on loopback for what no real agent sends.

It answers v1/v2c GetRequest and SetRequest messages with hand-built BER
responses. The community chooses the script:
  echo     every requested name back, value "binding I of N"
  surplus  as echo, plus one extra binding
  fewer    as echo, without the last binding
  empty    no bindings at all, error-status 0
  renamed  as echo, each name with an extra sub-identifier 7
  silent   never answers
  request  every requested name back, value "request TAG", TAG the hex
           type of the request PDU (A0 GetRequest, A3 SetRequest)
  peer     every requested name back, value "from ADDRESS" (the sender's)
  types    for 1.3.6.1.4.1.55555.T.0 a value of the type that TYPED lists
           under T; any other name gets NULL
In every script a request that names 1.3.6.1.4.1.55555.9.0 is swallowed.
Usage: scripted_agent.py PORTFILE [LIFETIME-SECONDS]
"""
import socket
import sys
import time

SILENT_OID = "1.3.6.1.4.1.55555.9.0"
TYPES_PREFIX = "1.3.6.1.4.1.55555."
EXTRA_OID = "1.3.6.1.4.1.55555.99.0"


def read_tlv(data, pos):
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(raw)]) + raw
    return head + content


def oid_text(content):
    first = content[0]
    parts = [first // 40, first % 40]
    value = 0
    for byte in content[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(str(p) for p in parts)


def oid_encode(text):
    parts = [int(p) for p in text.split(".")]
    out = bytearray([parts[0] * 40 + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        part >>= 7
        while part:
            chunk.append(0x80 | (part & 0x7F))
            part >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def integer(value):
    return value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True)


def unsigned(value):
    return integer(value)  # a leading zero byte keeps the top bit clear


LONG_OID = "1.3.6.1.4.1" + ".4294967295" * 122
TYPED = {
    1: (0x02, integer(42)),                      # INTEGER
    2: (0x02, integer(-7)),                      # INTEGER, negative
    3: (0x41, unsigned(4294967295)),             # Counter32
    4: (0x46, unsigned(2 ** 40 + 5)),            # Counter64
    5: (0x42, unsigned(7)),                      # Gauge32 (Unsigned32)
    6: (0x43, unsigned(123456)),                 # TimeTicks
    7: (0x40, bytes([192, 0, 2, 1])),            # IpAddress
    8: (0x06, oid_encode("1.3.6.1.2.1.1")),      # OBJECT IDENTIFIER
    10: (0x44, bytes([1, 2, 3])),                # Opaque
    11: (0x05, b""),                             # NULL
    12: (0x80, b""),                             # noSuchObject
    13: (0x81, b""),                             # noSuchInstance
    14: (0x82, b""),                             # endOfMibView
    15: (0x04, b"\x00\xff\x10"),                  # OCTET STRING, not text
    16: (0x06, oid_encode(LONG_OID)),            # OID of 128 long sub-identifiers
}


def typed(name):
    if name.startswith(TYPES_PREFIX) and name.endswith(".0"):
        selector = name[len(TYPES_PREFIX):-2]
        if selector.isdigit() and int(selector) in TYPED:
            return TYPED[int(selector)]
    return (0x05, b"")


def answer(message, peer):
    _, body, _ = read_tlv(message, 0)
    pos = 0
    version_start = pos
    _, _, pos = read_tlv(body, pos)
    version = body[version_start:pos]
    community_start = pos
    _, community, pos = read_tlv(body, pos)
    community_tlv = body[community_start:pos]
    pdu_tag, pdu, _ = read_tlv(body, pos)
    script = community.decode("ascii", "replace")

    pos = 0
    reqid_start = pos
    _, _, pos = read_tlv(pdu, pos)
    reqid = pdu[reqid_start:pos]
    _, _, pos = read_tlv(pdu, pos)  # error-status
    _, _, pos = read_tlv(pdu, pos)  # error-index
    _, bindings, _ = read_tlv(pdu, pos)

    names = []
    pos = 0
    while pos < len(bindings):
        _, binding, pos = read_tlv(bindings, pos)
        _, name, _ = read_tlv(binding, 0)
        names.append(oid_text(name))

    if script == "silent" or SILENT_OID in names:
        return None
    total = len(names)
    values = [(n, "binding %d of %d" % (i + 1, total)) for i, n in enumerate(names)]
    if script == "request":
        values = [(n, "request %02X" % pdu_tag) for n in names]
    elif script == "peer":
        values = [(n, "from %s" % peer[0]) for n in names]
    values = [(n, (0x04, v.encode())) for n, v in values]
    if script == "types":
        values = [(n, typed(n)) for n in names]
    if script == "surplus":
        values.append((EXTRA_OID, (0x04, b"surplus")))
    elif script == "fewer":
        values = values[:-1]
    elif script == "empty":
        values = []
    elif script == "renamed":
        values = [(n + ".7", v) for n, v in values]

    encoded = b"".join(
        tlv(0x30, tlv(0x06, oid_encode(n)) + tlv(tag, v)) for n, (tag, v) in values)
    response = tlv(0xA2, reqid + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x30, encoded))
    return tlv(0x30, version + community_tlv + response)


def main():
    port_file = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 1800.0
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % sock.getsockname()[1])
    import os
    os.replace(port_file + ".tmp", port_file)
    deadline = time.monotonic() + lifetime  # never outlive a forgotten cleanup
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        sock.settimeout(left)
        try:
            message, peer = sock.recvfrom(65535)
        except socket.timeout:
            return
        try:
            reply = answer(message, peer)
        except (IndexError, ValueError):
            continue
        if reply is not None:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
