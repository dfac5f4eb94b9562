"""Tests of the oskiva program, run as a user runs it.

    python3 tool_tests.py PROGRAM [--emulator WINE] [--dll OSKIVA.DLL] [unittest names...]

With --emulator the program (a Win32 build) and every path handed to it go
through the emulator; --dll names the DLL the doctor tests register.
"""
import hashlib
import json
import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
EMULATOR = None
DLL = None
CXX = None      # the cross compiler, for the generated C++ client
INCLUDE = None  # where Oskiva.h and Oskiva_i.c are
TIMEOUT = 60  # no single run of the program may take longer

LAYOUT = """\
host = "127.0.0.1:1"
rsplen = 14

[[field]]
name = "Len"
type = "numeric"
width = 2
value = "258"
reply = 513

[[field]]
name = "Name"
type = "char"
width = 8
value = "ABC"
reply = "XYZ"

[[field]]
name = "Amount"
type = "numeric"
width = 4
value = -2
reply = "-3"
"""
REQUEST_HOST_ORDER = "02 01 41 42 43 00 00 00 00 00 FE FF FF FF"
REQUEST_NETWORK_ORDER = "01 02 41 42 43 00 00 00 00 00 FF FF FF FE"
REPLY_HOST_ORDER = "01 02 58 59 5A 00 00 00 00 00 FD FF FF FF"

# A request of 10 bytes answered in a reply layout of its own, 8 bytes.
FRAMED_LAYOUT = """\
host = "127.0.0.1:1"

[[field]]
name = "Len"
type = "numeric"
width = 2
value = "258"

[[field]]
name = "Name"
type = "char"
width = 8
value = "ABC"

[[reply]]
name = "Status"
type = "numeric"
width = 2
reply = 7

[[reply]]
name = "Text"
type = "char"
width = 6
reply = "OK"
"""
FRAMED_REQUEST = "02 01 41 42 43 00 00 00 00 00"
FRAMED_REPLY = "07 00 4F 4B 00 00 00 00"
FRAMINGS = [
    # framing, counts the prefix, the request's prefix, the reply's prefix
    ("", False, "", ""),
    ("close", False, "", ""),
    ("binary2", False, "00 0A", "00 08"),
    ("binary4", False, "00 00 00 0A", "00 00 00 08"),
    ("BINARY2LE", False, "0A 00", "08 00"),
    ("binary4le", False, "0A 00 00 00", "08 00 00 00"),
    ("ascii4", False, "30 30 31 30", "30 30 30 38"),
    ("binary2", True, "00 0C", "00 0A"),
    ("ascii1", True, "", ""),  # refused: 11 does not fit one digit
]


def framed(framing, counts):
    """The framed layout in one framing."""
    return ('framing = "%s"\nframing_counts_prefix = %s\n' % (framing, "true" if counts else "false")) + FRAMED_LAYOUT


def joined(*parts):
    return " ".join(part for part in parts if part)


def path_arg(path):
    """A path as the program under test names it."""
    return "Z:" + path if EMULATOR else path


def command(*args):
    return ([EMULATOR] if EMULATOR else []) + [PROGRAM] + list(args)


def run(*args, stdin=None):
    result = subprocess.run(command(*args), input=stdin, capture_output=True, timeout=TIMEOUT)
    result.text = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    result.errors = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return result


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as out:
            out.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path_arg(path)


def free_port():
    nothing = socket.socket()
    nothing.bind(("127.0.0.1", 0))
    port = nothing.getsockname()[1]
    nothing.close()  # a port with nothing listening
    return port


