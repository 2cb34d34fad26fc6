/*
 * Builds the class page as one HTML string from the gradebook's rows. classPage first maps folder
 * names to row numbers and tallies the rows whose JSON was read; the section functions then write
 * the counts, charts and lists from that tally and from the rows' cells. The lists link to rows of
 * the table at the end of the page through ids that rowId makes for both sides. Text travels as
 * Html: markup takes the page's own tags, htmlLine and linkPath take text from elsewhere. The
 * script and style are constants because pagePolicy hashes the same bytes that classPage writes.
 */
#include "class/ClassPage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "class/Gradebook.h"
#include "class/Submission.h"
#include "class/Summary.h"
#include "sys/Sha256.h"
#include "text/Shown.h"

using shown::Html;
using shown::htmlLine;
using shown::markup;

namespace {

// The page's one script: the table sorted by a column's button, and
// filtered by the words in the box. It reads the page and adds no text of
// its own but the count shown, so it holds nothing of a submission's.
const char kScript[] = R"js(
'use strict';
{
  const table = document.getElementById('submissions');
  const body = table.tBodies[0];
  const rows = Array.from(body.rows);
  const heads = Array.from(table.tHead.rows[0].cells);
  const filter = document.getElementById('filter');
  const shown = document.getElementById('shown');
  const key = (row, column) => {
    const cell = row.cells[column];
    return cell.dataset.value ?? cell.textContent.trim();
  };
  const compare = (a, b) => {
    const x = Number(a);
    const y = Number(b);
    if (a !== '' && b !== '' && !Number.isNaN(x) && !Number.isNaN(y)) return x - y;
    return a.localeCompare(b);
  };
  heads.forEach((head, column) => {
    head.querySelector('button').addEventListener('click', () => {
      const sign = head.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
      heads.forEach((other) => other.removeAttribute('aria-sort'));
      head.setAttribute('aria-sort', sign === 1 ? 'ascending' : 'descending');
      const order = rows.slice().sort((a, b) => sign * compare(key(a, column), key(b, column))
        || Number(a.dataset.order) - Number(b.dataset.order));
      body.append(...order);
    });
  });
  const apply = () => {
    const words = filter.value.trim().toLowerCase();
    let count = 0;
    for (const row of rows) {
      row.hidden = words !== '' && !row.textContent.toLowerCase().includes(words);
      count += row.hidden ? 0 : 1;
    }
    shown.textContent = `${count} of ${rows.length} shown`;
  };
  filter.addEventListener('input', apply);
  apply();
}
)js";

// The page's one style sheet, hashed as it stands, so an edit here changes the policy with no
// other step. In the wide layout #tests takes the second column and spans five rows, beside
// scores, endings, findings, builds and slowest; outside the media query that placement would
// force a second column on a narrow page. The raw string passes the backslashes of \25B2 and \25BC
// on to the browser as CSS escapes.
const char kStyle[] = R"css(
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 76rem;
  padding: 1rem 1.5rem; color: #1d1d1f; background: #fff; }
