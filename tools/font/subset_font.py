#!/usr/bin/python3
"""Cuts the program's own font out of an installed CJK face: only the characters that the game can
show, with the face's bitmap strikes of 11 to 16 pixels, under a family name of its own.

    subset_font.py --font uming.ttc --face 0 [--qm qtbase_zh_CN.qm] --out song.ttf \
                   --chars-out chars.txt SOURCE...

The characters are taken, never listed by hand, from:
  - the string literals of the C++ SOURCEs (the layouts' captions, menus and the program's other
    texts) and the quoted texts of a text table (resources/texts.txt);
  - the Chinese texts of Qt's own translation for the widgets the game shows (QT_CONTEXTS);
  - printable ASCII, which the texts mix in and a player can type into the edit box.
The cutting is Debian's pyftsubset; the renaming is fontTools, which pyftsubset runs on.
"""
import argparse
import re
import struct
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTFont

FAMILY = "Keyrain Song"
LARGEST_STRIKE, SMALLEST_STRIKE = 16, 11

# Contexts of Qt's translation whose texts the game's widgets show: the buttons of the message box
# and of dialogs, the message box's own texts, the edit box's context menu, the combo box.
QT_CONTEXTS = {"QPlatformTheme", "QDialogButtonBox", "QMessageBox", "QLineEdit", "QComboBox"}
# Of the key names, only those the menus' shortcuts show.
QT_SHORTCUT_TEXTS = {"Ctrl", "Alt", "Shift", "Meta", "F%1", "+"}

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def literal_chars(path):
    chars = set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Comments are no texts of the game.
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for line in text.splitlines():
        if path.endswith(".txt") and line.lstrip().startswith("#"):
            continue
        line = re.sub(r'//(?=(?:[^"]*"[^"]*")*[^"]*$).*', "", line)  # a // outside quotes
        for match in LITERAL.finditer(line):
            chars.update(match.group(1))
    return chars


def qm_messages(path):
    """(context, source text, translations) of a Qt .qm translation file."""
    data = open(path, "rb").read()
    if data[:16] != bytes.fromhex("3CB86418CAEF9C95CD211CBF60A1BDDD"):
        sys.exit(f"{path}: not a Qt translation file")
    at = 16
    while at + 5 <= len(data):
        tag, size = data[at], struct.unpack(">I", data[at + 1:at + 5])[0]
        section, at = data[at + 5:at + 5 + size], at + 5 + size
        if tag != 0x69:  # the messages
            continue
        q, message = 0, {}
        while q < len(section):
            t = section[q]
            q += 1
            if t == 1:  # end of a message
                yield message.get(7, ""), message.get(6, ""), message.get(3, [])
                message = {}
            elif t in (3, 6, 7, 8):  # translation, source text, context, comment
                n = struct.unpack(">I", section[q:q + 4])[0]
                q += 4
                if n == 0xFFFFFFFF:
                    continue
                raw, q = section[q:q + n], q + n
                if t == 3:
                    message.setdefault(3, []).append(raw.decode("utf-16-be"))
                else:
                    message[t] = raw.decode("utf-8", "replace")
            elif t not in (5, 9):  # obsolete, without data
                sys.exit(f"{path}: unknown message tag {t}")


def qt_chars(path):
    chars = set()
    for context, source, translations in qm_messages(path):
        if context in QT_CONTEXTS or (context == "QShortcut" and source in QT_SHORTCUT_TEXTS):
            for text in translations:
                chars.update(text)
    return chars


def rename(font):
    names = font["name"]
    style = names.getDebugName(2) or "Regular"
    for record in list(names.names):
        if record.nameID in (1, 4, 6, 16, 17, 3):
            names.removeNames(nameID=record.nameID)
    names.setName(FAMILY, 1, 3, 1, 0x409)
    names.setName(style, 2, 3, 1, 0x409)
    names.setName(f"{FAMILY} {style}", 4, 3, 1, 0x409)
    names.setName(f"{FAMILY}: subset of AR PL UMing CN", 3, 3, 1, 0x409)
    names.setName(FAMILY.replace(" ", "") + "-" + style.replace(" ", ""), 6, 3, 1, 0x409)
    # The notice of the change that the font's licence asks for in the modified file.
    modified = ("Modified in 2026 for the game Keyrain from AR PL UMing CN: cut to the characters "
                "of the game's texts, keeping the bitmap strikes of 11 to 16 pixels, and renamed "
                f"{FAMILY}. Under the ARPHIC PUBLIC LICENSE, as the original.")
    names.setName(modified, 10, 3, 1, 0x409)  # the description


def keep_strikes(font):
    for table in ("EBLC", "EBDT"):
        if table not in font:
            return
    eblc = font["EBLC"]
    kept = [s for s in eblc.strikes if SMALLEST_STRIKE <= s.bitmapSizeTable.ppemY <= LARGEST_STRIKE]
    keep_index = [i for i, s in enumerate(eblc.strikes) if s in kept]
    eblc.strikes = kept
    ebdt = font["EBDT"]
    ebdt.strikeData = [ebdt.strikeData[i] for i in keep_index]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--font", required=True)
    parser.add_argument("--face", type=int, default=0)
    parser.add_argument("--qm", help="Qt's Chinese translation, whose widget texts the cut takes too")
    parser.add_argument("--out", required=True)
    parser.add_argument("--chars-out", required=True)
    parser.add_argument("--pyftsubset", default="pyftsubset")
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    chars = {chr(c) for c in range(0x20, 0x7F)}
    for source in args.sources:
        chars |= literal_chars(source)
    if args.qm:
        chars |= qt_chars(args.qm)
    chars = sorted(c for c in chars if c.isprintable() or c == "\u3000")
    with open(args.chars_out, "w", encoding="utf-8") as f:
        f.write("".join(chars) + "\n")

    with tempfile.TemporaryDirectory() as work:
        unicodes = f"{work}/unicodes.txt"
        with open(unicodes, "w") as f:
            f.write("\n".join(f"U+{ord(c):04X}" for c in chars) + "\n")
        cut = f"{work}/cut.ttf"
        subprocess.run([args.pyftsubset, args.font, f"--font-number={args.face}",
                        f"--unicodes-file={unicodes}", f"--output-file={cut}",
                        "--name-IDs=*", "--name-languages=*", "--notdef-outline",
                        "--drop-tables-=EBDT,EBLC",
                        "--drop-tables+=BDF ,FFTM"], check=True)
        font = TTFont(cut)
        keep_strikes(font)
        rename(font)
        font.save(args.out)


if __name__ == "__main__":
    main()
