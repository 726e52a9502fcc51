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
In every script a request that names 1.3.6.1.4.1.55555.9.0 is swallowed.
Usage: scripted_agent.py PORTFILE [LIFETIME-SECONDS]
"""
import socket
import sys
import time

SILENT_OID = "1.3.6.1.4.1.55555.9.0"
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


def answer(message):
    _, body, _ = read_tlv(message, 0)
    pos = 0
    version_start = pos
    _, _, pos = read_tlv(body, pos)
    version = body[version_start:pos]
    community_start = pos
    _, community, pos = read_tlv(body, pos)
    community_tlv = body[community_start:pos]
    _, pdu, _ = read_tlv(body, pos)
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
    if script == "surplus":
        values.append((EXTRA_OID, "surplus"))
    elif script == "fewer":
        values = values[:-1]
    elif script == "empty":
        values = []
    elif script == "renamed":
        values = [(n + ".7", v) for n, v in values]

    encoded = b"".join(
        tlv(0x30, tlv(0x06, oid_encode(n)) + tlv(0x04, v.encode())) for n, v in values)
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
            reply = answer(message)
        except (IndexError, ValueError):
            continue
        if reply is not None:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