h1 { font-size: 1.6rem; margin: 0.2rem 0; }
h2 { font-size: 1.1rem; margin: 1.4rem 0 0.5rem; border-bottom: 1px solid #ddd; }
.overview { display: grid; grid-template-columns: repeat(auto-fit, minmax(24rem, 1fr));
  grid-auto-flow: row dense; gap: 0 2.5rem; }
@media (min-width: 52rem) { #tests { grid-column: 2; grid-row: span 5; } }
#tests td { padding: 0.1rem 0.5rem; }
td.number, .files { white-space: nowrap; }
ul, ol { padding-left: 1.3rem; margin: 0.3rem 0; }
svg text { font-size: 12px; fill: #333; }
svg rect { fill: #3b6ea5; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.25rem 0.5rem; border-bottom: 1px solid #eee;
  vertical-align: top; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
th button { font: inherit; font-weight: 600; border: 0; background: none; padding: 0;
  cursor: pointer; color: inherit; }
th[aria-sort=ascending] button::after { content: " \25B2" / ""; }
th[aria-sort=descending] button::after { content: " \25BC" / ""; }
.folder { display: block; color: #666; font-size: 0.85em; word-break: break-all; }
.endings { max-width: 26rem; font-size: 0.9em; overflow-wrap: anywhere; }
tr.unbuilt td, tr.ungraded td { background: #fff4f0; }
meter { width: 8rem; }
.find { margin: 0.5rem 0; }
.find input { font: inherit; padding: 0.2rem 0.4rem; width: 18rem; }
)css";

// The gradebook's column `name`, by its place in today's header.
std::size_t columnOf(const std::string& name) {
  // Made on the first call and kept, since cellOf looks a column up for each cell it reads.
  static const std::vector<std::string> header = gradebookHeader();
  // A name that is not in the header gives header.size(), one past the last column.
  return static_cast<std::size_t>(
      std::find(header.begin(), header.end(), name) - header.begin());
}

// Reads a cell by its column's name, so the sections do not depend on the gradebook's column
// order. A misspelt name is not reported: it reads as an empty cell in a row no longer than the
// header.
std::string cellOf(const PageRow& row, const std::string& name) {
  // The check also covers a row with fewer cells than the header, whose last columns then read as
  // empty.
  const std::size_t at = columnOf(name);
  return at < row.cells.size() ? row.cells[at] : std::string();
}

// A cell as its words were before the gradebook kept it from reading as a
// formula (cellText's leading "'").
std::string uncelled(const std::string& cell) {
  // The quote goes only when a formula character follows it: "'=x" becomes "=x", while "'x" and a
  // lone "'" stay as they are.
  if (cell.size() > 1 && cell[0] == '\'' &&
      std::string_view("=+-@").find(cell[1]) != std::string_view::npos) {
    return cell.substr(1);
  }
  return cell;
}

// The row's folder in RESULTS: its "files" cell without the slash.
std::string folderName(const PageRow& row) {
  std::string files = cellOf(row, "files");
  if (!files.empty() && files.back() == '/') {
    files.pop_back();
  }
  return files;
}

// A whole number in a cell, or none.
std::optional<long> numberIn(const std::string& cell) {
  // strtol would read an empty cell as 0 without an error, which would count a missing score as a
  // score of 0.
  if (cell.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an earlier error would
  // otherwise make a good number look bad.
  errno = 0;
  const long value = std::strtol(cell.c_str(), &end, 10);
  // Whatever is left after the digits rejects the cell: "87" gives 87, but "87.5" stops at the
  // point and gives none, as do plain words.
  if (errno != 0 || *end != '\0') {
    return std::nullopt;
  }
  return value;
}

// Digits go through htmlLine like other text, so they can be joined to markup as Html.
Html number(long value) { return htmlLine(std::to_string(value)); }

// Which row each results folder's name is, for the links to the table.
using RowIndex = std::map<std::string, std::size_t>;

// The id of a row in the table, counted from 1: index 0 is "s-1". Both the row itself and the
// links to it take their id from here, so they cannot drift apart.
std::string rowId(std::size_t index) {
  return "s-" + std::to_string(index + 1);
}

// A submission named in a list: a link to its row of the table.
Html rowLink(const std::vector<PageRow>& rows, const RowIndex& index,
             std::string name) {
  // The index is keyed by folderName, which has no slash at the end, so a name that has one must
  // lose it before the lookup.
  if (!name.empty() && name.back() == '/') {
    name.pop_back();
  }
  // A name without a row still shows, as plain text, instead of as a link that leads nowhere.
  const auto found = index.find(name);
  if (found == index.end()) {
    return htmlLine(name);
  }
  // The link's text is the row's "name" cell, which can differ from the folder name it was looked
  // up by.
  return markup("<a href=\"#") + htmlLine(rowId(found->second)) +
         markup("\">") + htmlLine(cellOf(rows[found->second], "name")) +
         markup("</a>");
}

Html rowLinks(const std::vector<PageRow>& rows, const RowIndex& index,
              const std::vector<std::string>& names) {
  Html links;
  for (std::size_t i = 0; i < names.size(); ++i) {
    links += (i == 0 ? Html() : markup(", ")) + rowLink(rows, index, names[i]);
  }
  return links;
}

// The tally of every row whose JSON was read, as the summary makes it.
ClassTally tallyOf(const std::vector<PageRow>& rows) {
  ClassTally tally;
  for (const PageRow& row : rows) {
    if (row.graded) {
      // The tally gets the folder name, not the "name" cell, because the lists it makes are looked
      // up in the RowIndex and used to build paths to build.txt.
      Submission s;
      s.name = folderName(row);
      tally.add(s, *row.graded);
    }
  }
  return tally;
}

Html countsSection(const std::vector<PageRow>& rows, const ClassTally& t) {
  // Rows without JSON are not in the tally, so they are the difference. With 30 rows, 28 graded
  // and 25 built, the line reads 25 built, 3 did not build, 2 not graded.
  const long notGraded = static_cast<long>(rows.size()) - t.graded;
  Html text =
      markup("<p id=\"counts\">") + number(static_cast<long>(rows.size())) +
      (rows.size() == 1 ? markup(" submission: ") : markup(" submissions: ")) +
      number(t.built) + markup(" built, ") + number(t.graded - t.built) +
      markup(" did not build");
  if (notGraded > 0) {
    text += markup(", ") + number(notGraded) + markup(" not graded");
  }
  return text + markup("</p>\n");
}

// The scores' spread as bars, a band of ten points each (the last,
// 90-100, of eleven), from the score each row of the gradebook holds.
Html histogramSection(const std::vector<PageRow>& rows) {
  constexpr int kBands = 10;
  constexpr long kBarWidth = 44;
  constexpr long kTallest = 120;
  std::vector<long> counts(kBands, 0);
  for (const PageRow& row : rows) {
    // A row whose score cell is empty or not a whole number falls in no band, so the bars can add
    // up to less than the number of rows.
    if (const std::optional<long> score = numberIn(cellOf(row, "score"))) {
      // Dividing by ten gives the band: 87 goes to band 8. A score of 100 gives 10, which the
      // clamp brings back to band 9; without it the index would run past the vector.
      ++counts[static_cast<std::size_t>(
          std::clamp<long>(*score / 10, 0, kBands - 1))];
    }
  }
  // At least 1, so that a class with no scores draws ten empty bars instead of dividing by zero.
  const long most =
      std::max(1L, *std::max_element(counts.begin(), counts.end()));
  Html bars = markup(
      "<section id=\"scores\"><h2>Scores</h2>\n"
      "<svg viewBox=\"0 0 450 170\" width=\"450\" height=\"170\" role=\"img\" "
      "aria-label=\"submissions by score, in bands of ten points\">\n");
  for (int band = 0; band < kBands; ++band) {
    const long count = counts[static_cast<std::size_t>(band)];
    // Heights are relative to the fullest band, which gets kTallest. If that band holds 8, a band
    // of 2 is 2 * 120 / 8 = 30 high.
    const long height = count * kTallest / most;
    // Bars start 44 apart and are 36 wide. The last starts at 401 and ends at 437, inside the
    // viewBox's 450; more bands or a wider bar need a wider viewBox.
    const long x = 5 + band * kBarWidth;
    const std::string name =
        std::to_string(band * 10) + "-" +
        std::to_string(band == kBands - 1 ? 100 : band * 10 + 9);
    // SVG's y grows downwards, so a bar standing on the line y = 140 starts at 140 minus its
    // height. A height of 30 puts the top at 110 and the count at 104, just above it; the tallest
    // bar's count is at 14, still inside the picture.
    bars += markup("<g data-band=\"") + htmlLine(name) +
            markup("\" data-count=\"") + number(count) +
            markup("\"><rect x=\"") + number(x) + markup("\" y=\"") +
            number(140 - height) + markup("\" width=\"") +
            number(kBarWidth - 8) + markup("\" height=\"") + number(height) +
            markup("\"></rect><text x=\"") + number(x + (kBarWidth - 8) / 2) +
            markup("\" y=\"") + number(134 - height) +
            markup("\" text-anchor=\"middle\">") + number(count) +
            markup("</text><text x=\"") + number(x + (kBarWidth - 8) / 2) +
            markup("\" y=\"158\" text-anchor=\"middle\">") + htmlLine(name) +
            markup("</text></g>\n");
  }
  return bars + markup("</svg></section>\n");
}

// Each test's pass rate among the submissions that built.
Html testsSection(const ClassTally& t) {
  Html text = markup(
      "<section id=\"tests\"><h2>Each test's pass rate, of those that "
      "built</h2>\n");
  // Returning here also keeps the percentage below from dividing by zero.
  if (t.built == 0) {
    return text + markup("<p>No submission built.</p></section>\n");
  }
  text += markup("<table><tbody>\n");
  for (std::size_t i = 0; i < t.failures.size(); ++i) {
    // The tally holds failures, so passes are what remains of the built submissions: 20 built and
    // 3 failures give 17 of 20. The percentage is cut to a whole number, here 85.
    const long passed = t.built - t.failures[i];
    // A test without a name is shown by its number, counted from 1 as in data-test.
    const std::string name = t.testNames[i].empty()
                                 ? "test " + std::to_string(i + 1)
                                 : t.testNames[i];
    text += markup("<tr data-test=\"") + number(static_cast<long>(i + 1)) +
            markup("\" data-passed=\"") + number(passed) +
            markup("\" data-of=\"") + number(t.built) + markup("\"><td>") +
            htmlLine(name) + markup("</td><td><meter min=\"0\" max=\"") +
            number(t.built) + markup("\" value=\"") + number(passed) +
            markup("\"></meter></td><td class=\"number\">") + number(passed) +
            markup(" of ") + number(t.built) + markup(" (") +
            number(passed * 100 / t.built) + markup("%)</td></tr>\n");
  }
  return text + markup("</tbody></table></section>\n");
}

// A list item: what, how many, and which.
Html namedItem(const char* kind, Html what, const std::vector<PageRow>& rows,
               const RowIndex& index, const std::vector<std::string>& names) {
  // The kind goes into an attribute and is escaped here, whereas `what` arrives as Html and is
  // written as it is. The count is the length of the list of names, so the two agree.
  return markup("<li data-kind=\"") + htmlLine(kind) +
         markup("\" data-count=\"") + number(static_cast<long>(names.size())) +
         markup("\">") + what + markup(": ") +
         number(static_cast<long>(names.size())) + markup(" (") +
         rowLinks(rows, index, names) + markup(")</li>\n");
}

// The endings by kind, then the grader's findings and the sanitizers'.
Html endingsSection(const std::vector<PageRow>& rows, const RowIndex& index,
                    const ClassTally& t) {
  Html text = markup(
      "<section id=\"endings\"><h2>Tests that did not finish, by how they "
      "ended</h2>\n");
  if (t.endings.empty()) {
    text += markup("<p>Every test finished.</p>\n");
  } else {
    text += markup("<ul>\n");
    // The kind of ending is text from the tally, so it is escaped with htmlLine; the findings
    // below have fixed labels and use markup.
    for (const auto& [kind, names] : t.endings) {
      text += namedItem("ending", htmlLine(kind), rows, index, names);
    }
    text += markup("</ul>\n");
  }
  text += markup(
      "</section>\n<section id=\"findings\"><h2>Findings, memory errors and "
      "leaks</h2>\n");
  // With all three lists empty the section says so and leaves out the line about stderr.txt;
  // otherwise just the lists that hold a name get an item.
  if (t.withFindings.empty() && t.withMemoryErrors.empty() &&
      t.withLeaks.empty()) {
    return text + markup("<p>None.</p></section>\n");
  }
  text += markup("<ul>\n");
  if (!t.withFindings.empty()) {
    text += namedItem("findings", markup("findings of the grader's own check"),
                      rows, index, t.withFindings);
  }
  if (!t.withMemoryErrors.empty()) {
    text += namedItem("memory errors", markup("memory errors"), rows, index,
                      t.withMemoryErrors);
  }
  if (!t.withLeaks.empty()) {
    text += namedItem("leaks", markup("leaks"), rows, index, t.withLeaks);
  }
  return text + markup(
                    "</ul>\n<p>The sanitizers' reports are in each one's "
                    "stderr.txt.</p></section>\n");
}

// The builds that failed, each linked to its messages.
Html buildsSection(const std::vector<PageRow>& rows, const RowIndex& index,
                   const ClassTally& t) {
  Html text = markup("<section id=\"builds\"><h2>Builds that failed</h2>\n");
  if (t.buildFailed.empty()) {
    return text + markup("<p>None.</p></section>\n");
  }
  text += markup("<ul>\n");
  for (const std::string& name : t.buildFailed) {
    text += markup("<li>") + rowLink(rows, index, name);
    // linkPath can give an empty path. The submission is then still listed, without a link to its
    // messages.
    const Html build = shown::linkPath(name, kBuild);
    if (!build.text().empty()) {
      text += markup(" (<a href=\"") + build + markup("\">build.txt</a>)");
    }
    text += markup("</li>\n");
  }
  return text + markup("</ul></section>\n");
}

// The submissions whose tests took the most CPU time, against the median.
Html slowestSection(const std::vector<PageRow>& rows, const RowIndex& index,
                    std::vector<std::pair<double, std::string>> cpu) {
  constexpr std::size_t kShown = 5;
  Html text = markup(
      "<section id=\"slowest\"><h2>Slowest, by the CPU time of their "
      "tests</h2>\n");
  if (cpu.empty()) {
    return text + markup("<p>No submission ran its tests.</p></section>\n");
  }
  // This must come before the loop, which takes the first entries of cpu as the slowest. The
  // parameter is a copy, so putting it in order leaves the tally's own list as it was.
  const double median = slowestFirst(cpu);
  const std::size_t n = cpu.size();
  text += markup("<p>The median: ") + htmlLine(cpuText(median)) +
          markup(" s.</p>\n<ol>\n");
  for (std::size_t i = 0; i < std::min(kShown, n); ++i) {
    text += markup("<li>") + htmlLine(cpuText(cpu[i].first)) + markup(" s: ") +
            rowLink(rows, index, cpu[i].second);
    // A median of zero would make the ratio a division by zero, so the comparison is left out.
    // With a median of 2 s, a submission at 6 s is shown as 3 times the median.
    if (median > 0) {
      text += markup(" (") + htmlLine(cpuText(cpu[i].first / median)) +
              markup(" times the median)");
    }
    text += markup("</li>\n");
  }
  return text + markup("</ol></section>\n");
}

// The submissions whose results could not be read, and why, as their
// gradebook row says.
Html notGradedSection(const std::vector<PageRow>& rows) {
  Html items;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].graded) {
      // The loop has the row's index at hand, so the link is made straight from rowId with no
      // lookup by folder name. The reason comes from the "endings" cell, freed of the gradebook's
      // leading quote.
      items += markup("<li><a href=\"#") + htmlLine(rowId(i)) + markup("\">") +
               htmlLine(cellOf(rows[i], "name")) + markup("</a>: ") +
               htmlLine(uncelled(cellOf(rows[i], "endings"))) +
               markup("</li>\n");
    }
  }
  // Unlike the other sections, which say "None.", this one disappears when there is nothing to
  // list.
  if (items.text().empty()) {
    return {};
  }
  return markup("<section id=\"not-graded\"><h2>Not graded</h2>\n<ul>\n") +
         items + markup("</ul></section>\n");
}

// How many of the tests the row's gradebook cells say passed.
long testsPassed(const PageRow& row) {
  long passed = 0;
  for (std::size_t i = 1; i <= grading::kTests; ++i) {
    // The test columns are named from 1. Only the exact word "passed" counts, so an empty cell or
    // another ending adds nothing.
    passed += cellOf(row, "test " + std::to_string(i)) == "passed" ? 1 : 0;
  }
  return passed;
}

// A cell of the table holding a number: its value for sorting, -1 when
// the row has none.
Html numberCell(const std::string& cell) {
  // The script sorts by data-value, and it compares as numbers only when neither value is empty.
  // The -1 keeps an empty cell in the numeric order, below a real 0, while the cell itself still
  // shows nothing.
  return markup("<td class=\"number\" data-value=\"") +
         htmlLine(cell.empty() ? "-1" : cell) + markup("\">") + htmlLine(cell) +
         markup("</td>");
}

Html fileLinks(const PageRow& row) {
  Html links;
  for (const char* file : {kReport, kBuild}) {
    // The path is relative, made of the row's folder and the file's name. An empty one gives no
    // link, and the space goes in only after a link already written.
    const Html path = shown::linkPath(folderName(row), file);
    if (!path.text().empty()) {
      links += (links.text().empty() ? Html() : markup(" ")) +
               markup("<a href=\"") + path + markup("\">") + htmlLine(file) +
               markup("</a>");
    }
  }
  return links;
}

// The folder as given, under the name, where it says more than the name.
Html folderLine(const PageRow& row) {
  const std::string name = cellOf(row, "name");
  const std::string folder = uncelled(cellOf(row, "folder"));
  // A folder given as "ann" or "ann/" for the name "ann" adds nothing and is left out; "hw3/ann"
  // is shown.
  if (folder == name || folder == name + "/") {
    return {};
  }
  return markup("<span class=\"folder\">") + htmlLine(folder) +
         markup("</span>");
}

// Writes one row of the table. Its cells must stay in the order of the headings in
// submissionsSection, because the script finds the cell to sort by from the heading's position.
Html submissionRow(const PageRow& row, std::size_t i) {
  const std::string build = cellOf(row, "build");
  // Missing JSON is tested first, so such a row is "ungraded" even when its build cell says
  // "built". The style sheet colours "ungraded" and "unbuilt" rows by these names.
  const char* kind = !row.graded        ? "ungraded"
                     : build == "built" ? "built"
                                        : "unbuilt";
  // data-order is the starting position, which the script uses to settle ties. The first cell has
  // the same number as its value, so sorting by submission brings back the starting order instead
  // of going by name.
  Html text = markup("<tr id=\"") + htmlLine(rowId(i)) + markup("\" class=\"") +
              htmlLine(kind) + markup("\" data-order=\"") +
              number(static_cast<long>(i)) + markup("\"><td data-value=\"") +
              number(static_cast<long>(i)) + markup("\">") +
              htmlLine(cellOf(row, "name")) + folderLine(row) + markup("</td>");
  // The passed count is left empty unless the tests' results were read and the host built, so a
  // row that ran nothing sorts below one that ran and passed none.
  text += numberCell(cellOf(row, "score")) +
          numberCell(cellOf(row, "lenient score")) +
          numberCell(row.graded && build == "built"
                         ? std::to_string(testsPassed(row))
                         : std::string()) +
          numberCell(cellOf(row, "double links"));
  text += markup("<td>") + htmlLine(build) + markup("</td>");
  for (const char* counted :
       {"findings", "memory errors", "leaks", "cpu seconds"}) {
    text += numberCell(cellOf(row, counted));
  }
  // The endings cell has no data-value, so the script sorts it by its text.
  return text + markup("<td class=\"endings\">") +
         htmlLine(uncelled(cellOf(row, "endings"))) +
         markup("</td><td class=\"files\">") + fileLinks(row) +
         markup("</td></tr>\n");
}

Html submissionsSection(const std::vector<PageRow>& rows) {
  Html text = markup(
      "<section id=\"all\"><h2>Every submission</h2>\n"
      "<p class=\"find\"><label for=\"filter\">Filter</label> "
      "<input id=\"filter\" type=\"search\" autocomplete=\"off\"> "
      "<span id=\"shown\" aria-live=\"polite\">");
  // Written out in full here so that the count is right before the script runs, or without it;
  // apply() then rewrites it in the same words.
  text += number(static_cast<long>(rows.size())) + markup(" of ") +
          number(static_cast<long>(rows.size())) +
          markup(" shown</span></p>\n<table id=\"submissions\"><thead><tr>");
  // The twelve headings match the twelve cells of submissionRow in number and order. A button in
  // each is required: the script attaches its click handler to it without checking that it is
  // there.
  for (const char* head :
       {"submission", "score", "lenient score", "tests passed", "double links",
        "build", "findings", "memory errors", "leaks", "cpu seconds", "endings",
        "files"}) {
    text += markup("<th><button type=\"button\">") + htmlLine(head) +
            markup("</button></th>");
  }
  text += markup("</tr></thead>\n<tbody>\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text += submissionRow(rows[i], i);
  }
  return text + markup("</tbody></table></section>\n");
}

// The base64 of the bytes that `hex` spells in hexadecimal.
std::string base64OfHex(const std::string& hex) {
  // The 64 digits, each standing for six bits by its position.
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // Two hex digits make a byte, and an odd digit at the end is ignored. stoi throws when a pair
  // does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // How many real bytes this group has: three, or one or two in the last group.
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    unsigned long group = 0;
    // Packs three bytes into 24 bits, with zeros for those missing. The cast to unsigned char
    // matters: a byte of 0x80 or more could otherwise be negative and overwrite the bits already
    // placed.
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) |
              (j < left ? static_cast<unsigned char>(bytes[i + j]) : 0U);
    }
    // Takes six bits at a time from the top; n real bytes fill n + 1 digits and "=" fills the
    // rest. "4d616e" gives "TWFu", and "4d" alone gives "TQ==".
    for (std::size_t j = 0; j < 4; ++j) {
      text += j <= left ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return text;
}

}  // namespace

// The browser hashes the element's exact contents, so `text` must be just what stands between the
// tags, including the line break that opens the raw strings.
std::string sourceHash(const std::string& text) {
  Sha256 sha;
  sha.add(text);
  return "sha256-" + base64OfHex(sha.hex());
}

// Hashes admit the two elements, not inline attributes: a style= or onclick= added to the page
// would be blocked, so looks belong in kStyle and handlers in kScript. base-uri and form-action
// are stated because they do not fall back to default-src.
std::string pagePolicy() {
  return "default-src 'none'; script-src '" + sourceHash(kScript) +
         "'; style-src '" + sourceHash(kStyle) +
         "'; img-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string classPage(const std::vector<PageRow>& rows) {
  RowIndex index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // emplace keeps the first row when two share a folder name, so links by that name lead to the
    // earlier one.
    index.emplace(folderName(rows[i]), i);
  }
  const ClassTally tally = tallyOf(rows);
  // The policy stands ahead of the style and the script because one given in a meta element
  // governs just what follows it.
  Html page = markup(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"");
  // The policy sits in an attribute, where the browser decodes escapes, so htmlLine suits it.
  // Style and script contents are not decoded, so they go through markup; escaping them would
  // change the bytes and break the hashes.
  page += htmlLine(pagePolicy()) +
          markup(
              "\">\n<meta name=\"viewport\" content=\"width=device-width, "
              "initial-scale=1\">\n<meta name=\"referrer\" "
              "content=\"no-referrer\">\n<title>The class's results</title>\n"
              "<style>") +
          markup(kStyle) +
          markup("</style>\n</head>\n<body>\n<h1>The class's results</h1>\n");
  // The script comes last because it looks up the table, the filter box and the count as soon as
  // it runs; placed earlier, it would not find them.
  page += countsSection(rows, tally) + markup("<div class=\"overview\">\n") +
          histogramSection(rows) + testsSection(tally) +
          endingsSection(rows, index, tally) +
          buildsSection(rows, index, tally) +
          slowestSection(rows, index, tally.cpu) + notGradedSection(rows) +
          markup("</div>\n") + submissionsSection(rows) + markup("<script>") +
          markup(kScript) + markup("</script>\n</body>\n</html>\n");
  return page.text();
}
