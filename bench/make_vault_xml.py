#!/usr/bin/env python3
"""Writes a KeePass 2 XML file of N entries shaped like a person's vault, for
keepassxc-cli import to turn into a database: logins grouped by purpose, several per site,
e-mail and phone user names, PC pins, expiry on some, notes and custom fields on a few.

    make_vault_xml.py N OUT.xml
"""
import base64
import random
import sys
from xml.sax.saxutils import escape

count = int(sys.argv[1])
out = sys.argv[2]
rng = random.Random(7)
alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&*+-=?@^_"
words = ["shop", "mail", "bank", "forum", "cloud", "news", "games", "travel", "music",
         "photo", "work", "school", "health", "insure", "energy", "market", "social"]


def uuid():
    return base64.b64encode(rng.getrandbits(128).to_bytes(16, "little")).decode()


def secret():
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(12, 24)))


def site(i):
    # Fewer sites than entries: people keep several logins on one site.
    n = i % max(1, count // 3)
    return f"{words[n % len(words)]}{n}.example.{['com', 'org', 'net', 'co.uk'][n % 4]}"


def entry(i):
    kind = rng.random()
    fields = {}
    times = "<CreationTime>2023-0%d-1%dT08:30:00Z</CreationTime>" % (1 + i % 9, i % 10)
    if rng.random() < 0.3:
        times += "<Expires>True</Expires><ExpiryTime>2027-0%d-15T00:00:00Z</ExpiryTime>" % (1 + i % 9)
    else:
        times += "<Expires>False</Expires>"
    if kind < 0.75:
        group = "Internet"
        fields["Title"] = f"{site(i).split('.')[0].capitalize()} account {i}"
        fields["UserName"] = f"user{i}@mail{i % 50}.example.com" if rng.random() < 0.7 else f"user{i}"
        fields["URL"] = f"https://www.{site(i)}/login?next=%2Fhome"
        fields["Password"] = secret()
    elif kind < 0.85:
        group = "Email"
        fields["Title"] = f"Mailbox {i}"
        fields["UserName"] = f"person{i}@mail{i % 50}.example.com"
        fields["Password"] = secret()
    elif kind < 0.95:
        group = "Phones"
        fields["Title"] = f"Carrier {i}"
        fields["UserName"] = "+44 7%03d %06d" % (i % 1000, i)
        fields["Password"] = secret()
    else:
        group = "PC pin"
        fields["Title"] = f"Workstation {i}"
        fields["Password"] = "%06d" % rng.randint(0, 999999)
    if rng.random() < 0.1:
        fields["Notes"] = f"Security question: first pet? Answer {i} — ünïcode ✓"
    custom = ""
    if rng.random() < 0.05:
        custom = f"<String><Key>Recovery code</Key><Value>{escape(secret())}</Value></String>"
    protect = ' ProtectInMemory="True"'
    strings = "".join(
        f"<String><Key>{k}</Key><Value{protect if k == 'Password' else ''}>{escape(v)}</Value></String>"
        for k, v in fields.items())
    return group, f"<Entry><UUID>{uuid()}</UUID><Times>{times}</Times>{strings}{custom}</Entry>"


groups = {}
for i in range(count):
    g, xml = entry(i)
    groups.setdefault(g, []).append(xml)

with open(out, "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n<KeePassFile>'
            "<Meta><Generator>bench</Generator><DatabaseName>Bench</DatabaseName></Meta>"
            f"<Root><Group><UUID>{uuid()}</UUID><Name>Root</Name>")
    for g, entries in groups.items():
        f.write(f"<Group><UUID>{uuid()}</UUID><Name>{g}</Name>")
        f.write("".join(entries))
        f.write("</Group>")
    f.write("</Group></Root></KeePassFile>\n")
