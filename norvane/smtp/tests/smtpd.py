#!/usr/bin/python3
# SMTP server for the mail tests (Debian's aiosmtpd): STARTTLS required,
# PLAIN/LOGIN only after STARTTLS, one account.  Every accepted message is
# written to <out>/<n>.eml with the envelope in its first two lines.
import argparse, asyncio, os, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--cert", required=True)
p.add_argument("--key", required=True)
p.add_argument("--user", required=True)
p.add_argument("--password", required=True)
p.add_argument("--out", required=True)
a = p.parse_args()

class Store:
    def __init__(self):
        self.n = 0
    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        tmp = os.path.join(a.out, "%d.tmp" % self.n)
        with open(tmp, "wb") as f:
            f.write(("MAIL FROM:%s\nRCPT TO:%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
            f.write(envelope.original_content or envelope.content)
        os.rename(tmp, os.path.join(a.out, "%d.eml" % self.n))
        return "250 OK"

def check(server, session, envelope, mechanism, data):
    ok = data.login == a.user.encode() and data.password == a.password.encode()
    return AuthResult(success=ok, handled=False)

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(a.cert, a.key)
c = Controller(Store(), hostname="127.0.0.1", port=a.port, tls_context=ctx, require_starttls=True,
               auth_required=True, auth_require_tls=True, authenticator=check)
c.start()
print("ready", flush=True)
try:
    while True:
        time.sleep(3600)
except KeyboardInterrupt:
    pass
