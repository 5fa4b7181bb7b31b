"""A checker of IMAP4rev1 ENVELOPE, BODY and BODYSTRUCTURE texts against
the formal syntax of RFC 3501 (section 9), strict where the server must be:
quoted strings hold 7-bit characters other than CR and LF, literals announce
their exact length and hold no NUL, multiparts have at least one part, text
parts carry their line count and message/rfc822 parts their envelope, body
and line count. A BODYSTRUCTURE must carry every extension member up to the
location, as this server always writes them.

As a module: check_envelope(data), check_body(data), check_bodystructure(data)
raise GrammarError on a text that does not parse, and check_response(data)
on a whole server response (a line without its final CR LF, its literals
inside) that RFC 3501 section 7 does not allow: status and data responses,
continuations, and FETCH responses item by item. As a script it reads a
file of records, each "KIND LENGTH" LF, LENGTH bytes, LF, where KIND is
ENVELOPE, BODY or BODYSTRUCTURE, and exits 1 after listing every record
that does not parse.
"""
import re
import sys


class GrammarError(ValueError):
    pass


class _Parser:
    def __init__(self, data):
        self.data = data if isinstance(data, bytes) else data.encode("utf-8")
        self.pos = 0

    def fail(self, what):
        near = self.data[self.pos:self.pos + 30]
        raise GrammarError(f"{what} at offset {self.pos} near {near!r}")

    def peek(self, n=1):
        return self.data[self.pos:self.pos + n]

    def expect(self, token):
        if self.data[self.pos:self.pos + len(token)] != token:
            self.fail(f"expected {token!r}")
        self.pos += len(token)

    def accept(self, token):
        if self.data[self.pos:self.pos + len(token)] == token:
            self.pos += len(token)
            return True
        return False

    def sp(self):
        self.expect(b" ")

    def end(self):
        if self.pos != len(self.data):
            self.fail("trailing data")

    # Atoms.

    def number(self):
        m = re.compile(rb"[0-9]+").match(self.data, self.pos)
        if not m:
            self.fail("expected a number")
        self.pos = m.end()
        return int(m.group())

    def nil(self):
        if self.data[self.pos:self.pos + 3].upper() == b"NIL":
            self.pos += 3
            return True
        return False

    def quoted(self):
        self.expect(b'"')
        out = bytearray()
        while True:
            if self.pos >= len(self.data):
                self.fail("unterminated quoted string")
            c = self.data[self.pos]
            self.pos += 1
            if c == 0x22:
                return bytes(out)
            if c == 0x5C:
                if self.peek() not in (b'"', b"\\"):
                    self.fail("backslash before a character that is not special")
                out += self.peek()
                self.pos += 1
                continue
            if c in (0x0D, 0x0A) or c == 0 or c >= 0x80:
                self.pos -= 1
                self.fail("character not allowed in a quoted string")
            out.append(c)

    def literal(self):
        self.expect(b"{")
        count = self.number()
        self.expect(b"}\r\n")
        text = self.data[self.pos:self.pos + count]
        if len(text) != count:
            self.fail("literal shorter than announced")
        if b"\0" in text:
            self.fail("NUL in a literal")
        self.pos += count
        return text

    def string(self):
        """Answers (value, was_quoted)."""
        if self.peek() == b'"':
            return self.quoted(), True
        if self.peek() == b"{":
            return self.literal(), False
        self.fail("expected a string")

    def nstring(self):
        if self.nil():
            return None
        return self.string()[0]

    # ENVELOPE.

    def address(self):
        self.expect(b"(")
        for i in range(4):
            if i:
                self.sp()
            self.nstring()
        self.expect(b")")

    def address_list(self):
        if self.nil():
            return
        self.expect(b"(")
        self.address()
        while self.peek() == b"(":
            self.address()
        self.expect(b")")

    def envelope(self):
        self.expect(b"(")
        self.nstring()  # date
        self.sp()
        self.nstring()  # subject
        for _ in range(6):  # from, sender, reply-to, to, cc, bcc
            self.sp()
            self.address_list()
        self.sp()
        self.nstring()  # in-reply-to
        self.sp()
        self.nstring()  # message-id
        self.expect(b")")

    # BODY and BODYSTRUCTURE.

    def fld_param(self):
        if self.nil():
            return
        self.expect(b"(")
        self.string()
        self.sp()
        self.string()
        while self.accept(b" "):
            self.string()
            self.sp()
            self.string()
        self.expect(b")")

    def fld_dsp(self):
        if self.nil():
            return
        self.expect(b"(")
        self.string()
        self.sp()
        self.fld_param()
        self.expect(b")")

    def fld_lang(self):
        if self.peek() != b"(":
            self.nstring()
            return
        self.expect(b"(")
        self.string()
        while self.accept(b" "):
            self.string()
        self.expect(b")")

    def extension(self):
        if self.accept(b"("):
            self.extension()
            while self.accept(b" "):
                self.extension()
            self.expect(b")")
        elif self.peek().isdigit():
            self.number()
        else:
            self.nstring()

    def ext_tail(self):
        """[SP dsp [SP lang [SP loc *(SP extension)]]]; answers the count."""
        count = 0
        for member in (self.fld_dsp, self.fld_lang, self.nstring):
            if not self.accept(b" "):
                return count
            member()
            count += 1
        while self.accept(b" "):
            self.extension()
        return count

    def fields(self):
        self.fld_param()
        self.sp()
        self.nstring()  # id
        self.sp()
        self.nstring()  # description
        self.sp()
        self.string()  # encoding
        self.sp()
        self.number()  # octets

    def body(self, extended):
        self.expect(b"(")
        if self.peek() == b"(":
            self.multipart(extended)
        else:
            self.one_part(extended)
        self.expect(b")")

    def multipart(self, extended):
        self.body(extended)
        while self.peek() == b"(":
            self.body(extended)
        self.sp()
        self.string()  # subtype
        if extended:
            self.sp()
            self.fld_param()
            if self.ext_tail() < 3:
                self.fail("BODYSTRUCTURE multipart without all its extension data")
        elif self.peek() == b" ":
            self.fail("extension data in BODY")

    def one_part(self, extended):
        mtype, mtype_quoted = self.string()
        self.sp()
        subtype, subtype_quoted = self.string()
        self.sp()
        self.fields()
        if mtype_quoted and mtype.upper() == b"TEXT":
            self.sp()
            self.number()
        elif (mtype_quoted and subtype_quoted and mtype.upper() == b"MESSAGE"
              and subtype.upper() == b"RFC822"):
            self.sp()
            self.envelope()
            self.sp()
            self.body(extended)
            self.sp()
            self.number()
        if extended:
            self.sp()
            self.nstring()  # md5
            if self.ext_tail() < 3:
                self.fail("BODYSTRUCTURE part without all its extension data")
        elif self.peek() == b" ":
            self.fail("extension data in BODY")


    # Responses.

    def atom(self, extra=b""):
        """1*ATOM-CHAR, and the characters of `extra`."""
        start = self.pos
        while self.pos < len(self.data):
            c = self.data[self.pos:self.pos + 1]
            if c in b'(){ %*"\\]' or ord(c) < 0x21 or ord(c) > 0x7e:
                if c not in extra:
                    break
            self.pos += 1
        if self.pos == start:
            self.fail("expected an atom")
        return self.data[start:self.pos]

    def astring(self):
        if self.peek() in (b'"', b"{"):
            return self.string()[0]
        return self.atom(b"]")

    def flag(self):
        if self.accept(b"\\"):
            if self.accept(b"*"):
                return
        self.atom()

    def flag_list(self):
        self.expect(b"(")
        if self.accept(b")"):
            return
        self.flag()
        while self.accept(b" "):
            self.flag()
        self.expect(b")")

    def text(self):
        """1*TEXT-CHAR: anything but CR and LF to the end."""
        rest = self.data[self.pos:]
        if not rest or b"\r" in rest or b"\n" in rest:
            self.fail("expected text")
        self.pos = len(self.data)

    def resp_text(self):
        if self.accept(b"["):
            # A code and its arguments, up to the closing bracket.
            end = self.data.find(b"]", self.pos)
            if end <= self.pos:
                self.fail("unclosed response code")
            self.pos = end + 1
            if self.accept(b" "):
                self.text()
            return
        self.text()

    def section(self):
        """[section]<origin>? after BODY."""
        self.expect(b"[")
        end = self.data.find(b"]", self.pos)
        if end < 0:
            self.fail("unclosed section")
        spec = self.data[self.pos:end]
        if re.search(rb"(^|\.)0(\.|$)", spec):
            self.fail("part number 0")
        self.pos = end + 1
        if self.accept(b"<"):
            self.number()
            self.expect(b">")

    def msg_att(self):
        self.expect(b"(")
        seen = set()
        while True:
            name = re.compile(rb"[A-Z0-9.]+").match(self.data, self.pos)
            if not name:
                self.fail("expected a FETCH item")
            key = name.group()
            self.pos = name.end()
            if key == b"BODY" and self.peek() == b"[":
                self.section()
                self.sp()
                self.nstring()
            else:
                if key in seen:
                    self.fail(f"{key!r} twice")
                seen.add(key)
                self.sp()
                if key == b"FLAGS":
                    self.flag_list()
                elif key in (b"UID", b"RFC822.SIZE"):
                    self.number()
                elif key == b"INTERNALDATE":
                    self.quoted()
                elif key == b"ENVELOPE":
                    self.envelope()
                elif key == b"BODY":
                    self.body(False)
                elif key == b"BODYSTRUCTURE":
                    self.body(True)
                elif key in (b"RFC822", b"RFC822.HEADER", b"RFC822.TEXT"):
                    self.nstring()
                else:
                    self.fail(f"unknown FETCH item {key!r}")
            if not self.accept(b" "):
                break
        self.expect(b")")

    def mailbox_data(self, word):
        if word == b"FLAGS":
            self.sp()
            self.flag_list()
        elif word in (b"LIST", b"LSUB"):
            self.sp()
            self.flag_list()
            self.sp()
            if not self.nil():
                self.quoted()
            self.sp()
            self.astring()
        elif word == b"SEARCH":
            while self.accept(b" "):
                if self.number() == 0:
                    self.fail("message number 0")
        elif word == b"STATUS":
            self.sp()
            self.astring()
            self.sp()
            self.expect(b"(")
            if not self.accept(b")"):
                while True:
                    self.atom()
                    self.sp()
                    self.number()
                    if not self.accept(b" "):
                        break
                self.expect(b")")
        elif word in (b"CAPABILITY", b"ID", b"NAMESPACE", b"QUOTA",
                      b"QUOTAROOT"):
            self.sp()
            self.text()
        else:
            self.fail(f"unknown response {word!r}")

    def response(self):
        if self.accept(b"+"):
            if self.accept(b" "):
                self.text()
            return
        if self.accept(b"* "):
            if self.peek().isdigit():
                n = self.number()
                self.sp()
                word = self.atom()
                if word == b"FETCH":
                    if n == 0:
                        self.fail("message number 0")
                    self.sp()
                    self.msg_att()
                elif word not in (b"EXISTS", b"RECENT", b"EXPUNGE"):
                    self.fail(f"unknown response {word!r}")
                elif word == b"EXPUNGE" and n == 0:
                    self.fail("message number 0")
                return
            word = self.atom()
            if word in (b"OK", b"NO", b"BAD", b"BYE", b"PREAUTH"):
                self.sp()
                self.resp_text()
            else:
                self.mailbox_data(word)
            return
        tag = re.compile(rb"[\x21-\x7e]+").match(self.data, self.pos)
        if not tag or b"+" in tag.group():
            self.fail("expected a tag")
        self.pos = tag.end()
        self.sp()
        word = self.atom()
        if word not in (b"OK", b"NO", b"BAD"):
            self.fail(f"tagged {word!r}")
        self.sp()
        self.resp_text()


