#!/usr/bin/env python3
"""The decimal and binary field codecs against Python's own arithmetic.

Random values and random bytes for "zoned", "packed", "int" and "uint" (any
scale, width and byte order) go through field_codec_cases; the expected
answers come from the decimal module (exactness at a scale, the digits a
value needs, its text) and from int.to_bytes / int.from_bytes. Exits 1 and
prints the first differences when any answer differs.

    python3 field_codec_differential.py PATH/field_codec_cases [CASES] [SEED]
"""
import decimal
import random
import re
import subprocess
import sys

decimal.getcontext().prec = 200
D = decimal.Decimal

INVALID_NUMBER, TOO_MANY_DIGITS, FRACTION_BEYOND_SCALE, OUT_OF_RANGE = -712, -713, -714, -715
ZONED_BYTE, PACKED_DIGIT, PACKED_SIGN = 1, 2, 3
POSITIVE = "{ABCDEFGHI"
NEGATIVE = "}JKLMNOPQR"
# The written form of a decimal value; everything else the decimal module
# would also take (blanks, exponents, "NaN", "1_000") is refused.
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)\Z")


def digits_of(kind, width):
    return 2 * width - 1 if kind == "packed" else width


def expect_decimal_encode(kind, scale, width, value):
    if value == "":
        value = "0"  # nothing given is zero
    elif not NUMBER.match(value):
        return "err %d" % INVALID_NUMBER
    number = D(value)
    unit = D(1).scaleb(-scale)
    if number.quantize(unit) != number:
        return "err %d" % FRACTION_BEYOND_SCALE
    scaled = int(number.scaleb(scale))
    digits = digits_of(kind, width)
    if abs(scaled) >= 10 ** digits:
        return "err %d" % TOO_MANY_DIGITS
    text = str(abs(scaled)).zfill(digits)
    if kind == "zoned":
        if value[0] in "+-":
            table = NEGATIVE if scaled < 0 else POSITIVE
            text = text[:-1] + table[int(text[-1])]
        return "ok " + text.encode("ascii").hex().upper()
    return "ok " + text + ("D" if scaled < 0 else "C")


def expect_decimal_decode(kind, scale, data):
    if kind == "zoned":
        text = data.decode("latin-1")
        for i, c in enumerate(text[:-1]):
            if c not in "0123456789":
                return "fault %d %d" % (ZONED_BYTE, i)
        last = text[-1]
        if last in "0123456789":
            digit, negative = int(last), False
        elif last in POSITIVE:
            digit, negative = POSITIVE.index(last), False
        elif last in NEGATIVE:
            digit, negative = NEGATIVE.index(last), True
        else:
            return "fault %d %d" % (ZONED_BYTE, len(text) - 1)
        magnitude = int(text[:-1] + str(digit))
    else:
        nibbles = data.hex().upper()
        for i, c in enumerate(nibbles[:-1]):
            if c not in "0123456789":
                return "fault %d %d" % (PACKED_DIGIT, i // 2)
        if nibbles[-1] not in "CDF":
            return "fault %d %d" % (PACKED_SIGN, len(data) - 1)
        magnitude, negative = int(nibbles[:-1]), nibbles[-1] == "D"
    number = D(-magnitude if negative else magnitude).scaleb(-scale)
    return "ok " + format(number, "f")


def random_decimal_text(rng, digits, scale):
    sign = rng.choice(["", "", "+", "-"])
    integer = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, digits - scale + 2)))
    if rng.random() < 0.3:
        integer = "0" * rng.randint(1, 3) + integer
    fraction = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, scale + 2)))
    if rng.random() < 0.2:
        fraction += "0" * rng.randint(1, 3)
    point = "." if fraction or rng.random() < 0.1 else ""
    text = sign + integer + point + fraction
    if rng.random() < 0.08:
        spot = rng.randint(0, len(text))
        text = text[:spot] + rng.choice(["a", " ", "E2", "_", "-", ".", "x", "\u00e9"]) + text[spot:]
    if rng.random() < 0.02:
        text = rng.choice(["", "NaN", "Infinity", " 1", "1 ", "1e3", "+", "-", "."])
    return text


