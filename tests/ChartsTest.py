"""bench/charts.py on small inputs: which ratio it draws for each workload,
on which side of the 1.0 line each bar lies, and the hash spread's points
and bands. Run as `python3 tests/ChartsTest.py`."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "bench", "charts.py")
NS = {"svg": "http://www.w3.org/2000/svg"}


# As Google Benchmark names them: the workload, then what it timed.
def aggregate(name, kind, vs_umap):
    name += "/manual_time"
    return {"name": name + "_" + kind, "run_name": name, "run_type": "aggregate",
            "aggregate_name": kind, "vs_umap": vs_umap, "vs_direct": 1.0}


def iteration(name, vs_umap):
    name += "/manual_time"
    return {"name": name, "run_name": name, "run_type": "iteration",
            "vs_umap": vs_umap, "vs_direct": 1.0}


SPREAD = {
    "keys_per_bucket": 8, "ideal_trials": 10,
    "rows": [
        {"keys": keys, "buckets": m, "chi2_per_df": chi, "longest": longest,
         "ideal_chi2_per_df_mean": 1.0, "ideal_chi2_per_df_min": 0.8,
         "ideal_chi2_per_df_max": 1.2, "ideal_longest_min": 10,
         "ideal_longest_max": 20}
        for keys, m, chi, longest in [("sequential", 97, 0.9, 12),
                                      ("random words", 97, 1.1, 18),
                                      ("sequential", 1024, 1.0, 15),
                                      ("random words", 1024, 1.3, 25)]],
}


class ChartsTest(unittest.TestCase):
    def draw(self, benchmarks):
        self.dir = tempfile.mkdtemp()
        bench = os.path.join(self.dir, "bench.json")
        spread = os.path.join(self.dir, "spread.json")
        with open(bench, "w", encoding="utf-8") as f:
            json.dump({"context": {"num_cpus": 2, "date": "today"},
                       "benchmarks": benchmarks}, f)
        with open(spread, "w", encoding="utf-8") as f:
            json.dump(SPREAD, f)
        done = subprocess.run(
            [sys.executable, SCRIPT, "--bench", bench, "--spread", spread,
             "--out", self.dir, "--command", "the command", "--note", "a note"],
            capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return (ET.parse(os.path.join(self.dir, "ratios.svg")).getroot(),
                ET.parse(os.path.join(self.dir, "hash-spread.svg")).getroot())

    def texts(self, svg):
        return [t.text for t in svg.iter("{%s}text" % NS["svg"])]

    def line_y(self, svg, mode, value):
        """The y of the reference line at `value` in the panel of `mode`."""
        for line in svg.iter("{%s}line" % NS["svg"]):
            if line.get("data-mode") == mode and line.get("data-value") == value:
                self.assertEqual(line.get("y1"), line.get("y2"))
                return float(line.get("y1"))
        self.fail("no line at %s in the %s panel" % (value, mode))

    def test_draws_each_workloads_median_on_its_side_of_one(self):
        ratios, _ = self.draw([
            aggregate("insert/dep/short/lf1/n1024", "mean", 0.5),
            aggregate("insert/dep/short/lf1/n1024", "median", 0.8),
            aggregate("lookup_miss/dep/long/lf8/n65536", "median", 1.2),
            aggregate("delete/indep/short/lf8/n1048576", "median", 0.97),
            iteration("memory/short/n65536/symtab", 0.1),  # no workload name
        ])
        bars = {b.get("data-workload"): b for b in ratios.iter("{%s}rect" % NS["svg"])
                if b.get("class") == "bar"}
        self.assertEqual(sorted(bars), ["delete/indep/short/lf8/n1048576",
                                        "insert/dep/short/lf1/n1024",
                                        "lookup_miss/dep/long/lf8/n65536"])
        self.assertEqual(bars["insert/dep/short/lf1/n1024"].get("data-ratio"), "0.8000")
        self.assertEqual(bars["lookup_miss/dep/long/lf8/n65536"].find(
            "svg:title", NS).text, "lookup_miss/dep/long/lf8/n65536: 1.20")
        # Bars start at the 1.0 line of their panel: a ratio below 1 hangs
        # from it (SVG's y grows downwards), one above 1 stands on it.
        one = self.line_y(ratios, "dep", "1.0")
        self.assertGreater(self.line_y(ratios, "dep", "0.95"), one)
        below = bars["insert/dep/short/lf1/n1024"]
        above = bars["lookup_miss/dep/long/lf8/n65536"]
        self.assertAlmostEqual(float(below.get("y")), one, delta=0.2)
        self.assertAlmostEqual(float(above.get("y")) + float(above.get("height")),
                               one, delta=0.2)
        self.assertLess(float(above.get("y")), one)
        # The same ratio size below as above 1 gives the same bar height.
        self.assertAlmostEqual(float(below.get("height")),
                               float(above.get("height")), delta=0.2)
        indep = bars["delete/indep/short/lf8/n1048576"]
        self.assertAlmostEqual(float(indep.get("y")),
                               self.line_y(ratios, "indep", "1.0"), delta=0.2)
        self.assertIn("Command: the command", self.texts(ratios))
        self.assertIn("a note", self.texts(ratios))

    def test_single_runs_are_drawn_without_repetitions(self):
        ratios, _ = self.draw([iteration("update/dep/long/lf1/n1024", 1.1)])
        bars = [b for b in ratios.iter("{%s}rect" % NS["svg"])
                if b.get("class") == "bar"]
        self.assertEqual([b.get("data-ratio") for b in bars], ["1.1000"])

    def test_spread_has_a_point_per_key_set_and_count_over_its_band(self):
        _, spread = self.draw([iteration("update/dep/long/lf1/n1024", 1.1)])
        titles = sorted(c.find("svg:title", NS).text
                        for c in spread.iter("{%s}circle" % NS["svg"])
                        if c.get("class") == "point")
        self.assertEqual(titles, [
            "random words, M = 1024: 1.300", "random words, M = 1024: 25",
            "random words, M = 97: 1.100", "random words, M = 97: 18",
            "sequential, M = 1024: 1.000", "sequential, M = 1024: 15",
            "sequential, M = 97: 0.900", "sequential, M = 97: 12"])
        bands = [r.find("svg:title", NS).text
                 for r in spread.iter("{%s}rect" % NS["svg"])
                 if r.get("class") == "band"]
        self.assertEqual(sorted(bands), ["ideal 0.800..1.200"] * 2 + ["ideal 10..20"] * 2)

    def spread_items(self, spread, tag, cls):
        return [e for e in spread.iter("{%s}%s" % (NS["svg"], tag)) if e.get("class") == cls]

    def test_spread_labels_each_panels_y_axis_on_the_points_scale(self):
        _, spread = self.draw([iteration("update/dep/long/lf1/n1024", 1.1)])
        points = self.spread_items(spread, "circle", "point")
        labels = self.spread_items(spread, "text", "y-label")
        edges = self.spread_items(spread, "text", "band-edge")
        panels = sorted({p.get("data-panel") for p in points})
        self.assertEqual(panels, ["chi2_per_df/1024", "chi2_per_df/97",
                                  "longest/1024", "longest/97"])
        for panel in panels:
            ticks = [(float(t.text), float(t.get("y")) - 4) for t in labels
                     if t.get("data-panel") == panel]
            self.assertGreaterEqual(len(ticks), 3, panel)
            if panel.startswith("longest"):
                self.assertTrue(all(v == int(v) for v, _ in ticks), ticks)
            # The ticks are one straight scale, values upwards...
            (v0, y0), (v1, y1) = ticks[0], ticks[-1]
            scale = (y1 - y0) / (v1 - v0)
            self.assertLess(scale, 0, panel)
            for value, y in ticks:
                self.assertAlmostEqual(y, y0 + (value - v0) * scale, delta=0.2)
            # ...and the points stand on it at their values.
            for point in points:
                if point.get("data-panel") == panel:
                    value = float(point.find("svg:title", NS).text.split(": ")[-1])
                    self.assertAlmostEqual(float(point.get("cy")),
                                           y0 + (value - v0) * scale, delta=0.3)
            self.assertEqual(sorted(t.text for t in edges if t.get("data-panel") == panel),
                             ["0.800", "1.200"] if panel.startswith("chi") else ["10", "20"])

    def test_spread_names_each_key_set_under_its_points(self):
        _, spread = self.draw([iteration("update/dep/long/lf1/n1024", 1.1)])
        names = {}
        for label in self.spread_items(spread, "text", "x-label"):
            key = (label.get("data-panel"), label.get("data-keys"))
            names.setdefault(key, []).append(label)
        for point in self.spread_items(spread, "circle", "point"):
            parts = names.get((point.get("data-panel"), point.get("data-keys")))
            self.assertIsNotNone(parts, point.find("svg:title", NS).text)
            self.assertEqual(" ".join(p.text for p in parts), point.get("data-keys"))
            for part in parts:
                self.assertEqual(part.get("x"), point.get("cx"))
                self.assertGreater(float(part.get("y")), float(point.get("cy")))

    def test_only_the_spread_is_drawn_without_the_benchmark(self):
        self.dir = tempfile.mkdtemp()
        spread = os.path.join(self.dir, "spread.json")
        with open(spread, "w", encoding="utf-8") as f:
            json.dump(SPREAD, f)
        done = subprocess.run([sys.executable, SCRIPT, "--only", "spread",
                               "--spread", spread, "--out", self.dir,
                               "--machine", "Machine: the one"],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["hash-spread.svg", "spread.json"])
        svg = ET.parse(os.path.join(self.dir, "hash-spread.svg")).getroot()
        self.assertIn("Machine: the one", self.texts(svg))
        missing = subprocess.run([sys.executable, SCRIPT, "--spread", spread,
                                  "--out", self.dir],
                                 capture_output=True, text=True, check=False)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("--bench is needed", missing.stderr)

    def test_no_workloads_is_an_error(self):
        self.dir = tempfile.mkdtemp()
        bench = os.path.join(self.dir, "bench.json")
        with open(bench, "w", encoding="utf-8") as f:
            json.dump({"benchmarks": []}, f)
        spread = os.path.join(self.dir, "spread.json")
        with open(spread, "w", encoding="utf-8") as f:
            json.dump(SPREAD, f)
        done = subprocess.run([sys.executable, SCRIPT, "--bench", bench,
                               "--spread", spread, "--out", self.dir],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no workload ratios", done.stderr)


if __name__ == "__main__":
    unittest.main()
