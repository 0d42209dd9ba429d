#!/usr/bin/env python3
"""Prints the suite's Google Benchmark JSON as one table."""
import json
import sys

COLUMNS = [  # (counter, heading, format)
    ("ms", "ms", "{:.2f}"),
    ("GBps", "GB/s", "{:.3f}"),
    ("x_memcpy", "x memcpy", "{:.3f}"),
    ("x_memset", "x memset", "{:.3f}"),
    ("vs_zlib1", "zlib1/ours", "{:.2f}"),
    ("vs_packbits", "PackBits/ours", "{:.2f}"),
    ("vs_gs", "ours/gs", "{:.2f}"),
    ("x_mono_job", "ours/mono", "{:.2f}"),
    ("out_ratio", "out/raw", "{:.4f}"),
    ("peak_MiB", "job peak MiB", "{:.1f}"),
    ("pages_packbits_faster", "PB faster on", "{:.0f}"),
    ("pages_zlib1_faster", "zlib faster on", "{:.0f}"),
    ("worst_vs_packbits", "worst PB/ours", "{:.2f}"),
]

data = json.load(open(sys.argv[1]))
rows = []
for b in data["benchmarks"]:
    name = b["name"].replace("/manual_time", "").replace("/iterations:5", "")
    cells = [name]
    for key, _, fmt in COLUMNS:
        if key == "ms" and key not in b:
            cells.append(fmt.format(b["real_time"] if b.get("time_unit") == "ms" else b["real_time"] / 1e6))
        else:
            cells.append(fmt.format(b[key]) if key in b else "")
    rows.append(cells)
head = ["benchmark"] + [h for _, h, _ in COLUMNS]
keep = [i for i in range(len(head)) if i == 0 or any(r[i] for r in rows)]
widths = [max(len(head[i]), *(len(r[i]) for r in rows)) for i in keep]
line = lambda cells: "  ".join(cells[i].rjust(w) if k else cells[i].ljust(w) for k, (i, w) in enumerate(zip(keep, widths)))
print(line(head))
print("-" * len(line(head)))
for r in rows:
    print(line(r))