def check_response(data):
    """One whole server response without its final CR LF, literals inside."""
    p = _Parser(data)
    p.response()
    p.end()


def check_envelope(data):
    p = _Parser(data)
    p.envelope()
    p.end()


def check_body(data):
    p = _Parser(data)
    p.body(False)
    p.end()


def check_bodystructure(data):
    p = _Parser(data)
    p.body(True)
    p.end()


CHECKS = {
    b"ENVELOPE": check_envelope,
    b"BODY": check_body,
    b"BODYSTRUCTURE": check_bodystructure,
}


def read_records(raw):
    """Answers [(kind, text)] of a record file."""
    records, pos = [], 0
    while pos < len(raw):
        nl = raw.index(b"\n", pos)
        kind, length = raw[pos:nl].split(b" ")
        start = nl + 1
        end = start + int(length)
        if raw[end:end + 1] != b"\n":
            raise GrammarError(f"record at offset {pos} is not ended by LF")
        records.append((kind, raw[start:end]))
        pos = end + 1
    return records


def main(argv):
    if len(argv) != 2:
        print("usage: imap_grammar.py RECORD-FILE", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        records = read_records(f.read())
    failed = 0
    for i, (kind, text) in enumerate(records):
        try:
            CHECKS[kind](text)
        except GrammarError as e:
            failed += 1
            print(f"record {i} ({kind.decode()}): {e}\n  {text!r}")
    print(f"{len(records)} records, {failed} failed")
    return 1 if failed or not records else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
