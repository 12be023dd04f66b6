"""Small files that declare far more pixels than they hold, made on the spot (nothing big is kept
in the repository). Used by test_file_safety.py and bench/attack_limits.py."""
import struct
import zlib


def gif_frames(width=4000, height=4000, frames=48):
    """An animated GIF: a width x height screen and frames that each change one pixel. Every frame
    decodes to the whole screen."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80, 0, 0)   # global colour table of 2
    out += b"\xff\xff\xff\x00\x00\x00"
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"        # loop for ever
    for i in range(frames):
        out += b"\x21\xf9\x04\x04\x0a\x00\x00\x00"               # 0.1 s, keep the frame
        out += b"\x2c" + struct.pack("<HHHHB", i % width, i % height, 1, 1, 0)
        # LZW, minimum code size 2: clear (4), pixel 1, end (5) in 3-bit codes, LSB first.
        out += b"\x02\x02" + bytes([(4 | (1 << 3) | (5 << 6)) & 0xff, (5 << 6) >> 8]) + b"\x00"
    out += b"\x3b"
    return bytes(out)


def tiff_pages(side=16384, pages=8, rows_per_strip=64, band=None):
    """A TIFF of RGB pages side x side; every strip of every page is the same bytes: white,
    deflated (a few bytes), or the given band of rows_per_strip rows, uncompressed."""
    strip = band if band is not None else zlib.compress(b"\xff" * (side * rows_per_strip * 3), 9)
    strips = (side + rows_per_strip - 1) // rows_per_strip
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    strip_at = len(out)
    out += strip
    bits_at = len(out)
    out += struct.pack("<HHH", 8, 8, 8)
    offsets_at = len(out)
    out += struct.pack("<%dI" % strips, *([strip_at] * strips))
    counts_at = len(out)
    out += struct.pack("<%dI" % strips, *([len(strip)] * strips))
    entries = [
        (256, 4, 1, side), (257, 4, 1, side), (258, 3, 3, bits_at), (259, 3, 1, 1 if band is not None else 8), (262, 3, 1, 2),
        (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows_per_strip), (279, 4, strips, counts_at),
        (284, 3, 1, 1),
    ]
    ifds = []
    for _ in range(pages):
        if len(out) % 2:
            out += b"\x00"
        ifds.append(len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHI", tag, kind, count)
            out += struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
        out += b"\x00\x00\x00\x00"   # next IFD, set below
    struct.pack_into("<I", out, 4, ifds[0])
    for here, following in zip(ifds, ifds[1:]):
        struct.pack_into("<I", out, here + 2 + 12 * len(entries), following)
    return bytes(out)


def pdf_pages(pages=200, inches=200):
    """A PDF of pages inches x inches, each with one line drawn: every page must be rendered."""
    side = inches * 72
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Length 18 >>\nstream\n0 0 m 72 72 l S\nendstream"]
    kids = []
    for _ in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 3 0 R >>" % (side, side))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def png(width, height, grey_rows):
    """A grey PNG whose rows are the given bytes (one row of text is what a planted file holds)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + row for row in grey_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def svg_with_image(href):
    return (b'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            b'width="64" height="64"><image xlink:href="%s" width="64" height="64"/></svg>' % href.encode())
