#!/usr/bin/env python3
"""SMTP server for the e-mail tests (aiosmtpd), on 127.0.0.1 and a free port.

Writes the port to --ready once listening; each connection adds a line to
<outdir>/connections.log. Every AUTH command is recorded in
<outdir>/auth.log before it is answered, so a test can tell whether the client
ever tried to authenticate. Each accepted message goes to <outdir>/msg-<n>/:
raw.eml, envelope.txt ("from\\t..." and "rcpt\\t..." lines), summary.txt
(decoded headers, the display names of From and To as "From-names" and
"To-names" joined by "|", and attachment names, "key\\tvalue" lines), body.txt and
att-<i>.bin (attachment bytes). Stops on SIGTERM.
"""

import argparse
import asyncio
import email
import email.policy
import os
import signal
import logging
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, syntax

# aiosmtpd itself warns about its own deprecated Session.login_data.
logging.getLogger("mail.log").setLevel(logging.ERROR)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--tls", choices=["starttls", "none", "implicit"], default="starttls")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--outdir", required=True)
    p.add_argument("--ready", required=True)
    return p.parse_args()


ARGS = parse_args()


def append_auth_log(line):
    with open(os.path.join(ARGS.outdir, "auth.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        with open(os.path.join(ARGS.outdir, "connections.log"), "a") as f:
            f.write("connect\n")
        super().connection_made(transport)

    @syntax("AUTH <mechanism>")
    async def smtp_AUTH(self, arg):
        append_auth_log("AUTH " + (arg.split()[0] if arg else ""))
        return await super().smtp_AUTH(arg)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == ARGS.user
          and auth_data.password.decode() == ARGS.password)
    append_auth_log("login %s %s" % (auth_data.login.decode(errors="replace")
                                     if isinstance(auth_data, LoginPassword) else "?",
                                     "ok" if ok else "fail"))
    return AuthResult(success=ok, handled=False)


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        folder = os.path.join(ARGS.outdir, "msg-%d" % self.count)
        os.makedirs(folder)
        raw = envelope.original_content or envelope.content
        with open(os.path.join(folder, "raw.eml"), "wb") as f:
            f.write(raw)
        with open(os.path.join(folder, "envelope.txt"), "w", encoding="utf-8") as f:
            f.write("from\t%s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("rcpt\t%s\n" % r)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        lines = []
        for name in ("From", "To", "Cc", "Subject", "Message-ID", "Date"):
            if msg[name] is not None:
                lines.append("%s\t%s" % (name, str(msg[name])))
        for name in ("From", "To"):
            if msg[name] is not None:
                names = "|".join(a.display_name for a in msg[name].addresses)
                lines.append("%s-names\t%s" % (name, names))
        lines.append("Bcc-present\t%d" % (1 if msg["Bcc"] is not None else 0))
        body = msg.get_body(preferencelist=("html", "plain"))
        body_text = body.get_content() if body is not None else ""
        lines.append("Body-type\t%s" % (body.get_content_type() if body is not None else ""))
        with open(os.path.join(folder, "body.txt"), "w", encoding="utf-8", newline="") as f:
            f.write(body_text)
        for i, part in enumerate(msg.iter_attachments()):
            lines.append("Attachment\t%s" % part.get_filename())
            with open(os.path.join(folder, "att-%d.bin" % i), "wb") as f:
                f.write(part.get_payload(decode=True))
        with open(os.path.join(folder, "summary.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return "250 OK"


async def main():
    context = None
    if ARGS.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(ARGS.cert, ARGS.key)
    handler = Handler()

    def factory():
        return RecordingSMTP(
            handler,
            hostname="smtp.teste",
            authenticator=authenticator,
            tls_context=context if ARGS.tls == "starttls" else None,
            require_starttls=ARGS.tls == "starttls",
            # Without TLS the server still offers AUTH, so a client that
            # would send credentials in clear is caught in auth.log.
            auth_require_tls=ARGS.tls == "starttls",
            auth_required=bool(ARGS.user),
        )

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, host="127.0.0.1", port=0,
        ssl=context if ARGS.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    tmp = ARGS.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, ARGS.ready)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
