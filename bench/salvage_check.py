#!/usr/bin/env python3
# salvage_check: measures `pelmora --salvage` on damaged images made here,
# from ground truth kept here, with pelmora run as a black box.
#
#   python3 bench/salvage_check.py [--seeds N] [--first S] [--jobs J]
#                                  [--pelmora PATH] [--worst K]
#   python3 bench/salvage_check.py --seed S [--write DIR]
#
# Build first (cmake --preset default && cmake --build --preset default);
# PATH defaults to build/default/pelmora. The first form makes N seeded
# images (default 10000, seeds S to S+N-1), runs pelmora over them on J
# processes (default: the CPUs less three) and prints a table per fault
# kind and overall, then the worst cases by seed. The second runs one seed,
# prints what went wrong in it, and with --write leaves orig.bas,
# damaged.bas and truth.txt in DIR to look at.
#
# An image holds one or more programs (a few lines to thousands, line steps
# of 1 to 1000, some with 0x0D in their line numbers, bodies of 1 to 250
# bytes: keywords, strings with 0x0D in them, integers, decimal constants,
# REM lines of arbitrary bytes, empty bodies), then one or two faults of the
# kinds old disks make. Every byte of the damaged image remembers which byte
# of the original it is (or that it is new), and that decides:
#   changed    a record one of whose bytes a fault changed, lost, or put a
#              byte inside;
#   touched    a changed record, and each of the two records after a run of
#              changed ones whose start a naive reframing (length bytes
#              followed from where the damage begins, until one lands on the
#              start of an unchanged record) passes over;
#   untouched  every other record of the original;
#   framing    a run of changed records changes the framing when that
#              reframing meets a frame that is cut short, lacks its 0x0D or
#              strictly holds an unchanged record's start; "silent" when all
#              its frames are whole and terminated, so that no reader of the
#              bytes can see it.
# It checks, per image: untouched lines listed, in order, with the text the
# undamaged image gives them; lines the program did not hold (listed records
# that are not exactly an original record's bytes) at most one per touched
# record; each framing change reported by a damage anomaly within its
# damage, or a skipped range over it; no skipped range over a byte of an
# untouched record; and pelmora's accounting: the JSON's skipped ranges,
# cut-short tail and the records listed (reframed from them) cover every
# byte after the preamble exactly once, as many records as the JSON's count
# and the listing's lines, each listed record whole, terminated and listed
# under its own number. Also: the undamaged image lists the same with and
# without --salvage; the damaged one the same from a file and from standard
# input, and (images above half a MiB) on one CPU and on all.
import argparse
import bisect
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

# Keyword codes the generator writes (the product's table names them).
K = dict(PRINT=0x60, INPUT=0x61, GOSUB=0x62, GOTO=0x2B, RETURN=0x65, IF=0x56,
         THEN=0x54, ELSE=0x76, FOR=0x57, TO=0x52, STEP=0x53, NEXT=0x5B,
         LET=0x58, REM=0x59, END=0x5A, DATA=0x5E, READ=0x5D, DIM=0x30,
         CLS=0x50, POKE=0x32, PEEK=0xA4, CHR=0xF0, MID=0xEA, LEFT=0xEB,
         SQR=0x94, SIN=0x95, INT=0x98, RND=0xA0, AND=0xA1, OR=0xA2, NOT=0xA3,
         ON=0x45, BEEP=0x29, LOCATE=0x51, WAIT=0x2A, STR=0xF1, LEN=0xD2,
         RESTORE=0x66, STOP=0x5C, CLEAR=0x2E, GPRINT=0x33, LINE=0x69)
FUNCS = [K["SQR"], K["SIN"], K["INT"], K["RND"], K["PEEK"], K["LEN"]]
KINDS = ["len-up", "len-down", "byte-lost", "byte-added", "overwrite",
         "block-lost", "end-cut"]
DAMAGE = {"cut-short", "no-terminator", "line-order", "overrun", "bad-digit",
          "ended-in-preamble", "skipped"}
HALF_MIB = 512 * 1024

# ---------------------------------------------------------------- programs


def kw(name):
    return bytes([0xFE, K[name]])


def integer(v):
    return bytes([0x1F, (v >> 8) & 0xFF, v & 0xFF])


def decimal(rng):
    e = rng.choice([0, 0, 1, 2, 3, -1, -2, 5, 9, -9, rng.randint(-128, 127)])
    digits = [rng.randint(1, 9)] + [rng.randint(0, 9) for _ in range(9)]
    if rng.random() < 0.4:
        digits[rng.randint(1, 4):] = [0] * (10 - rng.randint(1, 4))
        digits = (digits + [0] * 10)[:10]
    m = bytes(digits[i] * 16 + digits[i + 1] for i in range(0, 10, 2))
    return bytes([0x1D, 0x00, e & 0xFF]) + m


def var(rng):
    name = bytes([rng.randint(0x41, 0x5A)])
    if rng.random() < 0.3:
        name += bytes([rng.choice(b"ABCDEFXYZ0123456789")])
    if rng.random() < 0.15:
        name += b"$"
    if rng.random() < 0.1:
        name += b"(" + number(rng) + b")"
    return name


