#!/usr/bin/python3
"""Draws the splash picture (1280 x 1024, 24 bits) and stores it as a
zlib-compressed BMP file image: splash.bmp.z. Run it again after changing the
design; the build embeds the result."""
import io
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

W, H = 1280, 1024
FONTS = "/usr/share/fonts/truetype/dejavu/"

img = Image.new("RGB", (W, H))
px = ImageDraw.Draw(img)
# Light ground: the progress lines are drawn over it in the window-text colour
# (black), from the top left down, so the picture stays pale where they run.
top, bottom = (246, 249, 251), (222, 233, 240)
for y in range(H):
    t = y / (H - 1)
    px.line([(0, y), (W, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
# A calm teal sweep along the bottom edge.
px.ellipse([-300, 860, W + 900, 1700], fill=(196, 222, 228))
px.ellipse([-200, 930, W + 1000, 1800], fill=(38, 120, 132))

title = ImageFont.truetype(FONTS + "DejaVuSans-Bold.ttf", 104)
sub = ImageFont.truetype(FONTS + "DejaVuSans.ttf", 40)
right = W - 70
px.text((right, 700), "Korvan Zentaro", font=title, fill=(18, 44, 78), anchor="rs")
px.line([(right - 560, 730), (right, 730)], fill=(38, 120, 132), width=5)
px.text((right, 800), "Atualização automática", font=sub, fill=(60, 96, 120), anchor="rs")

buf = io.BytesIO()
img.save(buf, format="BMP")  # 40-byte header, bottom-up rows, 24 bits
data = bytearray(buf.getvalue())
data[38:46] = (3780).to_bytes(4, "little") * 2  # 96 dpi, as pixels per metre
assert len(data) == 3932214, len(data)
out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("splash.bmp.z"))
out.write_bytes(zlib.compress(bytes(data), 9))
print(out, out.stat().st_size, "bytes")
