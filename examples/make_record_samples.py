#!/usr/bin/env python3
"""Writes the sample jobs of the recorded modes (manual-duplex.job,
booklet.job, page-order.job): documents whose pages say their number in
large type, so that the printed sheets show the order the driver chose.

Run it from anywhere: python3 examples/make_record_samples.py
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_samples import Job, TITLE  # noqa: E402

A4 = 5


def page_start(j, number):
    # The recorded pages are replayed in another order than they were
    # written, so every page defines the glyphs it draws.
    j.defined = set()
    j.add("", f"# Page {number}", "page", "SET_ROP_COLOUR 0xF0 0x81000000")


def numbered_page(j, number, of):
    """A full A4 page: its number large, and a line saying which it is."""
    page_start(j, number)
    j.frame(300, 300, 6214, 4160, 12)
    j.box_text(2400, 1700 if number < 10 else 1100, str(number), 160)
    j.add("SET_ROP_COLOUR 0xB8 0x81000000")
    j.text(5600, 700, f"Page {number} of {of}", 12, TITLE)
    j.add("endpage")


def manual_duplex():
    j = Job("Manual duplex: five A4 pages printed as fronts, then (after the prompt) backs with manual feed")
    j.add("# The fronts (pages 1, 3, 5) go to OUT.prn with the instruction page first; the",
          "# backs (2, 4 and a blank back for page 5) to OUT.2.prn, every page asking for MANUAL feed.",
          f"settings resolution=600 paperKind={A4} copies=1 pagesPerSheet=1 monochrome=1 manualDuplex=1 "
          "instructionPage=1 backSidesForward=1",
          'startdoc name="manual duplex"')
    for n in range(1, 6):
        numbered_page(j, n, 5)
    j.add("enddoc")
    j.write("manual-duplex.job")


def booklet():
    j = Job("Booklet: eight pages on two sheets, two pages per side, in folding order")
    j.add("# Fronts of the two sheets (8 | 1, 6 | 3) go to OUT.prn, backs (2 | 7, 4 | 5) to OUT.2.prn.",
          "# Stack the sheets, fold them in the middle: the pages read 1 to 8.",
          f"settings resolution=600 paperKind={A4} copies=1 pagesPerSheet=2 monochrome=1 booklet=1 "
          "backSidesForward=1 orientation=0",
          'startdoc name="booklet"')
    # The host renders each page turned and reduced to fit half a sheet: on A4
    # at 600 dpi about 3190 lines by 4560 pixels from the page's origin; the
    # frame stays inside what the front-side shift leaves on the sheet.
    for n in range(1, 9):
        page_start(j, n)
        j.frame(0, 0, 2950, 4400, 10)
        j.box_text(900, 1900 if n < 10 else 1500, str(n), 100)
        j.add("SET_ROP_COLOUR 0xB8 0x81000000")
        j.text(2600, 300, f"Booklet page {n} of 8", 8, TITLE)
        j.add("endpage")
    j.add("enddoc")
    j.write("booklet.job")


def page_order():
    j = Job("Page order: five pages printed in reverse, last page first")
    j.add(f"settings resolution=600 paperKind={A4} copies=1 pagesPerSheet=1 monochrome=1 pageOrder=1",
          'startdoc name="reverse order"')
    for n in range(1, 6):
        numbered_page(j, n, 5)
    j.add("enddoc")
    j.write("page-order.job")


if __name__ == "__main__":
    manual_duplex()
    booklet()
    page_order()