class Peer:
    """`oskiva peer` in the background, stopped by its own --count or by PID.
    It listens on a free port unless the arguments name one (own_port: the
    layout's). With --json its first line is on standard error."""

    def __init__(self, layout, *args, own_port=False):
        if "--port" not in args and not own_port:
            args = ("--port", "0") + args
        self.process = subprocess.Popen(command("peer", layout, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = self.process.stderr if "--json" in args else self.process.stdout
        first = said.readline().decode("utf-8").replace("oskiva: ", "", 1)
        while first.startswith("warning: "):  # about the layout's values, on standard error
            first = said.readline().decode("utf-8").replace("oskiva: ", "", 1)
        if not first.startswith("listening on 127.0.0.1:"):
            self.process.kill()
            raise AssertionError("peer did not start: " + first + self.process.stderr.read().decode())
        self.said = first  # the line that says what it serves
        self.port = int(first.split(":")[1].split(",")[0])
        self.host = "127.0.0.1:%d" % self.port

    def finish(self):
        """The rest of the peer's output once it has ended by itself."""
        try:
            out, _ = self.process.communicate(timeout=20)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        return self.process.returncode, out.decode("utf-8").replace("\r\n", "\n")


# The framings' and the reply layout's tests, run in the groups of their
# commands (EncodeTests and so on).
class EncodeFramings:
    def test_each_framing_writes_its_prefix_in_front_of_the_request(self):
        for framing, counts, prefix, _ in FRAMINGS:
            with self.subTest(framing=framing, counts=counts):
                layout = self.file("f.toml", framed(framing, counts))
                hexed = run("encode", layout, "--hex")
                if framing == "ascii1":
                    self.assertEqual(hexed.returncode, 1)
                    self.assertIn('f.toml:1: framing "ascii1": the message\'s length does not fit its length prefix '
                                  "(-707 Exceed Length Prefix(Framing=ascii1, Length=11))", hexed.errors)
                    continue
                self.assertEqual((hexed.returncode, hexed.text), (0, joined(prefix, FRAMED_REQUEST) + "\n"), hexed.errors)
                self.assertEqual(run("encode", layout, "--raw").stdout, bytes.fromhex(joined(prefix, FRAMED_REQUEST)))
                document = json.loads(run("encode", layout, "--json").text)["request"]
                self.assertEqual((document["prefix"], document["length"], document["hex"]),
                                 (prefix or None, 10, FRAMED_REQUEST))
                dump = run("encode", layout).text.splitlines()[0]
                self.assertEqual(dump, "request, 10 bytes" +
                                 (", behind the %s prefix %s" % (framing.lower(), prefix) if prefix else ""))

    def test_a_framing_the_core_does_not_know_and_the_command_lines_framing(self):
        layout = self.file("f.toml", framed("binary3", False))
        refused = run("encode", layout, "--json")
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(json.loads(refused.text)["result"], -706)
        self.assertIn('f.toml:1: framing "binary3": not a framing', refused.errors)
        # --framing takes the layout's place ("" for none), as --rsplen does.
        for framing, hexed in (("binary2", "00 0A " + FRAMED_REQUEST), ("", FRAMED_REQUEST)):
            with self.subTest(framing=framing):
                result = run("encode", layout, "--hex", "--framing", framing)
                self.assertEqual((result.returncode, result.text), (0, hexed + "\n"), result.errors)
        # With a prefix, rsplen says nothing: a layout that sets it is told.
        ignored = run("encode", layout, "--hex", "--framing", "binary2", "--rsplen", "8")
        self.assertEqual(ignored.returncode, 0)
        self.assertRegex(ignored.errors, r"warning: \S*f\.toml: rsplen is not used: with framing \"binary2\" the "
                         r"reply's length is read from its prefix\n$")


class DecodeFramings:
    def test_a_reply_file_is_cut_by_the_reply_layout_behind_its_prefix(self):
        for framing, counts, _, prefix in FRAMINGS[:-1]:
            with self.subTest(framing=framing, counts=counts):
                layout = self.file("f.toml", framed(framing, counts))
                reply = self.file("r.bin", bytes.fromhex(joined(prefix, FRAMED_REPLY)))
                result = run("decode", layout, reply, "--json")
                self.assertEqual(result.returncode, 0, result.errors)
                self.assertEqual(result.errors, "")
                document = json.loads(result.text)["reply"]
                self.assertEqual([f["name"] for f in document["fields"]], ["Status", "Text"])
                self.assertEqual([f["value"] for f in document["fields"]], ["7", "OK"])
                self.assertEqual((document["prefix"], document["length"], document["width"], document["hex"]),
                                 (prefix or None, 8, 8, FRAMED_REPLY))
        # The same reply without its prefix, read with no framing.
        body = run("decode", self.file("f.toml", framed("binary2", False)),
                   self.file("b.bin", bytes.fromhex(FRAMED_REPLY)), "--framing", "", "--json")
        self.assertEqual([f["value"] for f in json.loads(body.text)["reply"]["fields"]], ["7", "OK"])

    def test_short_replies_are_data_and_prefixes_that_lie_are_refused(self):
        cases = [
            # framing, counts, the file, exit status, values or the message, the dump's last line
            ("binary2", False, "00 03 07 00 4F", 0, ["7", "O"],
             'short: 3 of the layout\'s 8 bytes; "Text" is cut after 1 of its 6 bytes'),
            ("close", False, "07", 0, ["", ""],
             'short: 1 of the layout\'s 8 bytes; "Status" is cut after 1 of its 2 bytes; "Text" lies beyond its end'),
            ("ascii2", False, "30 30", 0, ["", ""], "short: 0 of the layout's 8 bytes; 2 fields from \"Status\" on lie "
             "beyond its end"),
            ("ascii4", False, "30 30 41 38 " + FRAMED_REPLY, 1, "Length Prefix Error(Prefix=30304138, not a number)", None),
            ("binary2", False, "20 01", 1, "Length Prefix Error(Length=8193, above 8192)", None),
            ("binary2", True, "00 01", 1, "Length Prefix Error(Length=1, below the prefix's 2 bytes)", None),
        ]
        for framing, counts, content, status, said, last in cases:
            with self.subTest(framing=framing, content=content):
                layout = self.file("f.toml", framed(framing, counts))
                reply = self.file("r.bin", bytes.fromhex(content))
                document = json.loads(run("decode", layout, reply, "--json").text)
                text = run("decode", layout, reply)
                self.assertEqual(text.returncode, status, text.errors)
                if status == 0:
                    self.assertEqual([f["value"] for f in document["reply"]["fields"]], said)
                    self.assertEqual(text.text.splitlines()[-1], last)
                else:
                    self.assertEqual((document["result"], document["message"], document["reply"]), (-260, said, None))
                    self.assertEqual(text.text, "result: -260 " + said + "\n")

    def test_a_reply_file_of_the_longest_message_holds_its_prefix_too(self):
        layout = self.file("f.toml", framed("binary2", False))
        longest = bytes.fromhex("20 00 " + FRAMED_REPLY) + bytes(8192 - 8)
        result = run("decode", layout, self.file("r.bin", longest), "--json")
        self.assertEqual((result.returncode, json.loads(result.text)["reply"]["length"]), (0, 8192), result.errors)
        over = run("decode", layout, self.file("o.bin", longest + b"\0"))
        self.assertEqual(over.returncode, 2)
        self.assertIn("more than 8,194 bytes, the most a message and its prefix can have", over.errors)

    def test_a_file_longer_than_its_prefix_says_is_read_as_an_exchange_reads_it(self):
        layout = self.file("f.toml", framed("binary2", False))
        result = run("decode", layout, self.file("r.bin", bytes.fromhex("00 08 " + FRAMED_REPLY + " EE EE")), "--json")
        self.assertEqual(json.loads(result.text)["reply"]["hex"], FRAMED_REPLY)
        self.assertIn("warning: the reply file has 2 bytes behind the message its prefix says", result.errors)


class ExchangeFramings:
    def test_each_framing_against_the_peer_in_whole_and_in_pieces(self):
        for framing, counts, request_prefix, reply_prefix in FRAMINGS[:-1]:
            layout = self.file("f.toml", framed(framing, counts))
            for fault in ("none", "drip", "pieces"):
                with self.subTest(framing=framing, counts=counts, fault=fault):
                    peer = Peer(layout, "--count", "1", "--fault", fault, "--delay-ms", "5", "--json")
                    result = run("exchange", layout, "--host", peer.host, "--json")
                    status, out = peer.finish()
                    self.assertEqual(status, 0)
                    document = json.loads(result.text)
                    self.assertEqual((result.returncode, document["result"]), (0, 0), document["message"])
                    self.assertEqual((document["request"]["prefix"], document["request"]["hex"]),
                                     (request_prefix or None, FRAMED_REQUEST))
                    self.assertEqual((document["reply"]["prefix"], document["reply"]["length"]),
                                     (reply_prefix or None, 8))
                    self.assertEqual([f["value"] for f in document["reply"]["fields"]], ["7", "OK"])
                    connection = json.loads(out)
                    self.assertEqual(connection["request"]["hex"], FRAMED_REQUEST)
                    self.assertEqual(connection["reply"]["hex"], joined(reply_prefix, FRAMED_REPLY))

    def test_the_peers_short_replies(self):
        cases = [
            # framing, --short, result, values, reply length
            ("binary2", "3", 0, ["7", "O"], 3),
            ("ascii4", "0", 0, ["", ""], 0),
            ("close", "1", 0, ["", ""], 1),
            ("", "3", -250, None, None),  # without a framing that allows it, a short reply is -250 as ever
        ]
        for framing, short, code, values, length in cases:
            with self.subTest(framing=framing, short=short):
                layout = self.file("f.toml", framed(framing, False))
                peer = Peer(layout, "--count", "1", "--short", short)
                result = run("exchange", layout, "--host", peer.host, "--json")
                status, out = peer.finish()
                self.assertEqual(status, 0)
                self.assertIn(", replies cut to %s bytes" % short, peer.said)
                document = json.loads(result.text)
                self.assertEqual(document["result"], code, document["message"])
                if values is not None:
                    self.assertEqual([f["value"] for f in document["reply"]["fields"]], values)
                    self.assertEqual(document["reply"]["length"], length)
        # The text form says what the reply lacks.
        layout = self.file("s.toml", framed("binary2", False))
        peer = Peer(layout, "--count", "1", "--short", "3")
        result = run("exchange", layout, "--host", peer.host)
        peer.finish()
        self.assertIn("reply, 3 bytes, behind the binary2 prefix 00 03\n", result.text)
        self.assertTrue(result.text.endswith('short: 3 of the layout\'s 8 bytes; "Text" is cut after 1 of its 6 bytes\n'),
                        result.text)

    def test_prefixes_that_lie_from_a_reply_file(self):
        cases = [
            ("ascii4", "41 42 43 44", -260, "Length Prefix Error(Prefix=41424344, not a number)"),
            ("binary4", "00 00 20 01", -260, "Length Prefix Error(Length=8193, above 8192)"),
            ("binary2", "00 09 " + FRAMED_REPLY, -250, "recv error"),  # says 9 bytes, sends 8 and closes
        ]
        for framing, reply, code, message in cases:
            with self.subTest(framing=framing, reply=reply):
                layout = self.file("f.toml", framed(framing, False))
                peer = Peer(layout, "--count", "1", "--reply-file", self.file("r.hex", reply), "--hex")
                result = run("exchange", layout, "--host", peer.host, "--json")
                peer.finish()
                document = json.loads(result.text)
                self.assertEqual((result.returncode, document["result"], document["message"]), (1, code, message))
                self.assertIsNone(document["reply"])


class PeerFramings:
    def test_it_reads_a_request_by_its_prefix(self):
        layout = self.file("f.toml", framed("binary2", False))
        cases = [
            # sent, the peer's line about it, the reply's bytes
            ("00 0A " + FRAMED_REQUEST, "#1: request, 10 of 10 bytes, behind the binary2 prefix 00 0A\n",
             "00 08 " + FRAMED_REPLY),
            ("00 04 02 01 41 42", "#1: request, 4 of 4 bytes, behind the binary2 prefix 00 04 (the layout's request "
             "has 10)\n", "00 08 " + FRAMED_REPLY),
            ("20 01", "#1: the request's prefix 20 01 cannot be used: Length Prefix Error(Length=8193, above 8192); "
             "closed\n", ""),
            ("00", "#1: the client stopped before the request's prefix (00); closed\n", ""),
        ]
        for sent, said, answer in cases:
            with self.subTest(sent=sent):
                peer = Peer(layout, "--count", "1")
                self.assertTrue(peer.said.endswith(", fault none, framing binary2, replies in the reply layout (8 bytes)\n"),
                                peer.said)
                with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
                    client.sendall(bytes.fromhex(sent))
                    client.shutdown(socket.SHUT_WR)
                    received = b""
                    while True:
                        piece = client.recv(100)
                        if not piece:
                            break
                        received += piece
                status, out = peer.finish()
                self.assertEqual(status, 0)
                self.assertIn(said, out)
                self.assertEqual(received, bytes.fromhex(answer))


class EncodeTests(EncodeFramings, Files):
    def test_golden_request_bytes_in_both_byte_orders(self):
        layout = self.file("l.toml", LAYOUT)
        for extra, golden in (([], REQUEST_HOST_ORDER), (["--network-order"], REQUEST_NETWORK_ORDER)):
            with self.subTest(extra=extra):
                hexed = run("encode", layout, "--hex", *extra)
                self.assertEqual((hexed.returncode, hexed.text), (0, golden + "\n"))
                raw = run("encode", layout, "--raw", *extra)
                self.assertEqual(raw.stdout, bytes.fromhex(golden))
        network = self.file("n.toml", LAYOUT.replace("rsplen = 14", "rsplen = 14\nnetwork_order = true"))
        self.assertEqual(run("encode", network, "--hex").text, REQUEST_NETWORK_ORDER + "\n")

    def test_dump_shows_every_field_and_set_overrides_a_value(self):
        result = run("encode", self.file("l.toml", LAYOUT), "--set", "name=HELLO")
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertEqual(result.text, "request, 14 bytes\n"
                         "offset  width  field             bytes                                            value\n"
                         "     0      2  Len               02 01                                            \"258\"\n"
                         "     2      8  Name              48 45 4C 4C 4F 00 00 00                          \"HELLO\"\n"
                         "    10      4  Amount            FE FF FF FF                                      \"-2\"\n")

    def test_json_parses_back_and_masks(self):
        result = run("encode", self.file("l.toml", LAYOUT), "--json", "--mask", "Am*")
        self.assertEqual(result.returncode, 0, result.errors)
        document = json.loads(result.text)
        self.assertEqual(document["result"], 0)
        self.assertEqual(document["request"]["length"], 14)
        self.assertEqual(document["request"]["hex"], "02 01 41 42 43 00 00 00 00 00 ** ** ** **")
        fields = document["request"]["fields"]
        self.assertEqual([(f["name"], f["offset"], f["width"]) for f in fields],
                         [("Len", 0, 2), ("Name", 2, 8), ("Amount", 10, 4)])
        self.assertEqual((fields[1]["hex"], fields[1]["value"], fields[1]["masked"]), ("41 42 43 00 00 00 00 00", "ABC", False))
        self.assertEqual((fields[2]["hex"], fields[2]["value"], fields[2]["masked"]), (None, None, True))

    def test_errors_and_their_exit_status(self):
        bad_width = LAYOUT.replace("width = 4", "width = 3")
        cases = [
            # arguments, exit status, standard output, standard error
            (["encode", self.file("w.toml", bad_width)], 1, "result: -702 Undefined VarLen[2/4/8](Varlen=3)\n",
             "w.toml:18: field \"Amount\": width out of range for its type (-702 Undefined VarLen[2/4/8](Varlen=3))"),
            (["encode", self.file("k.toml", "colour = 1\n" + LAYOUT)], 2, "", "k.toml:1: unknown key \"colour\"\n"),
            (["encode", self.file("f.toml", LAYOUT + "colour = 1\n")], 2, "", "f.toml:24: unknown key \"colour\" in [[field]]"),
            (["encode", self.file("l.toml", LAYOUT), "--set", "Nope=1"], 2, "", "has no field named \"Nope\""),
            (["encode", self.file("l.toml", LAYOUT), "--raw", "--mask", "Len"], 2, "", "cannot be combined"),
            (["encode", path_arg("/nonexistent.toml")], 2, "",
             "nonexistent.toml: cannot be read: No such file or directory"),
        ]
        for args, status, out, error in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.errors)
                self.assertEqual(result.text, out)
                self.assertIn(error, result.errors)
        refused = run("encode", self.file("w.toml", bad_width), "--json")
        self.assertEqual(json.loads(refused.text)["result"], -702)

    def test_help_for_each_command(self):
        for name in ("exchange", "encode", "decode", "peer", "codegen"):
            with self.subTest(name=name):
                result = run(name, "--help")
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage: oskiva " + name + " [OPTIONS]", result.text)
                self.assertIn("\nExamples:\n  oskiva " + name, result.text)
                # Every option names what it takes, never the parser's own type names.
                self.assertIsNone(re.search(r"\b(TEXT|INT|UINT|FLOAT)\b", result.text), result.text)
                self.assertEqual(run("help", name).text, result.text)

    def test_values_changed_on_their_way_into_the_message(self):
        def layout(codepage, *fields):
            text = "codepage = %d\n" % codepage
            for name, kind, width, value in fields:
                text += '[[field]]\nname = "%s"\ntype = "%s"\nwidth = %d\nvalue = "%s"\n' % (name, kind, width, value)
            return text
        cases = [
            # the layout, the warnings (empty: none)
            (layout(65001, ("A", "char", 8, "héllo"), ("N", "numeric", 2, "+007"), ("E", "numeric", 4, "")), []),
            # (Windows may write a near character where others write "?".)
            (layout(949, ("A", "char", 8, "héllo")),
             [re.escape('field "A": the value "héllo" has characters that cannot be written in code page 949: '
                        'sent as "h') + '[?e]llo"']),
            (layout(65001, ("A", "char", 3, "héllo")),
             [re.escape('field "A": the value has 6 bytes in code page 65001, the field 3: cut to "hé"')]),
            # "text" is cut between characters, and the new types' values read as written give no warning.
            (layout(65001, ("T", "text", 4, "hé한"), ("Z", "zoned:2", 5, "+1.5"), ("P", "packed", 2, "-7")),
             [re.escape('field "T": the value has 6 bytes in code page 65001, the field 4: cut to "hé"')]),
            (layout(65001, ("N", "numeric", 2, "70000"), ("X", "numeric", 4, "12abc")),
             [re.escape('field "N": the value "70000" is sent as the number 4464 (2 bytes)'),
              re.escape('field "X": the value "12abc" is sent as the number 12 (4 bytes)')]),
        ]
        for text, warnings in cases:
            with self.subTest(warnings=warnings):
                result = run("encode", self.file("v.toml", text), "--hex")
                self.assertEqual(result.returncode, 0, result.errors)
                said = [line for line in result.errors.splitlines() if line]
                self.assertEqual(len(said), len(warnings), result.errors)
                for line, warning in zip(said, warnings):
                    self.assertRegex(line, r"^oskiva: warning: \S*v\.toml:\d+: " + warning + "$")


class UsageTests(Files):
    def test_help_version_and_words_it_does_not_know(self):
        layout = self.file("l.toml", LAYOUT)
        cases = [
            # arguments, exit status, in standard output, in standard error
            (["help"], 0, "\nCommands:\n  exchange  One exchange", ""),
            (["--help"], 0, "  codegen   A client for the layout", ""),
            (["help", "decode"], 0, "Usage: oskiva decode [OPTIONS] LAYOUT REPLYFILE", ""),
            (["--version"], 0, "oskiva 1.", ""),
            ([], 2, "", "oskiva: a command is required; see 'oskiva help'\n"),
            (["frob"], 2, "", "oskiva: 'frob' is not an oskiva command; see 'oskiva help'\n"),
            (["help", "frob"], 2, "", "oskiva: 'frob' is not an oskiva command; see 'oskiva help'\n"),
            (["--frob"], 2, "", "oskiva: unknown option --frob; see 'oskiva help'\n"),
            (["encode", layout, "--frob"], 2, "",
             "oskiva: encode: The following argument was not expected: --frob; see 'oskiva help encode'\n"),
            (["peer", layout, "--port", "x"], 2, "", "oskiva: peer: "),
            (["codegen", "--lang", "cobol", layout], 2, "", "oskiva: codegen: --lang: cobol not in"),
        ]
        if EMULATOR:
            cases += [(["/?"], 0, "\nCommands:\n", ""), (["encode", "/?"], 0, "Usage: oskiva encode", "")]
        for args, status, out, error in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.errors)
                self.assertIn(out, result.text)
                if error:
                    self.assertTrue(result.errors.startswith(error), result.errors)
                else:
                    self.assertEqual(result.errors, "")
        self.assertRegex(run("--version").text, r"^oskiva \d+\.\d+\.\d+\.\d+\n$")

    @unittest.skipIf(not os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_full_disk_is_reported(self):
        if EMULATOR:
            self.skipTest("tested natively")
        layout = self.file("l.toml", LAYOUT)
        for args in (["encode", layout], ["encode", layout, "--raw"], ["decode", layout, "-", "--json"],
                     ["codegen", "--lang", "js", layout], ["help"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run(command(*args), input=bytes.fromhex(REPLY_HOST_ORDER), stdout=full,
                                            stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stderr.decode(),
                                 "oskiva: standard output cannot be written: No space left on device\n")

    def test_raw_bytes_are_refused_to_a_terminal_unless_forced(self):
        if EMULATOR:
            self.skipTest("a terminal is tested natively")
        layout = self.file("l.toml", LAYOUT)
        for extra, status, written in (([], 2, b""), (["--force"], 0, bytes.fromhex(REQUEST_HOST_ORDER))):
            with self.subTest(extra=extra):
                main, terminal = pty.openpty()
                try:
                    result = subprocess.run(command("encode", layout, "--raw", *extra), stdout=terminal,
                                            stderr=subprocess.PIPE, timeout=TIMEOUT)
                    os.close(terminal)
                    terminal = None
                    got = b""
                    while True:
                        try:
                            piece = os.read(main, 1024)
                        except OSError:
                            break
                        if not piece:
                            break
                        got += piece
                finally:
                    os.close(main)
                    if terminal is not None:
                        os.close(terminal)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(got, written)
                if status:
                    self.assertIn(b"standard output is a terminal", result.stderr)


class DecodeTests(DecodeFramings, Files):
    def test_reply_from_a_raw_file_a_hex_file_and_standard_input(self):
        layout = self.file("l.toml", LAYOUT)
        raw = self.file("r.bin", bytes.fromhex(REPLY_HOST_ORDER))
        hexed = self.file("r.hex", "01 02 58 59 5A 00\n00 00 00 00 fdffffff\n")
        for args, stdin in (([raw], None), ([hexed, "--hex"], None), (["-"], bytes.fromhex(REPLY_HOST_ORDER))):
            with self.subTest(args=args):
                result = run("decode", layout, *args, "--json", stdin=stdin)
                self.assertEqual(result.returncode, 0, result.errors)
                reply = json.loads(result.text)["reply"]
                self.assertEqual([f["value"] for f in reply["fields"]], ["513", "XYZ", "-3"])
                self.assertEqual(reply["hex"], REPLY_HOST_ORDER)

    def test_json_escapes_quotes_controls_and_bytes_that_are_not_utf8(self):
        reply = bytes.fromhex("0000") + b'A"\\\x01\xff\xc3\xa9\n' + bytes(4)
        result = run("decode", self.file("l.toml", LAYOUT), self.file("r.bin", reply), "--json")
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertEqual(json.loads(result.stdout)["reply"]["fields"][1]["value"], 'A"\\\x01\ufffd\u00e9\n')

    def test_dump_of_a_short_reply_in_network_order(self):
        result = run("decode", self.file("l.toml", LAYOUT), self.file("r.bin", bytes.fromhex("01 02 41 42")),
                     "--network-order")
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertEqual(result.text, "reply, 4 bytes\n"
                         "offset  width  field             bytes                                            value\n"
                         "     0      2  Len               01 02                                            \"258\"\n"
                         "     2      8  Name              41 42                                            \"AB\"\n"
                         "    10      4  Amount                                                             \"0\"\n")
        self.assertIn("the reply has 4 bytes, rsplen is 14", result.errors)

    def test_bad_reply_files(self):
        layout = self.file("l.toml", LAYOUT)
        for content, hexed, error in (("01 0", True, "an odd number of hex digits"),
                                      ("01 zz", True, "not a hex digit at character 4"),
                                      ("00" * 8193, True, "8,193 bytes, over the 8,192 a message can have"),
                                      (bytes(8193), False, "more than 8,192 bytes, the most a message can have")):
            with self.subTest(error=error):
                result = run("decode", layout, self.file("r.hex", content), *(["--hex"] if hexed else []))
                self.assertEqual(result.returncode, 2)
                self.assertIn(error, result.errors)

    def test_layout_from_standard_input(self):
        reply = self.file("r.bin", bytes.fromhex(REPLY_HOST_ORDER))
        result = run("decode", "-", reply, "--json", stdin=LAYOUT.encode())
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertEqual(json.loads(result.text)["layout"], "-")
        both = run("decode", "-", "-", stdin=LAYOUT.encode())
        self.assertEqual(both.returncode, 2)
        self.assertIn("cannot both be read from standard input", both.errors)


class ExchangeTests(ExchangeFramings, Files):
    FAULTS = [
        # fault, extra peer options, result code, what the peer says
        ("none", [], 0, "#1: replied 14 bytes: " + REPLY_HOST_ORDER),
        ("short", [], -250, "#1: sent 7 of 14 bytes and closed"),
        ("close", [], -250, "#1: closed at once"),
        ("drip", ["--delay-ms", "20"], 0, "#1: replied 14 bytes byte by byte: " + REPLY_HOST_ORDER),
        ("silent", ["--silent-for-ms", "300"], -250, "#1: stayed silent, then closed"),
        ("pieces", ["--delay-ms", "100"], 0, "#1: replied 14 bytes in two pieces: " + REPLY_HOST_ORDER),
        ("reset", [], -250, "#1: reset the connection"),
    ]

    def test_each_fault_of_the_peer_gives_its_result_code(self):
        layout = self.file("l.toml", LAYOUT)
        for fault, extra, code, said in self.FAULTS:
            with self.subTest(fault=fault):
                peer = Peer(layout, "--count", "1", "--fault", fault, *extra)
                result = run("exchange", layout, "--host", peer.host, "--json")
                status, out = peer.finish()
                self.assertEqual(status, 0)
                self.assertIn(said, out)
                self.assertIn("peer: 1 connections", out)
                document = json.loads(result.text)
                self.assertEqual((result.returncode, document["result"]), (0 if code == 0 else 1, code))
                self.assertEqual(document["request"]["hex"], REQUEST_HOST_ORDER)
                if code == 0:
                    self.assertEqual(document["message"], "")
                    self.assertEqual([f["value"] for f in document["reply"]["fields"]], ["513", "XYZ", "-3"])
                else:
                    self.assertEqual(document["message"], "recv error")
                    self.assertIsNone(document["reply"])

    def test_each_field_type_goes_to_the_peer_and_back(self):
        # Values as written, the bytes the peer receives (the formats' own:
        # a zoned sign overpunched in the last digit, a packed sign in the
        # last nibble) and what both ends read them as, in both byte orders.
        fields = [
            ("Name", "text", 6, '"AB"', "41 42 20 20 20 20", "41 42 20 20 20 20", "AB"),
            ("Count", "zoned", 5, '"-42"', "30 30 30 34 4B", "30 30 30 34 4B", "-42"),
            ("Amount", "packed:2", 4, '"+1234.5"', "01 23 45 0C", "01 23 45 0C", "1234.50"),
            ("Delta", "int", 2, "-2", "FE FF", "FF FE", "-2"),
            ("Total", "uint", 4, "4660", "34 12 00 00", "00 00 12 34", "4660"),
            ("Flags", "hex", 3, '"0a0B"', "0A 0B 00", "0A 0B 00", "0A0B00"),
        ]
        text = "rsplen = 24\n"
        for name, kind, width, value, _, _, _ in fields:
            text += '[[field]]\nname = "%s"\ntype = "%s"\nwidth = %d\nvalue = %s\nreply = %s\n' % (
                name, kind, width, value, value)
        layout = self.file("types.toml", text)
        for network in (False, True):
            with self.subTest(network=network):
                order = ["--network-order"] if network else []
                peer = Peer(layout, "--count", "1", "--json", *order)
                result = run("exchange", layout, "--host", peer.host, "--json", *order)
                status, out = peer.finish()
                self.assertEqual((result.returncode, status), (0, 0), result.errors)
                document = json.loads(result.text)
                wire = " ".join(big if network else little for _, _, _, _, little, big, _ in fields)
                self.assertEqual(document["request"]["hex"], wire)
                self.assertEqual(document["reply"]["hex"], wire)
                reads = [read for *_, read in fields]
                self.assertEqual([f["value"] for f in document["request"]["fields"]], reads)
                self.assertEqual([f["value"] for f in document["reply"]["fields"]], reads)
                self.assertEqual([f["unread"] for f in document["reply"]["fields"]], [None] * len(fields))
                received = json.loads(out.splitlines()[0])
                self.assertEqual([f["value"] for f in received["request"]["fields"]], reads)

    def test_text_output_and_the_request_the_peer_decoded(self):
        layout = self.file("l.toml", LAYOUT)
        peer = Peer(layout, "--count", "1", "--network-order")
        result = run("exchange", layout, "--host", peer.host, "--network-order", "--set", "Amount=7", "--mask", "name")
        status, out = peer.finish()
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertEqual(result.text,
                         "request to %s, 14 bytes\n"
                         "offset  width  field             bytes                                            value\n"
                         "     0      2  Len               01 02                                            \"258\"\n"
                         "     2      8  Name              *                                                *\n"
                         "    10      4  Amount            00 00 00 07                                      \"7\"\n"
                         "result: 0\n"
                         "reply, 14 bytes\n"
                         "offset  width  field             bytes                                            value\n"
                         "     0      2  Len               02 01                                            \"513\"\n"
                         "     2      8  Name              *                                                *\n"
                         "    10      4  Amount            FF FF FF FD                                      \"-3\"\n" % peer.host)
        self.assertIn("     2      8  Name              41 42 43 00 00 00 00 00                          \"ABC\"\n", out)

    def test_trace_files_of_the_exchange_and_the_peer_keep_masked_values_out(self):
        layout = self.file("l.toml", LAYOUT)
        exchange_trace = os.path.join(self.dir.name, "exchange.log")
        peer_trace = os.path.join(self.dir.name, "peer.log")
        peer = Peer(layout, "--count", "1", "--trace", path_arg(peer_trace), "--mask", "NAME")
        result = run("exchange", layout, "--host", peer.host, "--trace", path_arg(exchange_trace), "--mask", "name")
        status, _ = peer.finish()
        self.assertEqual((result.returncode, status), (0, 0), result.errors)
        with open(exchange_trace, encoding="utf-8") as f:
            record = f.read()
        self.assertRegex(record, r"^=== exchange \S+ pid \d+ tid \d+ object \d+ #1\n")
        self.assertIn("     0      2  Len               02 01                                            \"258\"\n", record)
        self.assertIn("     2      8  Name              *                                                *\n", record)
        self.assertIn("result 0 ErrMsg \"\"\n", record)
        with open(peer_trace, encoding="utf-8") as f:
            peer_record = f.read()
        self.assertRegex(peer_record, r"^=== peer pid \d+ connection #1\n#1: request, 14 of 14 bytes\n")
        self.assertTrue(peer_record.endswith("=== end peer connection #1\n\n"), peer_record)
        for text in (record, peer_record):
            self.assertNotIn("ABC", text)
            self.assertNotIn("41 42 43", text)
            self.assertNotIn("XYZ", text)

    def test_an_unwritable_trace_file_changes_nothing_but_a_warning(self):
        layout = self.file("l.toml", LAYOUT)
        peer = Peer(layout, "--count", "1")
        missing = path_arg(os.path.join(self.dir.name, "no such folder", "t.log"))
        result = run("exchange", layout, "--host", peer.host, "--trace", missing, "--json")
        peer.finish()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(json.loads(result.text)["result"], 0)
        self.assertIn("warning: cannot write the trace file", result.errors)

    def test_failures_before_and_without_a_host(self):
        layout = self.file("l.toml", LAYOUT)
        port = free_port()
        cases = [
            (["--host", "127.0.0.1:%d" % port], -201, "Socket Open Error(HOST=127.0.0.1, PORT=%d)" % port),
            (["--host", "127.0.0.1:%d" % port, "--rsplen", "9000"], -705, "Exceed Response Buffer Size(RspLen=9000)"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run("exchange", layout, *args, "--json")
                self.assertEqual(result.returncode, 1)
                document = json.loads(result.text)
                self.assertEqual((document["result"], document["message"]), (code, message))

    def test_the_connections_settings_are_refused_before_anything_is_sent(self):
        layout = self.file("l.toml", LAYOUT)
        port = free_port()
        cases = [
            (["--connect-timeout", "0"], -708, "Undefined Timeout[1-3600000](ConnectTimeout=0)"),
            (["--receive-timeout", "3600001"], -708, "Undefined Timeout[1-3600000](ReceiveTimeout=3600001)"),
            (["--tls", "--tls-certificate-hash", "AB:CD"], -709,
             "Undefined TlsCertificateHash[SHA-256, 64 hex digits](TlsCertificateHash=AB:CD)"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run("exchange", layout, "--host", "127.0.0.1:%d" % port, *args, "--json")
                document = json.loads(result.text)
                self.assertEqual((result.returncode, document["result"], document["message"]), (1, code, message))

    def test_an_exchange_over_tls_with_the_peer(self):
        if EMULATOR:
            self.skipTest("the peer of the Windows build serves plain TCP only")
        key, certificate = os.path.join(self.dir.name, "k.pem"), os.path.join(self.dir.name, "c.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        certificate, "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
        der = subprocess.run(["openssl", "x509", "-in", certificate, "-outform", "DER"], check=True,
                             capture_output=True).stdout
        fingerprint = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
        pinned = LAYOUT.replace('rsplen = 14', 'rsplen = 14\ntls = true\ntls_certificate_hash = "%s"' % fingerprint)
        cases = [
            # layout, extra exchange options, result, message, what the peer says
            (pinned, [], 0, "", "#1: replied 14 bytes"),
            (LAYOUT, ["--tls"], -221, "certificate not trusted)", "#1: the TLS handshake failed"),
            (LAYOUT, [], -250, "recv error", "#1: the TLS handshake failed"),
        ]
        for text, extra, code, message, said in cases:
            with self.subTest(extra=extra, code=code):
                layout = self.file("l.toml", text)
                peer = Peer(layout, "--count", "1", "--tls-cert", certificate, "--tls-key", key)
                self.assertIn("over TLS", peer.said)
                result = run("exchange", layout, "--host", "localhost:%d" % peer.port, *extra, "--json")
                status, out = peer.finish()
                document = json.loads(result.text)
                self.assertEqual(document["result"], code, result.text)
                self.assertTrue(document["message"].endswith(message), document["message"])
                self.assertIn(said, out)
        bad = run("peer", self.file("l.toml", LAYOUT), "--port", "0", "--tls-cert", certificate, "--tls-key",
                  certificate)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("cannot serve TLS: cannot read the private key", bad.errors)


class PeerTests(PeerFramings, Files):
    def test_masks_follow_the_reply_layout(self):
        layout = self.file("f.toml", framed("binary2", False))
        peer = Peer(layout, "--count", "1", "--json", "--mask", "text")
        with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
            client.sendall(bytes.fromhex("00 0A " + FRAMED_REQUEST))
            while client.recv(100):
                pass
        status, out = peer.finish()
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out)["reply"]["hex"], "00 08 07 00 ** ** ** ** ** **")

    def exchange_by_hand(self, peer, request, wait):
        with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
            client.sendall(request)
            client.settimeout(wait)
            try:
                return client.recv(100)
            except socket.timeout:
                return None

    def test_silent_sends_nothing_until_the_client_goes(self):
        layout = self.file("l.toml", LAYOUT)
        peer = Peer(layout, "--count", "1", "--fault", "silent")
        self.assertIsNone(self.exchange_by_hand(peer, bytes.fromhex(REQUEST_HOST_ORDER), 0.5))
        status, out = peer.finish()
        self.assertEqual(status, 0)
        self.assertIn("#1: stayed silent until the client closed", out)
        self.assertIn("peer: 1 connections, 1 whole requests, 0 whole replies, fault silent", out)

    def test_echo_a_reply_file_and_a_short_request(self):
        layout = self.file("l.toml", LAYOUT)
        request = bytes.fromhex(REQUEST_HOST_ORDER)
        cases = [
            (["--echo"], request, request),
            (["--reply-file", self.file("r.hex", "41 42"), "--hex"], request, b"AB"),
            (["--rsplen", "16"], request, bytes.fromhex(REPLY_HOST_ORDER) + b"\0\0"),
            ([], request[:5], b""),  # the client stops early: closed without a reply
        ]
        for args, sent, answer in cases:
            with self.subTest(args=args):
                peer = Peer(layout, "--count", "1", *args)
                with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
                    client.sendall(sent)
                    if len(sent) < len(request):
                        client.shutdown(socket.SHUT_WR)
                    received = b""
                    while True:
                        piece = client.recv(100)
                        if not piece:
                            break
                        received += piece
                self.assertEqual(received, answer)
                self.assertEqual(peer.finish()[0], 0)

    @unittest.skipIf(os.name != "posix", "signals")
    def test_ctrl_c_stops_it_with_its_summary(self):
        if EMULATOR:
            self.skipTest("Ctrl-C is tested natively")
        peer = Peer(self.file("l.toml", LAYOUT))
        peer.process.send_signal(signal.SIGINT)
        status, out = peer.finish()
        self.assertEqual(status, 0)
        self.assertIn("peer: 0 connections, 0 whole requests, 0 whole replies, fault none; stopped by Ctrl-C", out)

    def test_a_port_in_use_is_a_system_failure(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        result = run("peer", self.file("l.toml", LAYOUT), "--port", str(port))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.errors, "oskiva: cannot listen on 127.0.0.1:%d: Address already in use\n" % port)
        own = run("peer", self.file("o.toml", LAYOUT.replace("127.0.0.1:1", "127.0.0.1:%d" % port)))
        self.assertEqual(own.returncode, 3)
        self.assertIn("Address already in use (the port of the layout's host; --port 0 takes a free one)", own.errors)

    def test_it_listens_on_the_layouts_port_unless_told_otherwise(self):
        port = free_port()
        layout = self.file("p.toml", LAYOUT.replace("127.0.0.1:1", "127.0.0.1:%d" % port))
        cases = [
            ((), lambda got: got == port),
            (("--port", "0"), lambda got: got != port),
            ((), lambda got: got != 1),  # the layout has no host: a free port
        ]
        for i, (args, fits) in enumerate(cases):
            with self.subTest(args=args, case=i):
                chosen = layout if i < 2 else self.file("n.toml", LAYOUT.replace('host = "127.0.0.1:1"\n', ""))
                peer = Peer(chosen, "--count", "1", *args, own_port=True)
                with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
                    client.sendall(bytes.fromhex(REQUEST_HOST_ORDER))
                    client.recv(100)
                self.assertEqual(peer.finish()[0], 0)
                self.assertTrue(fits(peer.port), peer.port)

    def test_json_writes_one_object_per_connection(self):
        layout = self.file("l.toml", LAYOUT)
        peer = Peer(layout, "--count", "2", "--json", "--mask", "Name")
        request = bytes.fromhex(REQUEST_HOST_ORDER)
        for sent in (request, request[:5]):
            with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as client:
                client.sendall(sent)
                if len(sent) < len(request):
                    client.shutdown(socket.SHUT_WR)
                while client.recv(100):
                    pass
        status, out = peer.finish()
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        first, second = (json.loads(line) for line in lines)
        self.assertEqual((first["connection"], first["fault"], first["complete"]), (1, "none", True))
        self.assertEqual(first["request"]["hex"], "02 01 ** ** ** ** ** ** ** ** FE FF FF FF")
        self.assertEqual([f["value"] for f in first["request"]["fields"]], ["258", None, "-2"])
        self.assertEqual(first["reply"], {"length": 14, "hex": "01 02 ** ** ** ** ** ** ** ** FD FF FF FF"})
        self.assertEqual(first["outcome"], "replied 14 bytes: 01 02 ** ** ** ** ** ** ** ** FD FF FF FF")
        self.assertEqual((second["connection"], second["complete"], second["reply"]), (2, False, None))
        self.assertEqual(second["request"]["length"], 5)
        self.assertEqual(second["outcome"], "the client stopped before the whole request; closed")


# Names and values that a careless client would let out of their string
# literals. ASCII: Wine's VBScript has no ChrW for the run under Wine.
AWKWARD_LAYOUT = """\
host = "127.0.0.1:1"
rsplen = 22
network_order = true

[[field]]
name = 'Say "hi" \\ back'
type = "char"
width = 8
value = '"); WScript.Quit(7); //'
reply = 'a"b\\c'

[[field]]
name = "it's & $x `y` %PATH%"
type = "numeric"
width = 4
value = 258
reply = -3

[[field]]
name = "Plain"
type = "char"
width = 10
value = '" & CreateObject("x") & "'
reply = "?? */ <%"
"""
AWKWARD_OUTPUT = 'result=0\nSay "hi" \\ back=a"b\\c\nit\'s & $x `y` %PATH%=-3\nPlain=?? */ <%\n'


class CodegenTests(Files):
    LITERALS = [
        # language, the text, how the client writes it
        ("vbs", 'a"b', '"a""b"'),
        ("vbs", "x\ny\u00e9", '"x" & Chr(10) & "y" & ChrW(&H00E9)'),
        ("vba", "", '""'),
        ("js", 'a"b\\c\u2028', '"a\\"b\\\\c\\u2028"'),
        ("cs", "\x01\U0001F600", '"\\u0001\\uD83D\\uDE00"'),
        ("ps1", '`$x" \u201c', '"```$x`" $([char]0x201C)"'),
        ("cpp", 'a"\\??/\n\u00e9', 'L"a\\"\\\\\\?\\?/\\012\\u00E9"'),
    ]

    def generated(self, language, text):
        result = run("codegen", "--lang", language, self.file("c.toml", text))
        self.assertEqual(result.returncode, 0, result.errors)
        self.assertNotIn(b"\n", result.stdout.replace(b"\r\n", b""))  # CR LF only
        return result.text

    def test_texts_become_literals_of_each_language(self):
        for language, text, literal in self.LITERALS:
            with self.subTest(language=language, text=text):
                name = json.dumps(text, ensure_ascii=False)  # a TOML basic string, as JSON writes it
                client = self.generated(language, '[[field]]\nname = %s\ntype = "char"\nwidth = 4\n' % name)
                self.assertIn(literal, client)

    def test_a_reply_layout_and_a_framing_become_their_calls(self):
        text = framed("binary2", True)
        cases = [
            ("vbs", ['linker.Framing = "binary2"', "linker.FramingCountsPrefix = True",
                     'linker.SetReplyField "Status", "numeric", 2', 'WScript.Echo "Text=" & linker.GetVal("Text")']),
            ("js", ['linker.Framing = "binary2";', "linker.FramingCountsPrefix = true;",
                    'linker.SetReplyField("Text", "char", 6);']),
            ("ps1", ["$linker.FramingCountsPrefix = $true", '[void]$linker.SetReplyField("Status", "numeric", 2)']),
            ("cs", ['linker.SetReplyField("Status", "numeric", 2);']),
            ("cpp", ["int Exchange(ILinker2* linker", "IID_ILinker2", 'const Bstr framing(L"binary2");',
                     "put_FramingCountsPrefix(VARIANT_TRUE)", '{L"Text", L"char", 6, L""},',
                     "for (const Field& field : ReplyFields) {"]),
        ]
        for language, lines in cases:
            with self.subTest(language=language):
                client = self.generated(language, text)
                for line in lines:
                    self.assertIn(line, client)
                # The reply is read back by the reply layout's fields alone.
                self.assertNotIn('GetVal("Len")', client)
        # A layout without them is a client of ILinker, as before.
        plain = self.generated("cpp", LAYOUT)
        self.assertIn("IID_ILinker,", plain)
        self.assertNotIn("ILinker2", plain)
        self.assertNotIn("Framing", self.generated("js", LAYOUT))

    def test_a_refused_layout_gives_no_client(self):
        result = run("codegen", "--lang", "js", self.file("w.toml", LAYOUT.replace("width = 4", "width = 3")))
        self.assertEqual((result.returncode, result.text), (1, ""))
        self.assertIn('field "Amount": width out of range', result.errors)

    def clients(self, text):
        """The VBScript, JScript and C++ clients of a layout, registered and
        built to run under Wine: (language, command) each."""
        regsvr32 = [EMULATOR, "regsvr32", "/s", "Z:" + DLL]
        self.assertEqual(subprocess.run(regsvr32, capture_output=True, timeout=TIMEOUT).returncode, 0)
        self.addCleanup(subprocess.run, regsvr32[:3] + ["/u"] + regsvr32[3:], capture_output=True, timeout=TIMEOUT)
        clients = []
        for language in ("vbs", "js"):
            path = os.path.join(self.dir.name, "client." + language)
            with open(path, "w", newline="") as out:
                out.write(self.generated(language, text).replace("\n", "\r\n"))
            clients.append((language, [EMULATOR, "cscript", "//nologo", path_arg(path)]))
        source = os.path.join(self.dir.name, "client.cpp")
        with open(source, "w", newline="") as out:
            out.write(self.generated("cpp", text).replace("\n", "\r\n"))
        program = os.path.join(self.dir.name, "client.exe")
        build = subprocess.run([CXX, "-std=c++17", "-municode", "-static", "-I", INCLUDE, source,
                                "-x", "c", os.path.join(INCLUDE, "Oskiva_i.c"), "-o", program,
                                "-lole32", "-loleaut32", "-luuid"], capture_output=True, timeout=120)
        self.assertEqual(build.returncode, 0, build.stderr.decode())
        clients.append(("cpp", [EMULATOR, program]))
        return clients

    def test_clients_run_against_the_peer(self):
        if not EMULATOR:
            self.skipTest("the clients run under Wine")
        layout = self.file("a.toml", AWKWARD_LAYOUT)
        for language, client in self.clients(AWKWARD_LAYOUT):
            with self.subTest(language=language):
                peer = Peer(layout, "--count", "1", "--json")
                result = subprocess.run(client + [peer.host], capture_output=True, timeout=TIMEOUT)
                status, out = peer.finish()
                self.assertEqual(status, 0)
                self.assertEqual(result.stdout.decode().replace("\r\n", "\n"), AWKWARD_OUTPUT)
                self.assertEqual(result.returncode, 0)
                # What the client sent is the layout's request, quotes and all.
                self.assertEqual(json.loads(out)["request"]["hex"], run("encode", layout, "--hex").text.strip())
                nobody = subprocess.run(client + ["127.0.0.1:%d" % free_port()], capture_output=True, timeout=TIMEOUT)
                self.assertEqual(nobody.returncode, 1)
                self.assertTrue(nobody.stdout.decode().startswith("result=-201\r\nErrMsg=Socket Open Error"))

    def test_clients_of_a_reply_layout_behind_a_prefix_run_against_the_peer(self):
        if not EMULATOR:
            self.skipTest("the clients run under Wine")
        text = framed("binary2", True)
        layout = self.file("f.toml", text)
        for language, client in self.clients(text):
            for short, said in ((None, "result=0\nStatus=7\nText=OK\n"), ("3", "result=0\nStatus=7\nText=O\n")):
                with self.subTest(language=language, short=short):
                    peer = Peer(layout, "--count", "1", "--json", *(("--short", short) if short else ()))
                    result = subprocess.run(client + [peer.host], capture_output=True, timeout=TIMEOUT)
                    status, out = peer.finish()
                    self.assertEqual(status, 0)
                    self.assertEqual((result.stdout.decode().replace("\r\n", "\n"), result.returncode), (said, 0))
                    request = json.loads(out)["request"]
                    self.assertEqual((request["prefix"], request["hex"]), ("00 0C", FRAMED_REQUEST))


class DoctorTests(unittest.TestCase):
    def regsvr32(self, *flags):
        return subprocess.run([EMULATOR, "regsvr32", "/s", *flags, "Z:" + DLL], capture_output=True, timeout=TIMEOUT)

    def test_registered_and_unregistered(self):
        self.regsvr32("/u")
        missing = run("doctor")
        self.assertEqual(missing.returncode, 1, missing.text)
        self.assertIn("  Oskiva.Linker    not registered\n", missing.text)
        self.assertIn("verdict: not registered: run register.cmd from the Oskiva folder as an administrator, "
                      "or install the MSI\n", missing.text)

        self.assertEqual(self.regsvr32().returncode, 0)
        self.addCleanup(self.regsvr32, "/u")
        present = run("doctor")
        self.assertEqual(present.returncode, 0, present.text)
        dll = "Z:" + DLL.replace("/", "\\")
        # The DLL under test is of the program's bitness: the Win32 one in a
        # 32-bit prefix, the x64 one alone in a WoW64 prefix.
        with open(DLL, "rb") as f:
            header = f.read(4096)
        offset = int.from_bytes(header[0x3C:0x40], "little")
        x64 = int.from_bytes(header[offset + 4:offset + 6], "little") == 0x8664
        if x64:
            view, machine = "64-bit", "a 64-bit (x64) DLL"
            verdict = "verdict: registered for 64-bit hosts only: a 32-bit host cannot create it; run register.cmd"
        else:
            view, machine, verdict = "32-bit", "a 32-bit (i386) DLL", "verdict: registered for 32-bit hosts\n"
        own = present.text[present.text.index(view + " registry view\n"):]
        for line in ("  Oskiva.Linker    registered, CLSID {47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}\n",
                     "  DLL              %s\n" % dll,
                     "  file             exists, %s, as this view needs\n" % machine,
                     "  file version     1.0.0.1\n",
                     "  type library     {1B9B9F68-F344-4E31-930F-7961C1376798} 1.0, %s, loads\n" % dll,
                     "  object           created in this process\n",
                     "  interface        ILinker2: reply layouts, framings and ClearFields\n",
                     verdict):
            self.assertIn(line.lower(), own.lower())
        # The exchanges' TLS, as the DLL would set it up in this process.
        self.assertIn("tls\n  works: Schannel (secur32.dll), TLS 1.2 and later, the machine's trust store\n",
                      present.text)
        document = json.loads(run("doctor", "--json").text)
        self.assertEqual(document["tls"]["works"], True)
        views = document["views"]
        self.assertEqual([v.get("linker2") for v in views if v["view"] == view], [True])

    def test_trace_settings_and_the_json_report(self):
        key = r"HKCU\Software\Oskiva\Trace"

        def reg(*args):
            return subprocess.run([EMULATOR, "reg", *args], capture_output=True, timeout=TIMEOUT)

        self.addCleanup(reg, "delete", key, "/f")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        log = "Z:" + folder.name.replace("/", "\\") + "\\t-%PID%.log"
        missing = "Z:" + folder.name.replace("/", "\\") + "\\no such folder\\t.log"
        with open(os.path.join(folder.name, "important.db"), "w") as other:
            other.write("rows of someone else's\n")
        foreign = "Z:" + folder.name.replace("/", "\\") + "\\important.db"
        cases = [
            # the File value, the line about the file, on, the problem (None: none)
            (log, "  file             can be written\n", True, None),
            ('"%s"' % log, "  file             the File value has quotes in it", False, "quotes in it"),
            (missing, "  file             cannot be written: ", False, "cannot be written: "),
            (foreign, "  file             is a file the trace did not make", False, "did not make"),
        ]
        for value, line, on, problem in cases:
            with self.subTest(value=value):
                self.assertEqual(reg("add", key, "/v", "File", "/t", "REG_SZ", "/d", value, "/f").returncode, 0)
                text = run("doctor").text
                self.assertIn("trace settings\n  File             %s (HKCU\\Software\\Oskiva\\Trace)\n" % value, text)
                self.assertIn(line, text)
                document = json.loads(run("doctor", "--json").text)
                self.assertEqual([view["view"] for view in document["views"]], ["32-bit", "64-bit"])
                trace = document["trace"]
                self.assertEqual((trace["file"], trace["source"], trace["on"]), (value, key, on))
                if problem is None:
                    self.assertIsNone(trace["problem"])
                else:
                    self.assertIn(problem, trace["problem"])
        with open(os.path.join(folder.name, "important.db")) as other:
            self.assertEqual(other.read(), "rows of someone else's\n")
        reg("delete", key, "/f")
        off = json.loads(run("doctor", "--json").text)
        self.assertEqual((off["trace"]["file"], off["trace"]["on"]), (None, False))
        self.assertTrue(off["verdict"].startswith("not registered: run register.cmd"), off["verdict"])


def main():
    global PROGRAM, EMULATOR, DLL, CXX, INCLUDE
    args = sys.argv[1:]
    PROGRAM = args.pop(0)
    while args and args[0].startswith("--"):
        option, value = args.pop(0), args.pop(0)
        if option == "--emulator":
            EMULATOR = value
        elif option == "--dll":
            DLL = value
        elif option == "--cxx":
            CXX = value
        elif option == "--include":
            INCLUDE = value
    unittest.main(argv=[sys.argv[0], "-v"] + args)


if __name__ == "__main__":
    main()