def number(rng):
    r = rng.random()
    if r < 0.5:
        return str(rng.choice([0, 1, 2, 3, 5, 10, 100, rng.randint(0, 99999)])).encode()
    if r < 0.75:
        return integer(rng.randint(0, 65535))
    if r < 0.95:
        return decimal(rng)
    return rng.choice([bytes([0x1D, rng.randrange(1, 256, 2)]),
                       bytes([0x1C, rng.randrange(256), rng.randrange(256)]),
                       bytes([0x1E, rng.randrange(256)])]) + b"1"


def string(rng, max_len=30):
    out = bytearray(b'"')
    for _ in range(rng.randint(0, max_len)):
        r = rng.random()
        if r < 0.8:
            out.append(rng.randint(0x20, 0x7E))
        elif r < 0.88:
            out.append(0x0D)
        elif r < 0.95:
            out.append(rng.randint(0x80, 0xFF))
        else:
            out.append(rng.randint(0, 0x1F))
    if out.count(b'"') > 1:
        out = bytearray(b'"' + out[1:].replace(b'"', b"'"))
    return bytes(out) + b'"'


def expr(rng):
    out = rng.choice([var(rng), number(rng)])
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
        op = rng.choice([b"+", b"-", b"*", b"/", b"^"])
        term = rng.choice([var(rng), number(rng),
                           bytes([0xFE, rng.choice(FUNCS)]) + b"(" + var(rng) + b")"])
        out += op + term
    return out


def statement(rng, targets):
    def target():
        if rng.random() < 0.97 and targets:
            return integer(rng.choice(targets))
        return integer(rng.randint(0, 65535))
    r = rng.random()
    if r < 0.18:
        body = kw("PRINT") + rng.choice([string(rng), var(rng), string(rng) + b";" + var(rng),
                                         expr(rng), string(rng, 8) + b"," + expr(rng)])
    elif r < 0.33:
        body = (kw("LET") if rng.random() < 0.1 else b"") + var(rng) + b"=" + expr(rng)
    elif r < 0.45:
        cond = var(rng) + rng.choice([b"=", b"<", b">", b"<>", b">="]) + expr(rng)
        if rng.random() < 0.2:
            cond += bytes([0xFE, rng.choice([K["AND"], K["OR"]])]) + var(rng) + b"=" + number(rng)
        body = kw("IF") + cond + kw("THEN") + target()
        if rng.random() < 0.25:
            body += b":" + kw("ELSE") + target()
    elif r < 0.53:
        body = kw(rng.choice(["GOTO", "GOSUB"])) + target()
    elif r < 0.58:
        body = kw("FOR") + var(rng) + b"=" + number(rng) + kw("TO") + expr(rng)
        if rng.random() < 0.3:
            body += kw("STEP") + number(rng)
    elif r < 0.62:
        body = kw("NEXT") + (var(rng) if rng.random() < 0.7 else b"")
    elif r < 0.67:
        body = kw("INPUT") + (string(rng, 16) + b";" if rng.random() < 0.6 else b"") + var(rng)
    elif r < 0.72:
        body = kw("DATA") + b",".join(number(rng) for _ in range(rng.randint(1, 8)))
    elif r < 0.75:
        body = kw("ON") + var(rng) + kw(rng.choice(["GOTO", "GOSUB"])) + \
            b",".join(target() for _ in range(rng.randint(1, 4)))
    elif r < 0.80:
        body = kw("REM") + bytes(rng.randint(0x20, 0x7E) for _ in range(rng.randint(0, 40)))
    elif r < 0.83:
        body = b"'" + bytes(rng.randint(0x20, 0x7E) for _ in range(rng.randint(0, 30)))
    elif r < 0.88:
        body = kw(rng.choice(["RETURN", "END", "CLS", "STOP", "RESTORE", "CLEAR"]))
    elif r < 0.93:
        body = kw(rng.choice(["POKE", "LOCATE", "BEEP", "WAIT", "GPRINT", "LINE"])) + \
            b",".join(expr(rng) for _ in range(rng.randint(1, 3)))
    elif r < 0.97:
        body = kw("DIM") + var(rng) + b"(" + number(rng) + b")"
    else:
        body = bytes([0xFE, rng.randrange(256)]) + expr(rng)
    return body


def arbitrary(rng, n):
    pool = rng.choice(["any", "any", "low", "marks"])
    if pool == "any":
        return bytes(rng.randrange(256) for _ in range(n))
    if pool == "low":
        return bytes(rng.choice([0x0D, 0x00, 0x01, 0x0A, 0x20, 0x41]) for _ in range(n))
    return bytes(rng.choice([0x0D, 0xFE, 0x1F, 0x1D, 0x00, 0x22, 0x3A, 0x30]) for _ in range(n))


def item_problem(b):
    """Index of the first item whose operands reach the terminator, or of a
    decimal constant with a digit above 9: damage no sound image holds."""
    i, n = 0, len(b)
    while i < n:
        c = b[i]
        if c == 0x1D:
            if i + 1 >= n:
                return i
            if b[i + 1] & 1:
                i += 2
                continue
            if i + 7 >= n:
                return i
            if any((x >> 4) > 9 or (x & 15) > 9 for x in b[i + 3:i + 8]):
                return i
            i += 8
            continue
        need = {0xFE: 1, 0x1C: 2, 0x1F: 2, 0x1E: 1}.get(c)
        if need is None:
            i += 1
            continue
        if i + need >= n:
            return i
        i += need + 1
    return None


