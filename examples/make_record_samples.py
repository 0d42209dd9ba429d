#!/usr/bin/env python3
"""Writes the sample jobs of the recorded modes (manual-duplex.job,
booklet.job, page-order.job): documents whose pages say their number in
large type, so that the printed sheets show the order the driver chose.

Run it from anywhere: python3 examples/make_record_samples.py
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_samples import Job, grey, nup_page, page_area, TITLE  # noqa: E402

A4 = 5


def numbered_page(j, number, of):
    """A full A4 page: its number large, and a line saying which it is."""
    j.add("", f"# Page {number}", "page", "SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(300, 300, 6214, 4160, 12)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.box_text(2400, 1700 if number < 10 else 1100, str(number), 160)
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
    area = page_area(A4, 2, False)
    for n in range(1, 9):
        j.add("", "page")
        nup_page(j, n, area, False, 4)
        top, left, bottom, right = area
        j.add("SET_ROP_COLOUR 0x88 0x81000000")
        j.box_text((top + bottom) // 2 - 200, (left + right) // 2 - 150, str(n), 60)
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
