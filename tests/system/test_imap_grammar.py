"""The IMAP grammar checker accepts what RFC 3501 allows and rejects the
faults a server could make in ENVELOPE, BODY and BODYSTRUCTURE texts."""
import pytest

from imap_grammar import (GrammarError, check_body, check_bodystructure,
                          check_envelope, check_response, main)

ENVELOPE = (b'("Wed, 17 Jul 1996 02:23:25 -0700 (PDT)" "IMAP4rev1 WG mtg summary"'
            b' (("Terry Gray" NIL "gray" "cac.washington.edu"))'
            b' (("Terry Gray" NIL "gray" "cac.washington.edu"))'
            b' (("Terry Gray" NIL "gray" "cac.washington.edu"))'
            b' ((NIL NIL "imap" "cac.washington.edu"))'
            b' ((NIL NIL "minutes" "CNRI.Reston.VA.US")'
            b'("John Klensin" NIL "KLENSIN" "MIT.EDU")) NIL NIL'
            b' "<B27397-0100000@cac.washington.edu>")')
TEXT_PART = b'("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 3028 92)'
TEXT_PART_EXT = TEXT_PART[:-1] + b' NIL NIL NIL NIL)'
MESSAGE_PART = (b'("message" "rfc822" NIL NIL NIL "7bit" 20 ' + ENVELOPE + b' '
                + TEXT_PART + b' 2)')

VALID = [
    (check_envelope, ENVELOPE),
    (check_envelope, b'(NIL {5}\r\nab\r\nc NIL NIL NIL NIL NIL NIL NIL NIL)'),
    (check_body, TEXT_PART),
    (check_body, b'(' + TEXT_PART + TEXT_PART + b' "mixed")'),
    (check_body, MESSAGE_PART),
    (check_body, b'("image" "png" NIL NIL NIL "base64" 10)'),
    (check_bodystructure, TEXT_PART_EXT),
    (check_bodystructure,
     b'(' + TEXT_PART_EXT + b' "mixed" ("boundary" "x") ("attachment"'
     b' ("filename" "a b")) ("en" " fr") "http://x")'),
    (check_bodystructure, b'("application" "pdf" NIL NIL NIL "base64" 4 NIL'
     b' ("inline" NIL) "en" NIL)'),
]

INVALID = [
    ("multipart without parts", check_body, b'( "mixed")'),
    ("text part without lines", check_body,
     b'("text" "plain" NIL NIL NIL "7bit" 3)'),
    ("message part without envelope", check_body,
     b'("message" "RFC822" NIL NIL NIL "7bit" 3 2)'),
    ("CR LF in a quoted string", check_envelope,
     b'(NIL "a\r\nb" NIL NIL NIL NIL NIL NIL NIL NIL)'),
    ("8-bit byte in a quoted string", check_envelope,
     '(NIL "\u00e9" NIL NIL NIL NIL NIL NIL NIL NIL)'.encode()),
    ("literal longer than announced", check_envelope,
     b'(NIL {2}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL)'),
    ("NUL in a literal", check_envelope,
     b'(NIL {3}\r\na\0b NIL NIL NIL NIL NIL NIL NIL NIL)'),
    ("unescaped quote", check_envelope,
     b'(NIL "a"b" NIL NIL NIL NIL NIL NIL NIL NIL)'),
    ("empty address list", check_envelope,
     b'(NIL NIL () NIL NIL NIL NIL NIL NIL NIL)'),
    ("nine members", check_envelope, b'(NIL NIL NIL NIL NIL NIL NIL NIL NIL)'),
    ("extension data in BODY", check_body, TEXT_PART_EXT),
    ("BODYSTRUCTURE without extension data", check_bodystructure, TEXT_PART),
    ("odd parameter list", check_body,
     b'("text" "plain" ("charset") NIL NIL "7bit" 3 1)'),
    ("unbalanced", check_body, TEXT_PART[:-1]),
    ("trailing data", check_body, TEXT_PART + b' '),
]


@pytest.mark.parametrize("check,text", VALID)
def test_accepts_valid_texts(check, text):
    check(text)


@pytest.mark.parametrize("name,check,text", INVALID, ids=[c[0] for c in INVALID])
def test_rejects_faults(name, check, text):
    with pytest.raises(GrammarError):
        check(text)


def test_record_file(tmp_path, capsys):
    def record(kind, text):
        return kind + b" " + str(len(text)).encode() + b"\n" + text + b"\n"

    good = tmp_path / "good"
    good.write_bytes(record(b"ENVELOPE", ENVELOPE) + record(b"BODY", MESSAGE_PART))
    assert main(["imap_grammar.py", str(good)]) == 0

    bad = tmp_path / "bad"
    bad.write_bytes(record(b"BODY", MESSAGE_PART) + record(b"BODYSTRUCTURE", TEXT_PART))
    assert main(["imap_grammar.py", str(bad)]) == 1
    assert "record 1 (BODYSTRUCTURE)" in capsys.readouterr().out


RESPONSES = [
    b"a1 OK [READ-WRITE] Select completed",
    b"* OK [PERMANENTFLAGS (\\Seen $a \\*)] Flags permitted.",
    b"* 3 FETCH (UID 4 FLAGS (\\Seen $a) RFC822.SIZE 12)",
    b"* 1 FETCH (BODY[HEADER.FIELDS (X-TUID)] {2}\r\n\r\n UID 3)",
    b"* 1 FETCH (BODY[2.MIME]<0> \"\" ENVELOPE " + ENVELOPE + b")",
    b"* 2 FETCH (BODYSTRUCTURE " + TEXT_PART_EXT + b")",
    b'* LIST (\\HasNoChildren) "." a[b',
    b'* LSUB (\\Noselect) "." "a b"',
    b"* STATUS INBOX (MESSAGES 3 UNSEEN 1)",
    b"* SEARCH",
    b"* SEARCH 1 2",
    b"* 0 EXISTS",
    b"+ Ready for literal data",
]

BAD_RESPONSES = [
    ("item twice", b"* 1 FETCH (UID 3 UID 3)"),
    ("part 0", b"* 1 FETCH (BODY[0] NIL)"),
    ("no text", b"a OK"),
    ("expunge of 0", b"* 0 EXPUNGE"),
    ("unclosed", b"* 1 FETCH (FLAGS (\\Seen)"),
    ("short literal", b"* 1 FETCH (BODY[] {5}\r\nab)"),
    ("bytes after the items", b"* 1 FETCH (UID 2) x"),
    ("plus in a tag", b"a+ OK done"),
]


@pytest.mark.parametrize("data", RESPONSES)
def test_accepts_valid_responses(data):
    check_response(data)


@pytest.mark.parametrize("name,data", BAD_RESPONSES,
                         ids=[c[0] for c in BAD_RESPONSES])
def test_rejects_faulty_responses(name, data):
    with pytest.raises(GrammarError):
        check_response(data)
