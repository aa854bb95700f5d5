// SPDX-License-Identifier: Apache-2.0
#include "report_page/page_assets.h"

namespace report_page {

const std::string_view kPageStyle = R"css(
:root { color-scheme: light; --line: #d5d9e0; --head: #eef1f5; --accent: #1f5f9e; }
body { font: 14px/1.45 system-ui, sans-serif; margin: 1.5rem 2rem; color: #1d232b; }
h1 { font-size: 1.45rem; margin: 0 0 .3rem; }
h2 { font-size: 1.1rem; margin: 1.4rem 0 .5rem; }
#about { margin: 0; color: #4a5361; }
#totals { display: flex; flex-wrap: wrap; gap: 0 2.5rem; }
table { border-collapse: collapse; }
th, td { padding: .25rem .6rem; border-bottom: 1px solid var(--line); text-align: left;
         vertical-align: top; }
thead th { background: var(--head); font-weight: 600; }
tfoot th, tfoot td { font-weight: 700; border-top: 2px solid #8a93a0; border-bottom: none; }
.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.key { font-family: ui-monospace, monospace; }
.controls { margin: 0 0 .6rem; display: flex; gap: 1rem; align-items: center; }
#search { width: 24rem; max-width: 100%; padding: .35rem .5rem; font: inherit; }
#shown { color: #4a5361; }
#loans { width: 100%; }
#loans tbody tr.loan:hover { background: #f6f8fb; }
th button { font: inherit; font-weight: 600; border: none; background: none; padding: 0;
            cursor: pointer; color: inherit; }
th[aria-sort="ascending"] button::after { content: " \25B2"; color: var(--accent); }
th[aria-sort="descending"] button::after { content: " \25BC"; color: var(--accent); }
td button.open { font: inherit; font-size: .85rem; padding: .1rem .5rem; cursor: pointer; }
.entries-text { font-family: ui-monospace, monospace; font-size: .9rem; }
tr.detail > td { background: #fafbfc; padding: .6rem 1rem 1rem; }
table.entries td { border: none; padding: .1rem .8rem .1rem 0; font-family: ui-monospace, monospace; }
pre.explanation { white-space: pre-wrap; margin: .6rem 0; max-width: 60rem;
                  font: .9rem/1.5 ui-monospace, monospace; }
img.chart { display: block; max-width: 100%; margin-top: .6rem; border: 1px solid var(--line); }
.note { color: #6b7480; font-style: italic; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden;
                   clip: rect(0 0 0 0); }
@media print { .controls, #more, td button.open { display: none; } body { margin: 0; } }
)css";

const std::string_view kLoansTable = R"html(<table id="loans">
<thead><tr><th data-key="employee" aria-sort="none"><button type="button">Employee</button></th><th data-key="loan" aria-sort="none"><button type="button">Loan</button></th><th data-key="class" aria-sort="none"><button type="button">Class</button></th><th>Entries</th><th data-key="total" class="num" aria-sort="none"><button type="button">Deducted</button></th><th><span class="visually-hidden">Details</span></th></tr></thead>
<tbody id="loan-rows"></tbody>
</table>)html";

// The loans come as a JSON array in #loan-data, one object per loan:
//   {"employee", "loan", "class", "total": the sum of its entries,
//    "total_text": that sum as the page writes it,
//    "entries": [[concept code, amount as the page writes it], ...],
//    "explanation": text (optional), "chart": an SVG document (optional)}
// Every payroll text goes into the page as a node's text or as an image's
// data address, never as markup.
//
// The page's address may say what to show first, as in
// period.html#search=E001&sort=total-desc&loan=P-17: the search words, the
// column to sort by (employee, loan, class, total; -desc for descending)
// and a loan to open.
const std::string_view kPageScript = R"js(
(() => {
  "use strict";
  const loans = JSON.parse(document.getElementById("loan-data").textContent);
  const rowsPerStep = 200;  // rows added at a time: a long list stays quick to draw
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const body = document.getElementById("loan-rows");
  const search = document.getElementById("search");
  const shown = document.getElementById("shown");
  const more = document.getElementById("more");
  const headers = Array.from(document.querySelectorAll("#loans th[data-key]"));
  const keys = headers.map((th) => th.dataset.key);

  loans.forEach((loan, index) => {
    loan.index = index;
    loan.words = [loan.employee, loan.loan, loan.class, ...loan.entries.map((e) => e[0])]
      .join("\n").toLowerCase();
  });
  const state = { query: "", key: "loan", descending: false, limit: rowsPerStep, open: new Set() };
  let matching = loans;

  const compare = (a, b) => {
    const order = state.key === "total" ? a.total - b.total
                                        : collator.compare(a[state.key], b[state.key]);
    return (state.descending ? -order : order) || a.index - b.index;
  };

  const cell = (row, text, className) => {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  };

  const note = (text) => {
    const paragraph = document.createElement("p");
    paragraph.className = "note";
    paragraph.textContent = text;
    return paragraph;
  };

  const details = (loan) => {
    const row = document.createElement("tr");
    row.className = "detail";
    row.dataset.loan = loan.loan;
    const td = row.insertCell();
    td.colSpan = document.querySelectorAll("#loans thead th").length;
    const list = document.createElement("table");
    list.className = "entries";
    for (const [concept, amount] of loan.entries) {
      const entry = list.insertRow();
      cell(entry, concept);
      cell(entry, amount, "num");
    }
    td.append(list);
    if (loan.explanation !== undefined) {
      const text = document.createElement("pre");
      text.className = "explanation";
      text.textContent = loan.explanation;
      td.append(text);
    }
    if (loan.chart !== undefined) {
      const chart = document.createElement("img");
      chart.className = "chart";
      chart.alt = "The schedule of loan " + loan.loan;
      chart.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(loan.chart);
      chart.addEventListener("error", () => chart.replaceWith(note("The chart cannot be shown.")));
      td.append(chart);
    }
    if (loan.explanation === undefined && loan.chart === undefined)
      td.append(note("This page was written without the loan's explanation."));
    return row;
  };

  const render = () => {
    const rows = document.createDocumentFragment();
    for (const loan of matching.slice(0, state.limit)) {
      const row = document.createElement("tr");
      row.className = "loan";
      row.dataset.index = loan.index;
      cell(row, loan.employee);
      cell(row, loan.loan);
      cell(row, loan.class);
      cell(row, loan.entries.map((e) => e[0] + " " + e[1]).join(" \u00b7 "), "entries-text");
      cell(row, loan.total_text, "num amount");
      const open = state.open.has(loan.index);
      const button = document.createElement("button");
      button.type = "button";
      button.className = "open";
      button.textContent = open ? "Hide" : "Details";
      button.setAttribute("aria-expanded", String(open));
      row.insertCell().append(button);
      rows.append(row);
      if (open) rows.append(details(loan));
    }
    body.replaceChildren(rows);
    const count = matching.length;
    const listed = Math.min(count, state.limit);
    shown.dataset.matching = count;
    shown.dataset.shown = listed;
    shown.textContent = (state.query.trim() ? `${count} of ${loans.length} loans match`
                                            : `${loans.length} loans`) +
                        (listed < count ? `, the first ${listed} shown` : "");
    more.hidden = listed >= count;
    for (const th of headers)
      th.setAttribute("aria-sort", th.dataset.key !== state.key ? "none"
                                   : state.descending ? "descending" : "ascending");
  };

  const update = () => {
    const words = state.query.toLowerCase().split(/\s+/).filter(Boolean);
    matching = loans.filter((loan) => words.every((word) => loan.words.includes(word)));
    matching.sort(compare);
    render();
  };

  const fromAddress = () => {
    const asked = new URLSearchParams(location.hash.slice(1));
    if (asked.has("search")) search.value = asked.get("search");
    state.query = search.value;
    const [key, direction] = (asked.get("sort") || "").split("-");
    if (keys.includes(key)) {
      state.key = key;
      state.descending = direction === "desc";
    }
    state.limit = rowsPerStep;
    update();
    const loan = loans.find((l) => l.loan === asked.get("loan"));
    const at = loan ? matching.indexOf(loan) : -1;
    if (at < 0) return;
    state.open.add(loan.index);
    state.limit = Math.max(state.limit, at + 1);
    render();
    body.querySelector(`tr.detail[data-loan="${CSS.escape(loan.loan)}"]`)?.scrollIntoView({ block: "nearest" });
  };

  search.addEventListener("input", () => {
    state.query = search.value;
    state.limit = rowsPerStep;
    update();
  });
  more.addEventListener("click", () => {
    state.limit += rowsPerStep;
    render();
  });
  for (const th of headers) {
    th.querySelector("button").addEventListener("click", () => {
      const key = th.dataset.key;
      state.descending = key === state.key ? !state.descending : key === "total";
      state.key = key;
      update();
    });
  }
  body.addEventListener("click", (event) => {
    const button = event.target.closest("button.open");
    if (!button) return;
    const index = Number(button.closest("tr").dataset.index);
    if (!state.open.delete(index)) state.open.add(index);
    render();
  });
  window.addEventListener("hashchange", fromAddress);
  fromAddress();
})();
)js";

}  // namespace report_page