def random_decimal_bytes(rng, kind, width):
    if kind == "zoned":
        chars = [rng.choice("0123456789") for _ in range(width)]
        roll = rng.random()
        if roll < 0.35:
            chars[-1] = rng.choice(POSITIVE + NEGATIVE)
        if rng.random() < 0.15:
            chars[rng.randrange(width)] = chr(rng.randrange(256))
        if rng.random() < 0.2:
            for i in range(rng.randint(0, width)):
                chars[i] = "0"
        return "".join(chars).encode("latin-1")
    nibbles = [rng.choice("0123456789") for _ in range(2 * width - 1)]
    if rng.random() < 0.2:
        for i in range(rng.randint(0, len(nibbles))):
            nibbles[i] = "0"
    sign = rng.choice("CDFCD")
    if rng.random() < 0.15:
        nibbles[rng.randrange(len(nibbles))] = rng.choice("ABCDEF")
    if rng.random() < 0.1:
        sign = rng.choice("0123456789ABE")
    return bytes.fromhex("".join(nibbles) + sign)


def binary_cases(rng, cases):
    for _ in range(cases):
        kind = rng.choice(["int", "uint"])
        width = rng.choice([1, 2, 4, 8])
        order = rng.choice("LB")
        endian = "little" if order == "L" else "big"
        signed = kind == "int"
        if rng.random() < 0.5:
            bits = 8 * width
            number = rng.randint(-(1 << bits) - 2, (1 << bits) + 2)
            if rng.random() < 0.3:
                number = rng.choice([0, 1, -1, (1 << (bits - 1)), -(1 << (bits - 1)), (1 << (bits - 1)) - 1,
                                     (1 << bits) - 1, 1 << bits, -(1 << (bits - 1)) - 1])
            text = str(number)
            if number >= 0 and rng.random() < 0.2:
                text = "+" + "0" * rng.randint(0, 3) + text
            try:
                expected = "ok " + number.to_bytes(width, endian, signed=signed).hex().upper()
            except OverflowError:
                expected = "err %d" % OUT_OF_RANGE
            yield "E %s %d %s %s" % (kind, width, order, text), expected
        else:
            data = bytes(rng.randrange(256) for _ in range(width))
            yield "D %s %d %s %s" % (kind, width, order, data.hex().upper()), \
                "ok %d" % int.from_bytes(data, endian, signed=signed)


def decimal_cases(rng, cases):
    for _ in range(cases):
        kind = rng.choice(["zoned", "packed"])
        width = rng.randint(1, 16) if kind == "packed" else rng.choice([1, 2, 3, 5, 8, 12, 19, 20, 31, 40])
        digits = digits_of(kind, width)
        scale = rng.randint(0, min(digits, 31)) if rng.random() < 0.6 else 0
        word = "%s:%d" % (kind, scale) if scale or rng.random() < 0.1 else kind
        order = rng.choice("LB")
        if rng.random() < 0.5:
            value = random_decimal_text(rng, digits, scale)
            yield "E %s %d %s %s" % (word, width, order, value), expect_decimal_encode(kind, scale, width, value)
        else:
            data = random_decimal_bytes(rng, kind, width)
            yield "D %s %d %s %s" % (word, width, order, data.hex().upper()), expect_decimal_decode(kind, scale, data)


def main():
    program = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    rows = list(decimal_cases(rng, cases)) + list(binary_cases(rng, cases // 2))
    # The program reads bytes; a value with a non-ASCII letter goes as UTF-8.
    requests = "".join(line + "\n" for line, _ in rows).encode("utf-8")
    answers = subprocess.run([program], input=requests, stdout=subprocess.PIPE, check=True, timeout=120).stdout
    answers = answers.decode("ascii").splitlines()
    if len(answers) != len(rows):
        print("%d answers to %d cases" % (len(answers), len(rows)))
        return 1
    differences = [(line, want, got) for (line, want), got in zip(rows, answers) if want != got]
    for line, want, got in differences[:20]:
        print("%s\n  expected %s\n  got      %s" % (line, want, got))
    tally = {}
    for line, want in rows:
        key = "%s %s" % (line.split()[1].split(":")[0], want.split()[0])
        tally[key] = tally.get(key, 0) + 1
    print("%d cases (%s), %d differences" % (len(rows), ", ".join("%s %d" % kv for kv in sorted(tally.items())),
                                              len(differences)))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
