"""Tests of the oskiva program, run as a user runs it.

    python3 tool_tests.py PROGRAM [--emulator WINE] [--dll OSKIVA.DLL] [unittest names...]

With --emulator the program (a Win32 build) and every path handed to it go
through the emulator; --dll names the DLL the doctor tests register.
"""
import json
import os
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


class Peer:
    """`oskiva peer` in the background, stopped by its own --count or by PID."""

    def __init__(self, layout, *args):
        self.process = subprocess.Popen(command("peer", layout, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.process.stdout.readline().decode("utf-8")
        if not first.startswith("listening on 127.0.0.1:"):
            self.process.kill()
            raise AssertionError("peer did not start: " + first + self.process.stderr.read().decode())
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


class EncodeTests(Files):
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
            (["encode", path_arg("/nonexistent.toml")], 2, "", "nonexistent.toml: cannot be read"),
            (["frobnicate"], 2, "", ""),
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
        for name in ("exchange", "encode", "decode", "peer"):
            with self.subTest(name=name):
                result = run(name, "--help")
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage:", result.text)


class DecodeTests(Files):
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
        for content, error in (("01 0", "an odd number of hex digits"), ("01 zz", "not a hex digit at character 4"),
                               ("00" * 8193, "8193 bytes, over the 8,192")):
            with self.subTest(error=error):
                result = run("decode", layout, self.file("r.hex", content), "--hex")
                self.assertEqual(result.returncode, 2)
                self.assertIn(error, result.errors)


class ExchangeTests(Files):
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
        nothing = socket.socket()
        nothing.bind(("127.0.0.1", 0))
        port = nothing.getsockname()[1]
        nothing.close()  # a port with nothing listening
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


class PeerTests(Files):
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
        result = run("peer", self.file("l.toml", LAYOUT), "--port", str(taken.getsockname()[1]))
        self.assertEqual(result.returncode, 3)
        self.assertIn("cannot listen on 127.0.0.1:", result.errors)


class DoctorTests(unittest.TestCase):
    def regsvr32(self, *flags):
        return subprocess.run([EMULATOR, "regsvr32", "/s", *flags, "Z:" + DLL], capture_output=True, timeout=TIMEOUT)

    def test_registered_and_unregistered(self):
        self.regsvr32("/u")
        missing = run("doctor")
        self.assertEqual(missing.returncode, 1, missing.text)
        self.assertIn("  Oskiva.Linker    not registered\n", missing.text)
        self.assertIn("verdict: not registered: register Oskiva.DLL with regsvr32", missing.text)

        self.assertEqual(self.regsvr32().returncode, 0)
        self.addCleanup(self.regsvr32, "/u")
        present = run("doctor")
        self.assertEqual(present.returncode, 0, present.text)
        dll = "Z:" + DLL.replace("/", "\\")
        for line in ("32-bit registry view\n",
                     "  Oskiva.Linker    registered, CLSID {47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}\n",
                     "  DLL              %s\n" % dll,
                     "  file             exists, a 32-bit (i386) DLL, as this view needs\n",
                     "  file version     1.0.0.1\n",
                     "  type library     {1B9B9F68-F344-4E31-930F-7961C1376798} 1.0, %s, loads\n" % dll,
                     "  object           created in this process\n",
                     "verdict: registered for 32-bit hosts\n"):
            self.assertIn(line.lower(), present.text.lower())


def main():
    global PROGRAM, EMULATOR, DLL
    args = sys.argv[1:]
    PROGRAM = args.pop(0)
    while args and args[0].startswith("--"):
        option, value = args.pop(0), args.pop(0)
        if option == "--emulator":
            EMULATOR = value
        elif option == "--dll":
            DLL = value
    unittest.main(argv=[sys.argv[0], "-v"] + args)


if __name__ == "__main__":
    main()
