#!/usr/bin/python3
"""Draws the demo's two bundled images with Pillow: a 24-bit picture and an 8-bit palettised one.

Run from this folder to redraw sample24.bmp and sample8.bmp; the demo only reads them.
"""
from PIL import Image, ImageDraw

W, H = 160, 100


def draw():
    image = Image.new("RGB", (W, H))
    pixels = image.load()
    for y in range(H):
        for x in range(W):
            pixels[x, y] = (x * 255 // (W - 1), y * 255 // (H - 1), 255 - x * 255 // (W - 1))
    pen = ImageDraw.Draw(image)
    pen.ellipse((18, 14, 78, 74), fill=(250, 210, 40), outline=(20, 20, 20), width=3)
    pen.rectangle((92, 22, 142, 72), fill=(30, 140, 70), outline=(255, 255, 255), width=2)
    pen.polygon([(40, 92), (80, 60), (120, 92)], fill=(200, 40, 60))
    return image


if __name__ == "__main__":
    picture = draw()
    picture.save("sample24.bmp")
    # An odd width makes the 8-bit copy's rows carry padding.
    picture.crop((0, 0, W - 3, H)).quantize(colors=200).save("sample8.bmp")