def sound(body):
    body = bytearray(body)
    while (i := item_problem(body)) is not None:
        body[i] = 0x41
    return bytes(body)


def make_body(rng, style, targets, long_lines):
    if style == "empty":
        return b""
    if style == "tiny":
        return rng.choice([b"", kw("END"), kw("RETURN"), b"A", kw("NEXT"), b":", kw("CLS") + b"X"])
    if long_lines and rng.random() < 0.5:
        want = rng.randint(120, 249)
    else:
        want = rng.choice([rng.randint(1, 12), rng.randint(5, 30), rng.randint(5, 30),
                           rng.randint(20, 80), rng.randint(1, 249)])
    if style == "rem":
        return sound(kw("REM") + arbitrary(rng, max(0, want - 2)))
    if style == "data":
        body = kw("DATA")
        while len(body) < want:
            more = (b"," if len(body) > 2 else b"") + rng.choice([number(rng), decimal(rng), string(rng, 6)])
            if len(body) + len(more) > 249:
                break
            body += more
        return sound(body)
    body = b""
    while len(body) < want:
        more = (b":" if body else b"") + statement(rng, targets)
        if len(body) + len(more) > 249:
            if body:
                break
            more = more[:249]
        body += more
    return sound(body)


def line_numbers(rng, count):
    mode = rng.random()
    if mode < 0.08:  # 0x0D in the line number's bytes, often
        start, steps = rng.choice([0x0D0D, 0x000D, 0x0D00]), [rng.choice([1, 256, 0x0D, 0x100D])]
    else:
        start = rng.choice([0, 1, 10, 10, 100, 1000, rng.randint(0, 2000), rng.randint(0, 60000)])
        steps = [rng.choice([1, 2, 5, 10, 10, 10, 20, 50, 100, 250, 1000, rng.randint(1, 1000)])]
    jitter = rng.random() < 0.3
    out, n = [], start
    while len(out) < count and n <= 65535:
        out.append(n)
        step = rng.randint(1, 1000) if jitter and rng.random() < 0.3 else rng.choice(steps)
        n += step
    return out


