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
# A calm vertical gradient, deep navy to teal, in horizontal bands that compress well.
top, bottom = (12, 28, 56), (18, 92, 104)
for y in range(H):
    t = y / (H - 1)
    px.line([(0, y), (W, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
# A wide lighter arc for depth.
px.ellipse([-400, 560, W + 400, 1800], fill=(22, 104, 116))
px.ellipse([-420, 600, W + 420, 1880], fill=(16, 82, 96))

title = ImageFont.truetype(FONTS + "DejaVuSans-Bold.ttf", 120)
sub = ImageFont.truetype(FONTS + "DejaVuSans.ttf", 44)
px.text((W // 2, 430), "Korvan Zentaro", font=title, fill=(240, 246, 248), anchor="mm")
px.line([(W // 2 - 330, 520), (W // 2 + 330, 520)], fill=(120, 200, 210), width=4)
px.text((W // 2, 590), "Atualização automática", font=sub, fill=(170, 214, 220), anchor="mm")

buf = io.BytesIO()
img.save(buf, format="BMP")  # 40-byte header, bottom-up rows, 24 bits
data = bytearray(buf.getvalue())
data[38:46] = (3780).to_bytes(4, "little") * 2  # 96 dpi, as pixels per metre
assert len(data) == 3932214, len(data)
out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("splash.bmp.z"))
out.write_bytes(zlib.compress(bytes(data), 9))
print(out, out.stat().st_size, "bytes")
