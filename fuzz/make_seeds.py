#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<target>/seed-*) from the test suite's own cases.

Found crashes are kept beside them as regress-* files; this script never touches those.
Run it again after changing a case here: python3 fuzz/make_seeds.py
"""
import hashlib
import json
import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


def clear(target):
    folder = ROOT / target
    if folder.exists():
        for old in folder.glob("seed-*"):
            old.unlink()


# ---- the service's request parser: one mode byte, then the connection's bytes ----------
requests = {
    "get": "GET /api/vault/list/?category=phone HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Token abc\r\n\r\n",
    "post-form": "POST /api/check-version HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nversion=1.1",
    "post-json": 'POST /api/vault/add/ HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{"category":"email","title":"a@b.co"}   ',
    "expect-continue": "POST /api/credential/add/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
    "head-not-finished": "GET / HTTP/1.1\r\nHost: x\r\n",
    "body-not-finished": "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
    "more-than-announced": "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nab",
    "over-cap": "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
    "at-cap": "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n",
    "conflicting": "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx",
    "same-twice": "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok",
    "negative": "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    "chunked": "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "bare-lf": "GET / HTTP/1.1\nHost: x\r\n\r\n",
    "garbage": "hello\r\n\r\n",
    "absolute": "GET http://x/ HTTP/1.1\r\n\r\n",
    "http2": "GET / HTTP/2.0\r\n\r\n",
    "http10": "GET /api/get-profile HTTP/1.0\r\nAuthorization: Token t\r\n\r\n",
    "no-colon": "GET / HTTP/1.1\r\nHost x\r\n\r\n",
    "long-header": "GET / HTTP/1.1\r\nX-Pad: " + "a" * 300 + "\r\n\r\n",
    "long-line": "GET /" + "a" * 300 + " HTTP/1.1\r\n\r\n",
    "bad-expect": "POST / HTTP/1.1\r\nExpect: later\r\nContent-Length: 1\r\n\r\nx",
    "multipart": "POST /api/credential/list/ HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 62\r\n\r\n--XyZ\r\ncontent-disposition: form-data; name=\"vault_id\"\r\n\r\n7\r\n--XyZ--\r\n",
    "stray-cr": "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
    "control-in-target": "GET /a\x01b HTTP/1.1\r\n\r\n",
    "two-requests": "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
}
clear("fuzz_vaultd_request")
for i, (name, text) in enumerate(requests.items()):
    write("fuzz_vaultd_request", name, bytes([i * 37 % 256]) + text.encode("latin-1"))

# ---- the service's form parser ---------------------------------------------------------
forms = {
    "plain": "version=1.1",
    "several": "account_key=a+b%26c&device_id=%C3%A9t%C3%A9&otp_code=012345",
    "empty-value": "version=",
    "empty": "",
    "no-equals": "version",
    "empty-name": "=1.1",
    "truncated-escape": "version=1%2",
    "bad-hex": "version=%zz",
    "invalid-utf8": "version=%C3%28",
    "repeated": "version=1&version=2",
    "long-value": "version=" + "x" * 200,
    "escaped-value": "version=" + "%78" * 50,
    "query": "category=phone",
    "equals-in-value": "a=b=c&d==",
    "trailing-amp": "a=1&",
    "plus-name": "a+b=c+d",
    "percent-plus": "x=%2B%25%26%3D",
    "many": "&".join(f"f{i}=v{i}" for i in range(20)),
    "utf8-raw": "name=\u00e9t\u00e9&x=\u20ac",
    "nul": "a=%00&b=\x00",
}
clear("fuzz_vaultd_form")
for name, text in forms.items():
    write("fuzz_vaultd_form", name, text)

# ---- the service's multipart parser: content type, line feed, body ---------------------
def part(headers, value, boundary="XyZ"):
    return f"--{boundary}\r\n{headers}\r\n\r\n{value}\r\n"

multipart = {
    "two-fields": ("multipart/form-data; boundary=XyZ",
                   part('Content-Disposition: form-data; name="vault_id"', "12")
                   + part('content-disposition: form-data; name="name"', "Ann") + "--XyZ--\r\n"),
    "utf8-part": ("multipart/form-data; boundary=XyZ",
                  "preamble\r\n" + part('content-disposition: form-data; name="name"\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-transfer-encoding: binary', "Zo\u00eb")
                  + "--XyZ--\r\nepilogue"),
    "empty-and-crlf": ("multipart/form-data; boundary=XyZ",
                       part('content-disposition: form-data; name="a"', "") + part('content-disposition: form-data; name="b"', "x\r\ny") + "--XyZ--"),
    "not-closed": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="a"', "1")),
    "no-boundary": ("multipart/form-data; boundary=XyZ", "vault_id=1"),
    "no-name": ("multipart/form-data; boundary=XyZ", part("content-disposition: form-data", "1") + "--XyZ--"),
    "no-head": ("multipart/form-data; boundary=XyZ", "--XyZ\r\n1\r\n--XyZ--"),
    "file": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="f"; filename="a.txt"', "1") + "--XyZ--"),
    "base64": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="p"\r\ncontent-transfer-encoding: base64', "MQ==") + "--XyZ--"),
    "binary-type": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="p"\r\ncontent-type: application/octet-stream', "1") + "--XyZ--"),
    "repeated": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="a"', "1") * 2 + "--XyZ--"),
    "garbage-after": ("multipart/form-data; boundary=XyZ", "--XyZjunk\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--"),
    "quoted-boundary": ('multipart/form-data; boundary="boundary_.oOo._xyz"', part('content-disposition: form-data; name="vault_id"', "7", "boundary_.oOo._xyz") + "--boundary_.oOo._xyz--\r\n"),
    "case-params": ("Multipart/Form-Data; charset=utf-8; BOUNDARY=q1", part('content-disposition: form-data; name="q"', "1", "q1") + "--q1--"),
    "escaped-name": ("multipart/form-data; boundary=XyZ", part('content-disposition: form-data; name="a\\"b\\\\c"', "1") + "--XyZ--"),
    "unquoted-name": ("multipart/form-data; boundary=XyZ", part("content-disposition: form-data; name=vault_id", "1") + "--XyZ--"),
    "padding": ("multipart/form-data; boundary=XyZ", "--XyZ  \r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--"),
    "not-multipart": ("application/json; boundary=abc", "{}"),
    "empty-boundary": ('multipart/form-data; boundary=""', "----"),
    "unclosed-quote": ('multipart/form-data; boundary="abc', "--abc--"),
    "app-credential": ("multipart/form-data; boundary=vault-boundary-0123abcd",
                       "".join(part(f'content-disposition: form-data; name="{n}"', v, "vault-boundary-0123abcd")
                               for n, v in [("vault_id", "7"), ("name", "Ann Lee"), ("phone_number", "+44 20 7946"),
                                            ("email", "ann@example.org"), ("password", "IHDDpHNzd8O2cmQg"),
                                            ("expiration_date", "2025-03-05")]) + "--vault-boundary-0123abcd--\r\n"),
}
clear("fuzz_vaultd_multipart")
for name, (ctype, body) in multipart.items():
    write("fuzz_vaultd_multipart", name, ctype + "\n" + body)

# ---- the service's JSON body reader ----------------------------------------------------
records = {
    "email": {"category": "email", "title": "a@b.co"},
    "phone": {"category": "phone_number", "title": "98765 43210", "phone_pincode": "+91"},
    "null-pincode": {"category": "website", "title": "x.org", "phone_pincode": None},
    "pin": {"category": "pc_pin", "title": "1234"},
    "bad-category": {"category": "phone", "title": "1"},
    "blank-title": {"category": "email", "title": "   "},
    "number-title": {"category": "email", "title": 5},
    "no-category": {"title": "x"},
    "extra": {"category": "email", "title": "\u00e9\u20ac", "other": [1, 2]},
    "long-title": {"category": "email", "title": "x" * 300},
}
clear("fuzz_vaultd_json")
for name, obj in records.items():
    write("fuzz_vaultd_json", name, json.dumps(obj, ensure_ascii=False))
for name, text in {"array": "[1,2]", "broken": '{"category":"email",', "empty": "",
                   "deep": "[" * 40 + "]" * 40, "dup": '{"category":"email","category":"pc_pin","title":"t"}',
                   "escapes": '{"category":"email","title":"\\u00e9\\n\\ud83d\\ude00"}'}.items():
    write("fuzz_vaultd_json", name, text)

# ---- the application's reply parser: one mode byte, then the bytes ---------------------
json_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
chunked = ("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
           "4;name=value\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-Trailer: t\r\n\r\n")
replies = {
    "length": (0, json_head + 'Content-Length: 11\r\n\r\n{"a":"b c"}'),
    "length-repeated": (0, "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok"),
    "chunked": (0, chunked),
    "chunked-split": (3, chunked),
    "until-close": (0x80, "HTTP/1.1 200 OK\r\n\r\nfirst second"),
    "other-coding": (0x80, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nraw"),
    "http10-bare-lf": (0, "HTTP/1.0 200\nContent-Length: 2\n\nok"),
    "204": (0, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"),
    "304": (0, "HTTP/1.1 304 Not Modified\r\n\r\n"),
    "100-continue": (0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
    "closed-in-head": (0x80, "HTTP/1.1 200 OK\r\nContent-Le"),
    "closed-in-body": (0x80, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nsecret"),
    "closed-in-chunks": (0x80, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
    "not-http": (0, "s3cr3t\r\n\r\n"),
    "bad-status": (0, "HTTP/1.1 2x0 OK\r\n\r\n"),
    "http2": (0, "HTTP/2 200\r\n\r\n"),
    "no-colon": (0, "HTTP/1.1 200 OK\r\nsecret\r\n\r\n"),
    "negative-length": (0, "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n"),
    "lengths-differ": (0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"),
    "chunk-not-hex": (0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx"),
    "chunk-no-end": (0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n"),
    "101": (0, "HTTP/1.1 101 Switching Protocols\r\n\r\n"),
    "over-cap": (0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n"),
    "huge-length": (0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
    "folded": (0, "HTTP/1.1 200 OK\r\nContent-Type: application/json;\r\n charset=utf-8\r\nContent-Length: 2\r\n\r\n{}"),
    "latin1": (0, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=iso-8859-1\r\nContent-Length: 17\r\n\r\n{\"message\":\"\xfc\"} "),
    "utf16": (0, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-16le\r\nContent-Length: 4\r\n\r\n{\x00}\x00"),
    "unknown-charset": (0, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=x-none\r\nContent-Length: 2\r\n\r\n{}"),
    "deep": (0, "HTTP/1.1 200 OK\r\nContent-Length: 140\r\n\r\n" + "[" * 70 + "]" * 70),
    "out-of-range": (0, json_head + "Content-Length: 17\r\n\r\n{\"success\":1e400}"),
    "text-plain": (0, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\n{\"success\":\"1\"} "),
}
clear("fuzz_reply")
for name, (mode, text) in replies.items():
    write("fuzz_reply", name, bytes([mode]) + text.encode("latin-1"))

# ---- the judges: endpoint, status, content type bytes, then the body -------------------
ENDPOINTS = ["version", "signIn", "profile", "vaultList", "addRecord", "editRecord",
             "deleteRecord", "credentialList", "addCredential", "editCredential",
             "deleteCredential", "deleteReminder", "expiring"]
# status byte: index into 200,200,200,200,201,204,400,401,404,422,500,503,302,(raw)
STATUS = {200: 0, 201: 4, 204: 5, 400: 6, 401: 7, 404: 8, 422: 9, 500: 10}
judges = [
    ("version", 200, '{"success":"0","message":"Update required"}'),
    ("version", 200, '{"success":0,"message":"x"}'),
    ("version", 500, '{"success":"0"}'),
    ("version", 200, '{"success":"0","message":5}'),
    ("signIn", 200, '{"success":"1","data":{"token":"abc "}}'),
    ("signIn", 200, '{"success":1,"data":{"token":42}}'),
    ("signIn", 200, '{"success":"1","data":[]}'),
    ("signIn", 401, '{"success":"1","message":"Wrong code"}'),
    ("signIn", 200, '{"success":"0","message":{"a":1}}'),
    ("profile", 200, '{"data":{"customer_name":"abc","expiry_date":"2028-04-29"},"success":"0"}'),
    ("profile", 401, "{}"),
    ("vaultList", 200, '{"data":[{"category":"email","created_at":"2025-03-01T10:15:00Z","entity_id":"8d3f0c52-3b8e-4d7e-9a55-6a2f0e1c9b11","id":1,"phone_pincode":null,"title":"user000001@example.org"},{"category":"phone_number","created_at":"2025-03-01T10:15:00Z","entity_id":"e2","id":2,"phone_pincode":"+44","title":"7946 0000"}],"message":"Vault records loaded.","status":true,"success":"1"}'),
    ("vaultList", 200, '{"success":1,"data":[]}'),
    ("vaultList", 200, '{"success":"1","data":null}'),
    ("vaultList", 200, '{"success":"1","data":{}}'),
    ("vaultList", 200, '{"success":"1","data":[1,{"category":5}]}'),
    ("vaultList", 500, '{"success":"1","data":[]}'),
    ("addRecord", 200, '{"success":"1","data":{"id":17}}'),
    ("addRecord", 201, '{"status":true}'),
    ("addRecord", 400, '{"success":"0","message":""}'),
    ("addRecord", 422, '{"success":false,"message":12}'),
    ("editRecord", 200, '{"success":true,"data":{"id":99}}'),
    ("deleteRecord", 200, '{"success":"1"}'),
    ("deleteRecord", 200, '{"status":true,"message":"Gone"}'),
    ("deleteRecord", 200, '{"success":1}'),
    ("credentialList", 200, '{"success":"0","data":[{"id":1,"vault_id":7,"name":"n","phone_number":"p","email":"e","password":"cGFzcw==","pc_pin":"MTIz","created_date":"2024-01-01T10:00:00Z","expiration_date":"2030-01-01"}],"credentials":[{"id":2}]}'),
    ("credentialList", 200, '{"data":null,"credentials":[{"credential_id":2,"phone":"1","createdDate":"2024-01-01 10:00:00+02:00","nextReminderDate":"2030-01-01T00:00"}]}'),
    ("credentialList", 200, '{"results":[{"id":3,"password":"not base64!"}]}'),
    ("credentialList", 200, '{"credentials":[1]}'),
    ("addCredential", 201, '{"success":1,"credential_id":42}'),
    ("addCredential", 200, '{"success":"1","message":"Saved!"}'),
    ("editCredential", 200, '{"status":true,"credential_id":1}'),
    ("addCredential", 200, '{"success":"0","message":"Dup"}'),
    ("deleteCredential", 204, ""),
    ("deleteCredential", 200, "{}"),
    ("deleteCredential", 200, '{"success":"0","message":"x"}'),
    ("deleteReminder", 200, '{"success":1}'),
    ("deleteReminder", 200, '{"success":"0"}'),
    ("expiring", 200, '{"success":"1","data":[{"credential_id":3,"name":"Work mail","expiration_date":"2026-02-01","days_remaining":5,"vault_title":"Mail"},{"days_remaining":"12"},{"days_remaining":7.5,"name":null}]}'),
    ("expiring", 200, '{"success":true,"status":true,"data":[{"a":1}],"message":{"x":1}}'),
    ("expiring", 200, '{"success":"0","message":"Later"}'),
]
clear("fuzz_judges")
for i, (endpoint, status, body) in enumerate(judges):
    write("fuzz_judges", f"{i:02d}-{endpoint}", bytes([ENDPOINTS.index(endpoint), STATUS[status], 0]) + body.encode("utf-8"))
write("fuzz_judges", "latin1", bytes([12, 0, 2]) + b'{"success":"0","message":"Gespeichert \xfc"}')
write("fuzz_judges", "utf16", bytes([3, 0, 5]) + '{"success":"1","data":[]}'.encode("utf-16-le"))
write("fuzz_judges", "deep", bytes([0, 0, 0]) + b"[" * 70 + b"]" * 70)
write("fuzz_judges", "out-of-range", bytes([11, 0, 0]) + b'{"success":"1","x":1e400}')
write("fuzz_judges", "invalid-utf8", bytes([8, 0, 0]) + b'{"success":"1","message":"\xff"}')

# ---- the settings file: a mode byte, then the file or one typed value ------------------
settings = {
    "readme": (1, '[{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}]'),
    "one": (3, '[{"scheduled_time":"07:04"}]'),
    "blanks": (4, '[{"scheduled_time": "07:30"}, {"scheduled_time": "21:00"}]  '),
    "comment": (5, '[{"scheduled_time":"07:30"}] ; pills'),
    "not-json": (1, "[{scheduled_time:07:30}]"),
    "not-array": (3, '{"scheduled_time":"07:30"}'),
    "no-time": (4, '[{"scheduled_time":"07:30"},{"time":"x"}]'),
    "empty-array": (5, "[]"),
    "url-https": (2, "https://vault.example.org"),
    "url-loopback": (2, "http://127.0.0.1:8787/"),
    "url-user": (2, "https://user:pass@vault.example.org"),
    "url-path": (2, "https://vault.example.org/api"),
    "url-http": (2, "http://vault.example.org"),
    "url-ipv6": (2, "http://[::1]:8787"),
    "whole-file": (0, '[General]\naccount_key=abc\nemail=ann@example.org\nisProtectionEnabled=true\nservice_url=http://localhost:8787\napi_data=[{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}]\nwaterapi_data="[{\\"scheduled_time\\":\\"09:00\\"}]"\n'),
    "whole-file-sections": (0, 'api_data=[1]\n[Other]\napi_data=[{"scheduled_time":"07:30"}]\n[general]\nwalkapi_data=[]\n'),
    "continued": (0, '[General]\nemail=a\\\napi_data=[{"scheduled_time":"07:30"}]\n'),
    "quoted": (0, '[General]\napi_data="[{\\"scheduled_time\\":\\"07:30\\"}]"\n'),
    "variant": (0, '[General]\napi_data=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10)\n'),
    "unbalanced": (1, '[{"scheduled_time":"07:30}]'),
}
clear("fuzz_settings")
for name, (mode, text) in settings.items():
    write("fuzz_settings", name, bytes([mode]) + text.encode("utf-8"))

# ---- the service URL ---------------------------------------------------------------
urls = ["https://vault.example.org", "https://vault.example.org:8443/", "http://127.0.0.1:8787",
        "http://localhost:8787", "http://[::1]:9000", "http://127.5.6.7", "http://vault.example.org",
        "ftp://vault.example.org", "https://user:pw@vault.example.org", "https://vault.example.org/api",
        "https://vault.example.org?x=1", "https://vault.example.org#f", "https://:443", "https://host:0",
        "  https://vault.example.org  ", "", "https://b\u00fccher.example", "https://xn--bcher-kva.example",
        "HTTPS://VAULT.EXAMPLE.ORG", "http://LOCALHOST", "https://vault.example.org:99999",
        "https://[fe80::1%25eth0]", "https://vault example.org", "http://0x7f.1"]
clear("fuzz_service_url")
for i, url in enumerate(urls):
    write("fuzz_service_url", f"{i:02d}", url)

# ---- the PROXY header (version 2) of a trusted proxy, with what follows it ----------------
SIGNATURE = b"\r\n\r\n\0\r\nQUIT\n"
proxy_headers = {
    "ipv4": SIGNATURE + b"\x21\x11\x00\x0c" + bytes([203, 0, 113, 5, 127, 0, 0, 1]) + b"\x9c\x40\x22\x53",
    "ipv6": SIGNATURE + b"\x21\x21\x00\x24" + bytes(range(16)) + bytes(15) + b"\x01" + b"\x9c\x40\x22\x53",
    "local": SIGNATURE + b"\x20\x00\x00\x00",
    "unix": SIGNATURE + b"\x21\x31\x00\xd8" + bytes(216),
    "tlv": SIGNATURE + b"\x21\x11\x00\x13" + bytes([10, 0, 0, 1, 10, 0, 0, 2]) + b"\x00\x50\x00\x51" + b"\x04\x00\x04abcd",
    "then-http": SIGNATURE + b"\x21\x11\x00\x0c" + bytes(12) + b"GET / HTTP/1.1\r\n\r\n",
    "then-tls": SIGNATURE + b"\x21\x11\x00\x0c" + bytes(12) + b"\x16\x03\x01\x00\x05hello",
    "short-address": SIGNATURE + b"\x21\x21\x00\x0c" + bytes(12),
    "version-1": b"PROXY TCP4 203.0.113.5 127.0.0.1 40000 8787\r\n",
    "bad-version": SIGNATURE + b"\x11\x11\x00\x0c" + bytes(12),
    "cut": SIGNATURE + b"\x21\x11\x00\x0c" + bytes(5),
    "http": b"GET / HTTP/1.1\r\n\r\n",
}
clear("fuzz_vaultd_proxy")
for name, data in proxy_headers.items():
    write("fuzz_vaultd_proxy", name, data)
