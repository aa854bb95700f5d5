# SPDX-License-Identifier: Apache-2.0
"""Checks a schedule chart: well-formed XML, an SVG root, and the series and
labels the chart test expects. Usage: check_svg.py FILE.svg PERIODS [CODE...]
where PERIODS is the number of periods drawn and each CODE a period label
that must be shown. Exits 0 when the chart holds them, 1 otherwise."""
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"


def fail(message):
    print("check_svg: " + message)
    sys.exit(1)


def main():
    path, periods, codes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        fail(f"{path} is not well-formed XML: {error}")
    if root.tag != SVG + "svg":
        fail(f"the root element is {root.tag}, not an SVG element")
    for attribute in ("width", "height", "viewBox"):
        if attribute not in root.attrib:
            fail(f"the svg element has no {attribute}")
    title = root.find(SVG + "title")
    if title is None or "repayment schedule" not in (title.text or ""):
        fail("no title naming the repayment schedule")

    texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
    for wanted in ("Payroll period", "Deducted per period (currency units)",
                   "Balance after the period (currency units)", "Interest", "Capital",
                   "Balance"):
        if wanted not in texts:
            fail(f"no text {wanted!r}")
    labels = ["".join(t.itertext()) for t in root.iter(SVG + "text")
              if t.get("class") == "period"]
    for code in codes:
        if code not in labels:
            fail(f"no period label {code!r} (labels: {labels})")

    for series in ("interest", "capital"):
        bars = [r for r in root.iter(SVG + "rect") if r.get("class") == series]
        if len(bars) != periods:
            fail(f"{len(bars)} {series} bars, not {periods}")
        for bar in bars:
            if float(bar.get("height")) <= 0:
                fail(f"a {series} bar of period {bar.get('data-period')} has no height")
    lines = [p for p in root.iter(SVG + "polyline") if p.get("class") == "balance"]
    if len(lines) != 1:
        fail(f"{len(lines)} balance lines, not 1")
    points = lines[0].get("points").split()
    if len(points) != periods:
        fail(f"the balance line has {len(points)} points, not {periods}")
    # The balance falls: each point lies lower (a larger y) than the one before.
    heights = [float(p.split(",")[1]) for p in points]
    if any(later < earlier for earlier, later in zip(heights, heights[1:])):
        fail("the balance line rises")


main()