def make_program_image(rng, small=False):
    """Header, preamble and records [(line, body with terminator, starts a
    program, in a program that repeats one line)]."""
    header = bytes([0xFF, 0, 0, 0, 0x34]) + bytes(rng.randrange(256) for _ in range(9)) + \
        b"\x00\x00" + bytes(rng.randrange(256) for _ in range(2))
    pre = bytes(rng.choice([x for x in range(256) if x != 0x0D]) for _ in range(rng.choice([0, 0, 1, 5, rng.randint(0, 40)])))
    preamble = pre + b"\x0D"
    size = rng.random()
    big_bytes = 0
    if small:
        total = rng.randint(1, 30)
    elif size < 0.02:
        total, big_bytes = 10 ** 9, rng.randint(HALF_MIB + 50000, 3 * HALF_MIB)
    elif size < 0.15:
        total = rng.randint(1, 6)
    elif size < 0.40:
        total = rng.randint(6, 60)
    elif size < 0.75:
        total = rng.randint(60, 600)
    elif size < 0.96:
        total = rng.randint(600, 3000)
    else:
        total = rng.randint(3000, 8000)
    programs = 1 if rng.random() < 0.6 else rng.randint(2, 6)
    records, made = [], 0
    while made < total and (not big_bytes or sum(len(r[1]) + 3 for r in records) < big_bytes):
        count = min(total - made, max(1, total // programs if rng.random() < 0.7 else rng.randint(1, total)))
        if big_bytes:
            count = rng.randint(300, 6000)
        numbers = line_numbers(rng, count)
        long_lines = big_bytes > 0 or rng.random() < 0.15
        weights = {"basic": rng.random() * 10, "rem": rng.random() * 3, "data": rng.random() * 2,
                   "empty": rng.random() * (6 if rng.random() < 0.1 else 0.5),
                   "tiny": rng.random() * (6 if rng.random() < 0.1 else 0.5)}
        styles, w = list(weights), list(weights.values())
        repeat = rng.random() < 0.05
        same = None
        for i, n in enumerate(numbers):
            if repeat and same is not None:
                body = same
            else:
                body = make_body(rng, rng.choices(styles, w)[0], numbers, long_lines)
                same = body
            records.append((n, body + b"\x0D", i == 0, repeat))
        made += len(numbers)
    return header, preamble, records


def assemble(header, preamble, records):
    image = bytearray(header + preamble)
    spans = []
    for n, body, _, _ in records:
        start = len(image)
        image += bytes([n >> 8, n & 0xFF, len(body)]) + body
        spans.append((start, len(image)))
    return bytes(image), spans

# ------------------------------------------------------------------ faults


class Damaged:
    """The damaged bytes, each with the offset of the original byte it is (-1: new)."""

    def __init__(self, image, first):
        self.bytes = bytearray(image)
        self.org = list(range(len(image)))
        self.first = first  # the first record's offset; faults fall after it

    def positions(self, original_size):
        """Where each original byte now stands, -1 where it is lost or changed."""
        pos = [-1] * original_size
        for p, o in enumerate(self.org):
            if o >= 0:
                pos[o] = p
        return pos


def record_of(starts, offset):
    return bisect.bisect_right(starts, offset) - 1


def plant(rng, kind, d, spans, near=None):
    """Plants one fault; returns what it did, in words, and where."""
    starts = [s for s, _ in spans]
    size = len(d.bytes)
    if size <= d.first:
        return f"{kind}: no record left to damage", None

    def some_position(lo=None, hi=None):
        lo = d.first if lo is None else max(d.first, lo)
        hi = size if hi is None else min(size, hi)
        if near is not None and rng.random() < 0.5:
            lo, hi = max(lo, near - 600), min(hi, near + 600)
        return rng.randrange(lo, max(lo + 1, hi))

    if kind in ("len-up", "len-down"):
        pos = d.positions(spans[-1][1])
        for _ in range(200):
            j = rng.randrange(len(spans))
            o = d.org[min(near, size - 1)] if near is not None and rng.random() < 0.5 else -1
            if o >= 0:
                j = min(len(spans) - 1, max(0, record_of(starts, o) + rng.randint(-3, 3)))
            p = pos[spans[j][0] + 2]
            if p < 0:
                continue
            k = rng.randint(1, 5) * (1 if kind == "len-up" else -1)
            if 0 <= d.bytes[p] + k <= 255:
                old = d.bytes[p]
                d.bytes[p] += k
                d.org[p] = -1
                return f"{kind}: record {j}'s length at byte {p}, {old} to {d.bytes[p]}", p
        return f"{kind}: no length byte could change", None
    if kind == "byte-lost":
        for _ in range(200):
            p = some_position()
            if d.org[p] >= 0:
                break
        lost = d.bytes[p]
        del d.bytes[p]
        del d.org[p]
        return f"byte-lost: byte {p} (0x{lost:02X})", p
    if kind == "byte-added":
        for _ in range(200):
            p = some_position(d.first + 1)
            a, b = d.org[p - 1], d.org[p] if p < size else -1
            if a >= 0 and b == a + 1 and record_of(starts, a) == record_of(starts, b):
                break
        v = rng.choice([rng.randrange(256), 0x0D, 0x00, 0xFF])
        d.bytes.insert(p, v)
        d.org.insert(p, -1)
        return f"byte-added: 0x{v:02X} before byte {p}", p
    if kind == "overwrite":
        n = rng.randint(2, 64)
        p = some_position()
        fill = rng.choice(["random", "random", "00", "FF", "E5", "0D"])
        changed = 0
        for q in range(p, min(size, p + n)):
            v = rng.randrange(256) if fill == "random" else int(fill, 16)
            if v != d.bytes[q]:
                d.bytes[q] = v
                d.org[q] = -1
                changed += 1
        return f"overwrite: {min(size, p + n) - p} bytes from {p} with {fill} ({changed} changed)", p
    if kind == "block-lost":
        n = rng.randint(64, 512)
        p = some_position()
        end = min(size, p + n)
        del d.bytes[p:end]
        del d.org[p:end]
        return f"block-lost: {end - p} bytes from {p}", p
    if kind == "end-cut":
        p = some_position(d.first + 1)
        del d.bytes[p:]
        del d.org[p:]
        return f"end-cut: the image ends at byte {p}", p
    raise ValueError(kind)


def damaged_image(seed, small=False):
    rng = random.Random(seed)
    header, preamble, records = make_program_image(rng, small)
    image, spans = assemble(header, preamble, records)
    first = len(header) + len(preamble)
    d = Damaged(image, first)
    count = 1 if rng.random() < 0.6 else 2
    kinds = [rng.choice(KINDS) for _ in range(count)]
    if kinds[0] == "end-cut" and count == 2:  # a cut first leaves the second little room
        kinds.reverse()
    words, near = [], None
    for kind in kinds:
        what, near = plant(rng, kind, d, spans, near)  # the second fault falls near the first, half the time
        words.append(what)
    return image, spans, records, first, d, kinds, words

# ------------------------------------------------------------ ground truth


def ground_truth(spans, d):
    """Changed and touched records, and the runs of changed records with the
    reframing that decides whether they change the framing."""
    pos = d.positions(spans[-1][1])
    data, size = d.bytes, len(d.bytes)
    n = len(spans)
    start = [-1] * n  # the damaged offset of a record whose bytes all stand, in one piece
    for j, (s, e) in enumerate(spans):
        p = pos[s]
        if p >= 0 and pos[e - 1] == p + e - 1 - s and \
                all(pos[o] == p + o - s for o in range(s + 1, e - 1)):
            start[j] = p
    changed = [x < 0 for x in start]
    touched = list(changed)
    intact = [j for j in range(n) if not changed[j]]
    intact_starts = [start[j] for j in intact]
    intact_at = set(intact_starts)

    def intact_within(lo, hi):  # unchanged records starting strictly inside (lo, hi)
        k = bisect.bisect_right(intact_starts, lo)
        out = []
        while k < len(intact_starts) and intact_starts[k] < hi and len(out) < 3:
            out.append(intact[k])
            k += 1
        return out
    runs = []
    j = 0
    while j < n:
        if not changed[j]:
            j += 1
            continue
        a = j
        while j < n and changed[j]:
            j += 1
        b = j - 1
        d0 = d.first if a == 0 else start[a - 1] + spans[a - 1][1] - spans[a - 1][0]
        q, visible, holds, passed = d0, False, False, []
        while q < size and q not in intact_at:
            if q + 3 > size or q + data[q + 2] + 3 > size:
                visible = True
                passed += intact_within(q, size)
                break
            end = q + data[q + 2] + 3
            if data[q + 2] == 0 or data[end - 1] != 0x0D:
                visible = True
            inside = intact_within(q, end)
            if inside:
                holds = True
                passed += inside
            q = end
        for k in passed:
            if k in (b + 1, b + 2):
                touched[k] = True
        resume = next((start[k] for k in range(b + 1, n) if not touched[k]), size)
        runs.append(dict(first=a, last=b, d0=d0, resume=resume, walk_end=q,
                         framing=visible or holds, visible=visible))
    return start, changed, touched, runs

# ------------------------------------------------------------- pelmora runs


def run(cmd, stdin=None, timeout=60):
    try:
        p = subprocess.run(cmd, stdin=stdin, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def listing_lines(out):
    if not out:
        return []
    if not out.endswith(b"\r\n"):
        return None
    return out[:-2].split(b"\r\n")


def evaluate(seed, pelmora, workdir, small=False, keep=None):
    image, spans, records, first, d, kinds, words = damaged_image(seed, small)
    start, changed, touched, runs = ground_truth(spans, d)
    data = bytes(d.bytes)
    size = len(data)
    res = dict(seed=seed, kinds=kinds, faults=words, size=len(image), damaged_size=size, records=len(spans),
               repeats=any(r[3] for r in records),
               problems=[], pelmora_faults=[], generator=[])
    orig_path = os.path.join(workdir, f"o{seed}.bas")
    dmg_path = os.path.join(workdir, f"d{seed}.bas")
    with open(orig_path, "wb") as f:
        f.write(image)
    with open(dmg_path, "wb") as f:
        f.write(data)
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(orig_path, os.path.join(keep, "orig.bas"))
        shutil.copy(dmg_path, os.path.join(keep, "damaged.bas"))

    def fault(what):
        res["pelmora_faults"].append(what)

    # The undamaged image: its listing is what each untouched line must read.
    rc, orig_out, err = run([pelmora, "-q", "-o", "-", orig_path])
    rc2, orig_salv, _ = run([pelmora, "-q", "-o", "-", "--salvage", orig_path])
    orig_lines = listing_lines(orig_out)
    if rc != 0 or rc2 != 0:
        fault(f"undamaged image: exit {rc} / {rc2} with --salvage ({err[:200]!r})")
    if orig_salv != orig_out:
        fault("undamaged image lists otherwise with --salvage")
    if orig_lines is None or len(orig_lines) != len(spans):
        res["generator"].append(f"undamaged listing has {None if orig_lines is None else len(orig_lines)} lines for {len(spans)} records")
        return res
    rc, out, _ = run([pelmora, "--check", "--json", "--salvage", orig_path])
    try:
        rep = json.loads(out)
        starts_prog = {spans[j][0] for j, r in enumerate(records) if r[2]}
        bad = [a for a in rep["anomalies"] if a["kind"] in DAMAGE and
               not (a["kind"] == "line-order" and a["offset"] in starts_prog)]
        if bad:
            res["generator"].append(f"undamaged image holds damage: {bad[:3]}")
    except (ValueError, KeyError) as e:
        fault(f"undamaged --check --json unreadable ({e})")

    # The damaged image.
    rc, out, err = run([pelmora, "-q", "-o", "-", "--salvage", dmg_path])
    if rc != 0:
        fault(f"listing exits {rc} ({err[-300:]!r})")
    with open(dmg_path, "rb") as f:
        rc_in, out_in, _ = run([pelmora, "-q", "-o", "-", "--salvage", "-"], stdin=f)
    if out_in != out or rc_in != rc:
        fault("listing from standard input differs from the file's")
    crc, cout, cerr = run([pelmora, "--check", "--json", "--salvage", dmg_path])
    if size >= HALF_MIB:
        rc1, out1, _ = run(["taskset", "-c", "0", pelmora, "-q", "-o", "-", "--salvage", dmg_path])
        _, cout1, _ = run(["taskset", "-c", "0", pelmora, "--check", "--json", "--salvage", dmg_path])
        if out1 != out or cout1 != cout:
            fault("one CPU lists or reports otherwise than all")
    try:
        rep = json.loads(cout)
        anomalies = rep["anomalies"]
    except (ValueError, KeyError) as e:
        fault(f"--check --json exits {crc}, unreadable ({e}; {cerr[-200:]!r})")
        return res
    if crc != (2 if rep.get("damaged") else 0) or crc == "timeout":
        fault(f"--check exits {crc} with damaged={rep.get('damaged')}")
    lines = listing_lines(out)
    if lines is None:
        fault("listing does not end in CR LF")
        lines = out.split(b"\r\n")

    # Accounting: reframe the damaged image as the report says pelmora did.
    skipped = {}
    cut = None
    for a in anomalies:
        if a["kind"] == "skipped":
            if a["offset"] in skipped:
                fault(f"two skipped ranges at byte {a['offset']}")
            skipped[a["offset"]] = a
        elif a["kind"] == "cut-short":
            if cut is not None:
                fault("two cut-short anomalies")
            cut = a["offset"]
        elif a["kind"] in ("no-terminator", "ended-in-preamble"):
            fault(f"{a['kind']} at byte {a['offset']} under --salvage")
    listed, p, last_line = [], first, None
    while p < size:
        if p in skipped:
            a = skipped.pop(p)
            if a.get("line") != last_line:
                fault(f"skipped at {p} names line {a.get('line')}, the last listed is {last_line}")
            if not isinstance(a.get("value"), int) or a["value"] <= 0:
                fault(f"skipped at {p} has value {a.get('value')}")
                break
            p += a["value"]
            continue
        if p == cut:
            cut = "used"
            if p + 3 <= size and p + data[p + 2] + 3 <= size:
                fault(f"cut-short at {p}, but that record is whole")
            p = size
            break
        n = data[p + 2] if p + 2 < size else None
        if n is None or p + n + 3 > size or n == 0 or data[p + n + 2] != 0x0D:
            fault(f"byte {p} is in no listed record, skipped range or cut-short tail")
            break
        listed.append(p)
        last_line = data[p] * 256 + data[p + 1]
        p += n + 3
    if p > size:
        fault(f"a skipped range runs {p - size} bytes past the end of the image")
    for off in skipped:
        fault(f"skipped range at {off} does not start where a record or range ends")
    if cut is not None and cut != "used":
        fault(f"cut-short at {cut} is not at the last record")
    if len(listed) != rep.get("records") or len(listed) != len(lines):
        fault(f"{len(listed)} records framed from the report, {rep.get('records')} in JSON, {len(lines)} lines listed")
    for i, p in enumerate(listed[:len(lines)]):
        number = str(data[p] * 256 + data[p + 1]).encode()
        if not (lines[i] == number + b" " or lines[i].startswith(number + b" ")):
            fault(f"listed line {i} ({lines[i][:30]!r}) is not record {p}'s line {number.decode()}")
            break

    # Ground truth against what was listed.
    by_start = {start[j]: j for j in range(len(spans)) if start[j] >= 0}
    held, spurious = [], 0
    for i, p in enumerate(listed[:len(lines)]):
        j = by_start.get(p)
        if j is not None and p + spans[j][1] - spans[j][0] == p + data[p + 2] + 3 and lines[i] == orig_lines[j]:
            held.append(j)
        else:
            spurious += 1
    if any(b <= a for a, b in zip(held, held[1:])):
        fault("an original line is listed twice or out of order")
    untouched = [j for j in range(len(spans)) if not touched[j]]
    got = set(held)
    lost = [j for j in untouched if j not in got]
    # A silent framing change's whole frames may run on over records past the
    # two allowed: no reader can tell them from the program's own.
    silent = [(r["d0"], r["walk_end"]) for r in runs if r["framing"] and not r["visible"]]
    in_silent = [j for j in lost if any(lo <= start[j] < hi for lo, hi in silent)]
    res.update(untouched=len(untouched), lost=len(lost), lost_silent=len(in_silent), touched=sum(touched),
               spurious=spurious, listed=len(listed))
    if lost:
        res["problems"].append(("lost", len(lost), f"{len(lost)} untouched lines not listed ({len(in_silent)} inside a silent framing change), the first record {lost[0]} (line {records[lost[0]][0]}, damaged byte {start[lost[0]]})"))
    if spurious > sum(touched):
        res["problems"].append(("spurious", spurious - sum(touched), f"{spurious} lines the program did not hold, {sum(touched)} records touched"))

    # Each framing change is reported at or near it: a damage anomaly from
    # where the damage begins to where the listing is back on the program's
    # own lines (the first untouched line listed after it), or a skipped
    # range or cut-short tail over it.
    ranges = sorted((a["offset"], a["offset"] + (a.get("value") or 0)) for a in anomalies if a["kind"] == "skipped")
    tails = [(a["offset"], size) for a in anomalies if a["kind"] == "cut-short"]
    held_starts = sorted(start[j] for j in held if not touched[j])
    prog_starts = {start[j] for j, r in enumerate(records) if r[2] and start[j] >= 0}
    damage = [a["offset"] for a in anomalies if a["kind"] in DAMAGE and
              not (a["kind"] == "line-order" and a["offset"] in prog_starts)]
    res["framing"], res["reported"], res["silent"] = 0, 0, 0
    for r in runs:
        if not r["framing"]:
            continue
        if not r["visible"]:
            res["silent"] += 1
            continue
        res["framing"] += 1
        lo = r["d0"]
        k = bisect.bisect_left(held_starts, r["resume"])
        hi = max(held_starts[k] if k < len(held_starts) else size, lo + 1)
        if any(lo - 4 <= o <= hi for o in damage) or any(s < hi and e > lo for s, e in ranges + tails):
            res["reported"] += 1
        else:
            res["problems"].append(("unreported", 1, f"framing change from byte {lo} to {hi} (records {r['first']}-{r['last']}) reported by no damage near it"))

    # No skipped range over an untouched record's bytes.
    spans_u = sorted((start[j], start[j] + spans[j][1] - spans[j][0], j) for j in untouched)
    us = [s for s, _, _ in spans_u]
    over = set()
    for s, e in ranges:
        k = max(0, bisect.bisect_right(us, s) - 1)
        while k < len(spans_u) and spans_u[k][0] < e:
            if spans_u[k][1] > s and spans_u[k][2] not in over:
                over.add(spans_u[k][2])
                res["problems"].append(("skipped-over", 1, f"skipped {s}-{e} covers untouched record {spans_u[k][2]} at {spans_u[k][0]}"))
            k += 1
    res["over"] = len(over)

    if keep:
        with open(os.path.join(keep, "truth.txt"), "w") as f:
            f.write(f"seed {seed}: {len(spans)} records, {len(image)} bytes -> {size}\n")
            for w in words:
                f.write(f"fault {w}\n")
            for r in runs:
                f.write(f"damaged records {r['first']}-{r['last']}: from byte {r['d0']}, resumes at {r['resume']}, "
                        f"framing {'changed' if r['framing'] else 'kept'}{'' if r['visible'] or not r['framing'] else ' (silent)'}\n")
            for j in range(len(spans)):
                if touched[j]:
                    f.write(f"touched record {j} line {records[j][0]} original bytes {spans[j][0]}-{spans[j][1]}"
                            f" {'changed' if changed[j] else 'misframed, now at ' + str(start[j])}\n")
            for a in anomalies:
                if a["kind"] in DAMAGE:
                    f.write(f"reported {a}\n")
    return res


def worker(args):
    seed, pelmora, workdir, small = args
    try:
        res = evaluate(seed, pelmora, workdir, small)
    except Exception as e:  # the measurement's own failure, reported with its seed
        res = dict(seed=seed, kinds=[], faults=[], problems=[], pelmora_faults=[],
                   generator=[f"measurement failed: {type(e).__name__}: {e}"])
    for suffix in ("o", "d"):
        try:
            os.unlink(os.path.join(workdir, f"{suffix}{seed}.bas"))
        except OSError:
            pass
    return res

# ----------------------------------------------------------------- report


def category(res):
    return res["kinds"][0] if len(res["kinds"]) == 1 else "two faults"


def table(results):
    rows = {}
    for res in results:
        if "untouched" not in res:
            continue
        for key in (category(res), "all"):
            row = rows.setdefault(key, dict(images=0, untouched=0, lost=0, lost_silent=0, touched=0, spurious=0,
                                            over_allow=0, framing=0, reported=0, silent=0,
                                            over=0, over_images=0, faults=0, big=0))
            row["images"] += 1
            for k in ("untouched", "lost", "lost_silent", "touched", "spurious", "framing", "reported", "silent", "over"):
                row[k] += res[k]
            row["over_allow"] += res["spurious"] > res["touched"]
            row["over_images"] += res["over"] > 0
            row["big"] += res["damaged_size"] >= HALF_MIB
            row["faults"] += bool(res["pelmora_faults"])
    head = f"{'faults':<11} {'images':>6} {'untouched':>9} {'back %':>8} {'lost':>5} {'in sil':>6} {'touched':>7} {'not held':>8} {'>touched':>8} " \
           f"{'framing':>7} {'rep %':>7} {'silent':>6} {'skip>u':>6} {'pelmora':>7}"
    print(head)
    print("-" * len(head))
    for key in KINDS + ["two faults", "all"]:
        if key not in rows:
            continue
        r = rows[key]
        back = 100.0 * (r["untouched"] - r["lost"]) / r["untouched"] if r["untouched"] else 100.0
        rep = 100.0 * r["reported"] / r["framing"] if r["framing"] else 100.0
        print(f"{key:<11} {r['images']:>6} {r['untouched']:>9} {back:>8.3f} {r['lost']:>5} {r['lost_silent']:>6} {r['touched']:>7} {r['spurious']:>8} "
              f"{r['over_allow']:>8} {r['framing']:>7} {rep:>7.2f} {r['silent']:>6} {r['over']:>6} {r['faults']:>7}")
    print("""
back %    untouched lines listed with their own text, in order; lost: the others, in sil: of them inside a silent change
not held  lines listed that the program did not hold; >touched: images with more of them than touched records
framing   framing changes a reader can see; rep %: reported by damage within them
silent    framing changes whose every frame is whole and terminated (not counted in rep %)
skip>u    untouched records with bytes in a skipped range
pelmora   images where pelmora crashed, accounted a byte otherwise than once, or disagreed with itself""")
    a = rows.get("all")
    if not a:
        return rows
    print(f"\n{a['big']} images above half a MiB were also listed and checked on one CPU, to compare.")
    print("\nTargets:")
    below = [k for k in KINDS + ["two faults"] if k in rows and rows[k]["untouched"] and
             (rows[k]["untouched"] - rows[k]["lost"]) / rows[k]["untouched"] < 0.999]
    back = 100.0 * (a["untouched"] - a["lost"]) / a["untouched"] if a["untouched"] else 100.0
    print(f"  untouched lines back, in order, >= 99.9%: {back:.3f}% overall, "
          f"{'every row holds' if not below else 'below in: ' + ', '.join(below)}")
    print(f"  lines not held <= records touched: {'holds' if not a['over_allow'] else 'missed'} "
          f"({a['over_allow']} of {a['images']} images have more)")
    print(f"  framing changes reported: {'holds' if a['reported'] == a['framing'] else 'missed'} "
          f"({a['reported']} of {a['framing']}; {a['silent']} silent ones not counted)")
    print(f"  no skipped range over an untouched record: {'holds' if not a['over'] else 'missed'} "
          f"({a['over']} records in {a['over_images']} images)")
    print(f"  accounting and self-agreement: {'holds' if not a['faults'] else 'missed'} ({a['faults']} images)")
    rep = [r for r in results if r.get("repeats") and "untouched" in r]
    if rep:
        u, lost = sum(r["untouched"] for r in rep), sum(r["lost"] for r in rep)
        print(f"\nOf these, the {len(rep)} images holding a program that repeats one line throughout: "
              f"{lost} lines lost of {u} untouched, {sum(r['spurious'] > r['touched'] for r in rep)} images with "
              f"more lines not held than touched, {sum(r['over'] for r in rep)} untouched records in skipped ranges.")
        ua, la = a["untouched"] - u, a["lost"] - lost
        print(f"Without them: {100.0 * (ua - la) / ua if ua else 100.0:.3f}% of the untouched lines back.")
    return rows


def worst(results, k):
    print()
    bad = [r for r in results if r["pelmora_faults"] or r["generator"]]
    print(f"pelmora faults and measurement failures: {len(bad)} images")
    for r in bad[:k]:
        print(f"  seed {r['seed']} {r['kinds']}: {'; '.join(r['pelmora_faults'] + r['generator'])[:400]}")
    for kind, title in (("lost", "untouched lines lost"), ("spurious", "more lines not held than records touched"),
                        ("unreported", "framing changes not reported"), ("skipped-over", "skipped ranges over untouched records")):
        weight = {r["seed"]: sum(p[1] for p in r["problems"] if p[0] == kind) for r in results}
        hit = sorted((r for r in results if weight[r["seed"]]), key=lambda r: (-weight[r["seed"]], r["seed"]))
        print(f"{title}: {sum(weight.values())} in {len(hit)} images")
        for r in hit[:k]:
            what = "; ".join(p[2] for p in r["problems"] if p[0] == kind)
            print(f"  seed {r['seed']} {r['kinds']} ({r['records']} records): {what[:300]}")
            print(f"      {' | '.join(r['faults'])}")
    print(f"\nlook at one: python3 {sys.argv[0]} --seed SEED --write DIR")


def main():
    ap = argparse.ArgumentParser(description="measures pelmora --salvage on damaged images made here")
    ap.add_argument("--seeds", type=int, default=10000)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 4) - 3))
    ap.add_argument("--pelmora", default="build/default/pelmora")
    ap.add_argument("--worst", type=int, default=10)
    ap.add_argument("--small", action="store_true", help="programs of at most 30 lines, to look at")
    ap.add_argument("--seed", type=int, help="one seed, in detail")
    ap.add_argument("--write", help="with --seed: leave its images and ground truth here")
    a = ap.parse_args()
    pelmora = os.path.abspath(a.pelmora)
    if not os.access(pelmora, os.X_OK):
        sys.exit(f"{pelmora}: not built (cmake --preset default && cmake --build --preset default)")
    workdir = tempfile.mkdtemp(prefix="salvage_check.")
    try:
        if a.seed is not None:
            res = evaluate(a.seed, pelmora, workdir, a.small, a.write)
            for key in ("kinds", "faults", "size", "records", "untouched", "lost", "lost_silent", "touched",
                        "spurious", "framing", "reported", "silent", "over"):
                print(f"{key}: {res.get(key)}")
            for p in res["problems"][:20]:
                print(f"problem: {p[2]}")
            if len(res["problems"]) > 20:
                print(f"problem: ... {len(res['problems']) - 20} more")
            for p in res["pelmora_faults"] + res["generator"]:
                print(f"fault: {p}")
            if a.write:
                print(f"written: {a.write}/orig.bas, damaged.bas, truth.txt")
            return
        seeds = range(a.first, a.first + a.seeds)
        with multiprocessing.Pool(a.jobs) as pool:
            results = list(pool.imap_unordered(worker, ((s, pelmora, workdir, a.small) for s in seeds), chunksize=4))
        results.sort(key=lambda r: r["seed"])
        print(f"{len(results)} images, seeds {a.first} to {a.first + a.seeds - 1}, {pelmora}\n")
        table(results)
        worst(results, a.worst)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
