// SPDX-License-Identifier: Apache-2.0
#include "report_page/page_assets.h"

namespace report_page {

// Supplies the browser side of the page as constant text: the styles, an empty loans table and a
// script that gathers the loan blocks into one array and draws it. A change of search, status or
// sort goes through update(), which filters, sorts and sums the subtotals before calling
// showTotals() and render(); opening a loan or adding rows needs only render(). The three texts
// are tied by ids, classes and data attributes, so a rename in one must be made in the others. The
// script looks up its elements as it starts, so the table, the controls and the first loan block
// must precede it.
const std::string_view kPageStyle = R"css(
:root { color-scheme: light; --line: #d5d9e0; --head: #eef1f5; --accent: #1f5f9e; }
body { font: 14px/1.45 system-ui, sans-serif; margin: 1.5rem 2rem; color: #1d232b; }
h1 { font-size: 1.45rem; margin: 0 0 .3rem; }
h2 { font-size: 1.1rem; margin: 1.4rem 0 .5rem; }
#about { margin: 0; color: #4a5361; }
#totals { display: flex; flex-wrap: wrap; gap: 0 2.5rem; }
#totals-of { flex-basis: 100%; margin: .4rem 0 0; }
table { border-collapse: collapse; }
th, td { padding: .25rem .6rem; border-bottom: 1px solid var(--line); text-align: left;
         vertical-align: top; }
thead th { background: var(--head); font-weight: 600; }
tfoot th, tfoot td { font-weight: 700; border-top: 2px solid #8a93a0; border-bottom: none; }
.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.key { font-family: ui-monospace, monospace; }
.name { color: #4a5361; }
.controls { margin: 0 0 .6rem; display: flex; flex-wrap: wrap; gap: .6rem 1rem;
            align-items: center; }
#search { width: 24rem; max-width: 100%; padding: .35rem .5rem; font: inherit; }
#reason, #download { font: inherit; padding: .25rem .5rem; }
#shown, #reading { color: #4a5361; }
#loans { width: 100%; }
#loans tbody tr.loan:hover { background: #f6f8fb; }
#loans tr.subtotal td { font-weight: 600; background: #f3f5f8; border-bottom: 2px solid #b9c0ca; }
#loans td.reason { color: #a3441c; font-weight: 600; }
th button { font: inherit; font-weight: 600; border: none; background: none; padding: 0;
            cursor: pointer; color: inherit; text-align: inherit; }
th[aria-sort="ascending"] button::after { content: " \25B2"; color: var(--accent); }
th[aria-sort="descending"] button::after { content: " \25BC"; color: var(--accent); }
td button.open { font: inherit; font-size: .85rem; padding: .1rem .5rem; cursor: pointer; }
.entries-text { font-family: ui-monospace, monospace; font-size: .9rem; }
.entries-text span { white-space: nowrap; }
tr.detail > td { background: #fafbfc; padding: .6rem 1rem 1rem; }
table.entries td { border: none; padding: .1rem .8rem .1rem 0; font-family: ui-monospace, monospace; }
pre.explanation { white-space: pre-wrap; margin: .6rem 0; max-width: 60rem;
                  font: .9rem/1.5 ui-monospace, monospace; }
img.chart { display: block; max-width: 100%; margin-top: .6rem; border: 1px solid var(--line); }
#csv { white-space: pre; font: .85rem/1.4 ui-monospace, monospace; }
.note { color: #6b7480; font-style: italic; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden;
                   clip: rect(0 0 0 0); }
@page { size: A4; margin: 12mm; }
@media print {
  .controls, #more, td button.open, #loans th.details, #loans td.details, #csv { display: none; }
  body { margin: 0; font-size: 9pt; color: #000; }
  h1 { font-size: 14pt; }
  h2 { font-size: 11pt; margin: .6rem 0 .3rem; break-after: avoid; }
  th, td { padding: .1rem .3rem; }
  thead { display: table-header-group; }
  tr, .totals-box { break-inside: avoid; }
  thead th, tr.detail > td, #loans tr.subtotal td { background: none; }
  #loans tbody tr.loan:hover { background: none; }
  pre.explanation, .entries-text, table.entries td { max-width: none; font-size: 8pt; }
  img.chart { max-width: 14cm; }
}
)css";

// Each data-key must be a field of the loan objects or have an entry in the script's sortValue, as
// "installment" does, which sorts by n. It must hold no hyphen, because the address's sort is
// split there: "total-desc" gives the key "total" and the direction "desc". The column order must
// match the cells render() adds. A detail row takes its span from the count of headers, but
// subtotalRow() has its spans written out, 1 + 5 + 1 + 1 + 2 = 10, so a new column must be added
// there too. render() replaces the body's rows and sets aria-sort, which draws the arrow.
const std::string_view kLoansTable = R"html(<table id="loans">
<thead><tr><th data-key="employee" aria-sort="none"><button type="button">Employee</button></th><th data-key="loan" aria-sort="none"><button type="button">Loan</button></th><th data-key="class" aria-sort="none"><button type="button">Class</button></th><th>Class name</th><th data-key="installment" class="num" aria-sort="none"><button type="button">Installment</button></th><th>Entries</th><th data-key="total" class="num" aria-sort="none"><button type="button">Deducted</button></th><th data-key="balance" class="num" aria-sort="none"><button type="button">Balance after</button></th><th data-key="reason" aria-sort="none"><button type="button">Status</button></th><th class="details"><span class="visually-hidden">Details</span></th></tr></thead>
<tbody id="loan-rows"></tbody>
</table>)html";

// The loans come as JSON arrays in the blocks script.loan-data, one object
// per loan:
//   {"employee", "loan", "class", "total": the sum of its entries,
//    "entries": [[concept code, amount as stored], ...],
//    "reason": why it got no entry (absent: deducted),
//    "balance": its balance once the period is posted (optional),
//    "n", "of": the installment n of N (optional),
//    "explanation": text (optional), "chart": an SVG document (optional)}
// and the names of classes and concepts in #page-names. Every payroll text
// goes into the page as a node's text or as an image's data address, never
// as markup.
//
// Amounts show with two decimals, halves away from zero as the run rounds,
// the whole part in groups of three digits joined by no-break spaces,
// whatever the reader's locale: the same as the head's tables and the
// charts; the stored value shows on hover and in a loan's details.
//
// The script follows the first block: it lists that block's loans at
// once, reads the others as the browser brings them in, between its other
// work, and makes the list again once all are read. The totals at the head are the period's; while
// a search or a status filter is on, they are those of the loans that match.
//
// The page's address may say what to show first, as in
// period.html#search=E001&reason=not-due&sort=total-desc&loan=P-17: the
// search words, the status (a reason, "deducted" or "not-deducted"), the
// column to sort by (employee, loan, class, installment, total, balance,
// reason; -desc for descending) and a loan to open; #csv=show shows the
// CSV of the loans listed on the page instead of downloading it.
const std::string_view kPageScript = R"js(
(() => {
  "use strict";
  const names = JSON.parse(document.getElementById("page-names").textContent);
  // The blocks not yet read: the script follows the first, and the page
  // may still be bringing in the others.
  const blocks = document.getElementsByClassName("loan-data");  // live: the unread ones
  const period = document.getElementById("period").textContent;
  const expected = Number(document.getElementById("about").dataset.loans) || 0;
  const rowsPerStep = 200;  // rows added at a time: a long list stays quick to draw
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const body = document.getElementById("loan-rows");
  const search = document.getElementById("search");
  const reasonFilter = document.getElementById("reason");
  const shown = document.getElementById("shown");
  const reading = document.getElementById("reading");
  const more = document.getElementById("more");
  const csvView = document.getElementById("csv");
  const totalsOf = document.getElementById("totals-of");
  const headers = Array.from(document.querySelectorAll("#loans th[data-key]"));
  const keys = headers.map((th) => th.dataset.key);
  const columns = document.querySelectorAll("#loans thead th").length;
  const reasonText = {
    "deducted": "deducted", "not-due": "not due", "no-balance-row": "no balance row",
    "paid-off": "paid off, no balance", "nothing-to-deduct": "due, nothing to deduct",
    "skipped": "skipped", "ended": "ended: paid off, settled or written off",
  };
  // A skipped loan's status names the reason the clerk gave.
  const statusText = (loan) => {
    const said = reasonText[loan.reason] ?? loan.reason;
    return loan.why === undefined ? said : `${said} (${loan.why})`;
  };

  // 1234567.5 as "1 234 567.50": two decimals, halves away from zero.
  const grouped = (text) => {
    const [whole, part] = text.split(".");
    const sign = whole.startsWith("-") ? "-" : "";
    let digits = sign ? whole.slice(1) : whole;
    let out = "";
    while (digits.length > 3) {
      out = "\u00a0" + digits.slice(-3) + out;
      digits = digits.slice(0, -3);
    }
    return sign + digits + out + (part === undefined ? "" : "." + part);
  };
  const money = (amount) => {
    if (typeof amount !== "number" || !Number.isFinite(amount)) return "-";
    const cents = Math.sign(amount) * Math.round(Math.abs(amount) * 100);
    return cents === 0 ? "0.00" : grouped((cents / 100).toFixed(2));
  };
  const stored = (amount) => typeof amount === "number" ? String(amount) : "-";
  const className = (code) => names.classes[code] ?? "";
  const conceptName = (code) => names.concepts[code] ?? "";

  const loans = [];
  const readBlock = (block) => {
    for (const loan of JSON.parse(block.textContent)) {
      loan.index = loans.length;
      loan.reason = loan.reason ?? "deducted";
      loan.words = [loan.employee, loan.loan, loan.class, className(loan.class),
                    reasonText[loan.reason] ?? loan.reason,
                    ...loan.entries.map((e) => e[0])].join("\n").toLowerCase();
      loans.push(loan);
    }
    block.remove();  // its text is read: let the browser free it
  };
  readBlock(blocks[0]);
  const allRead = () =>
    loans.length >= expected || (document.readyState !== "loading" && !blocks.length);

  const state = { query: "", reason: "", key: "loan", descending: false, limit: rowsPerStep,
                  open: new Set(), loan: null, csv: false };
  let matching = loans;
  let subtotals = new Map();

  const sortValue = {
    installment: (loan) => loan.n ?? -1,
    total: (loan) => loan.total,
    balance: (loan) => loan.balance ?? -Infinity,
  };
  const compare = (a, b) => {
    const value = sortValue[state.key];
    const order = value ? value(a) - value(b) : collator.compare(a[state.key], b[state.key]);
    return (state.descending ? -order : order) || a.index - b.index;
  };

  const cell = (row, text, cellClass, title) => {
    const td = row.insertCell();
    td.textContent = text;
    if (cellClass) td.className = cellClass;
    if (title) td.title = title;
    return td;
  };
  const note = (text) => {
    const paragraph = document.createElement("p");
    paragraph.className = "note";
    paragraph.textContent = text;
    return paragraph;
  };
  // A term that holds no whole installment (no days between them, or a
  // grace as long as the term) gives the count alone.
  const installment = (loan) =>
    loan.n === undefined ? "" : loan.of > 0 ? `${loan.n} of ${loan.of}` : String(loan.n);

  const details = (loan) => {
    const row = document.createElement("tr");
    row.className = "detail";
    row.dataset.loan = loan.loan;
    const td = row.insertCell();
    td.colSpan = columns;
    const list = document.createElement("table");
    list.className = "entries";
    for (const [concept, amount] of loan.entries) {
      const entry = list.insertRow();
      cell(entry, concept);
      cell(entry, conceptName(concept), "name");
      cell(entry, money(amount), "num");
      cell(entry, "stored " + stored(amount), "num stored");
    }
    td.append(list);
    if (loan.reason !== "deducted")
      td.append(note(`No entry this period: ${statusText(loan)}.`));
    if (loan.balance !== undefined)
      td.append(note(`Balance after the period: ${money(loan.balance)} (stored ${stored(loan.balance)}).`));
    if (loan.explanation !== undefined) {
      const text = document.createElement("pre");
      text.className = "explanation";
      // Its numbers' groups of digits held together (shown only: the text
      // is the explanation's).
      text.textContent = loan.explanation.replace(/(\b\d{1,3}) (?=\d{3}\b)/g, "$1\u00a0");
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

  const subtotalRow = (employee) => {
    const sum = subtotals.get(employee);
    const row = document.createElement("tr");
    row.className = "subtotal";
    cell(row, employee);
    const label = cell(row, `subtotal, ${sum.loans} loan${sum.loans === 1 ? "" : "s"}`);
    label.colSpan = 5;
    cell(row, money(sum.total), "num amount", stored(sum.total));
    cell(row, sum.balances ? money(sum.balance) : "", "num balance");
    row.insertCell().colSpan = 2;
    return row;
  };

  const render = () => {
    const rows = document.createDocumentFragment();
    const listed = matching.slice(0, state.limit);
    listed.forEach((loan, at) => {
      const row = document.createElement("tr");
      row.className = "loan";
      row.dataset.index = loan.index;
      cell(row, loan.employee);
      cell(row, loan.loan);
      cell(row, loan.class);
      cell(row, className(loan.class), "name");
      cell(row, installment(loan), "num");
      const entries = row.insertCell();
      entries.className = "entries-text";
      loan.entries.forEach(([concept, amount], n) => {
        if (n > 0) entries.append(" \u00b7 ");
        const entry = document.createElement("span");
        entry.textContent = concept + "\u00a0" + money(amount);
        entry.title = `${conceptName(concept)} ${stored(amount)}`.trim();
        entries.append(entry);
      });
      cell(row, money(loan.total), "num amount", stored(loan.total));
      cell(row, loan.balance === undefined ? "" : money(loan.balance), "num balance",
           loan.balance === undefined ? "" : stored(loan.balance));
      cell(row, loan.reason === "deducted" ? "" : statusText(loan), "reason");
      const open = state.open.has(loan.index);
      const button = document.createElement("button");
      button.type = "button";
      button.className = "open";
      button.textContent = open ? "Hide" : "Details";
      button.setAttribute("aria-expanded", String(open));
      const buttonCell = row.insertCell();
      buttonCell.className = "details";
      buttonCell.append(button);
      rows.append(row);
      if (open) rows.append(details(loan));
      const next = listed[at + 1];
      if (state.key === "employee" && (!next || next.employee !== loan.employee))
        rows.append(subtotalRow(loan.employee));
    });
    body.replaceChildren(rows);
    const count = matching.length;
    const listedCount = listed.length;
    shown.dataset.matching = count;
    shown.dataset.shown = listedCount;
    shown.textContent = (filtered() ? `${count} of ${loans.length} loans match`
                                    : `${loans.length} loans`) +
                        (listedCount < count ? `, the first ${listedCount} shown` : "");
    more.hidden = listedCount >= count;
    for (const th of headers)
      th.setAttribute("aria-sort", th.dataset.key !== state.key ? "none"
                                   : state.descending ? "descending" : "ascending");
  };

  // The head's tables as the page came, and made again for the loans that
  // match while a search or a filter is on.
  const tables = ["by-concept", "by-class", "by-reason"].map((id) => {
    const table = document.getElementById(id);
    return { table, body: table.tBodies[0], foot: table.tFoot };
  });
  const filtered = () => state.query.trim() !== "" || state.reason !== "";
  const totalRow = (parent, cells, heading) => {
    const row = parent.insertRow();
    cells.forEach(([text, cellClass, title], n) => {
      const td = document.createElement(heading && n === 0 ? "th" : "td");
      td.textContent = text;
      if (cellClass) td.className = cellClass;
      if (title) td.title = title;
      row.append(td);
    });
    return row;
  };
  const showTotals = () => {
    if (!filtered()) {
      for (const t of tables) {
        t.table.tBodies[0].replaceWith(t.body);
        t.table.tFoot.replaceWith(t.foot);
      }
      totalsOf.hidden = true;
      return;
    }
    const groups = [new Map(), new Map(), new Map()];
    const all = { loans: 0, entries: 0, amount: 0 };
    for (const loan of matching) {
      const reason = groups[2].get(loan.reason) ?? { loans: 0 };
      reason.loans += 1;
      groups[2].set(loan.reason, reason);
      if (loan.entries.length === 0) continue;
      all.loans += 1;
      const counted = new Set();
      for (const [concept, amount] of loan.entries) {
        for (const [group, key] of [[groups[0], concept], [groups[1], loan.class]]) {
          const total = group.get(key) ?? { loans: 0, entries: 0, amount: 0 };
          total.entries += 1;
          total.amount += amount ?? 0;
          if (!counted.has(group === groups[0] ? "c" + key : "k" + key)) total.loans += 1;
          counted.add(group === groups[0] ? "c" + key : "k" + key);
          group.set(key, total);
        }
        all.entries += 1;
        all.amount += amount ?? 0;
      }
    }
    const name = [conceptName, className];
    tables.forEach((t, n) => {
      const tbody = document.createElement("tbody");
      const tfoot = document.createElement("tfoot");
      const sorted = Array.from(groups[n].keys()).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
      if (n < 2) {
        for (const key of sorted) {
          const total = groups[n].get(key);
          totalRow(tbody, [[key, "key"], [name[n](key)], [String(total.loans), "num"],
                           [String(total.entries), "num"],
                           [money(total.amount), "num amount", stored(total.amount)]]);
        }
        totalRow(tfoot, [["Total"], [""], [String(all.loans), "num"], [String(all.entries), "num"],
                         [money(all.amount), "num amount", stored(all.amount)]], true)
          .className = "total";
      } else {
        for (const key of Object.keys(reasonText)) {
          if (!groups[2].has(key)) continue;
          totalRow(tbody, [[reasonText[key]], [String(groups[2].get(key).loans), "num"]])
            .dataset.reason = key;
        }
        totalRow(tfoot, [["Total"], [String(matching.length), "num"]], true).className = "total";
      }
      t.table.tBodies[0].replaceWith(tbody);
      t.table.tFoot.replaceWith(tfoot);
    });
    totalsOf.textContent = `The totals above are those of the ${matching.length} loans that ` +
                           "match the search and the status; clear them for the period's.";
    totalsOf.hidden = false;
  };

  const update = () => {
    const words = state.query.toLowerCase().split(/\s+/).filter(Boolean);
    const wanted = state.reason;
    matching = loans.filter((loan) =>
      (wanted === "" || (wanted === "not-deducted" ? loan.reason !== "deducted"
                                                    : loan.reason === wanted)) &&
      words.every((word) => loan.words.includes(word)));
    matching.sort(compare);
    subtotals = new Map();
    for (const loan of matching) {
      const sum = subtotals.get(loan.employee) ?? { loans: 0, total: 0, balance: 0, balances: 0 };
      sum.loans += 1;
      sum.total += loan.total;
      if (typeof loan.balance === "number") {
        sum.balance += loan.balance;
        sum.balances += 1;
      }
      subtotals.set(loan.employee, sum);
    }
    showTotals();
    render();
  };

  // The loans listed, as CSV: one row a loan, in the list's order, the
  // amounts as stored with a column per concept. Every text is quoted, and
  // one that a spreadsheet would take for a formula starts with a '.
  const csv = () => {
    const text = (value) => {
      const safe = /^[=+\-@\t\r]/.test(value) ? "'" + value : value;
      return '"' + safe.replace(/"/g, '""') + '"';
    };
    const number = (value) => typeof value === "number" && Number.isFinite(value) ? String(value) : "";
    const concepts = Array.from(new Set(matching.flatMap((l) => l.entries.map((e) => e[0])))).sort();
    const lines = [["employee", "loan", "class", "class name", "installment", "installments",
                    "status", "deducted", "balance after", ...concepts].map(text).join(",")];
    for (const loan of matching) {
      const amounts = new Map();
      for (const [concept, amount] of loan.entries)
        amounts.set(concept, (amounts.get(concept) ?? 0) + (amount ?? 0));
      lines.push([text(loan.employee), text(loan.loan), text(loan.class),
                  text(className(loan.class)), number(loan.n), number(loan.of),
                  text(loan.reason), number(loan.total), number(loan.balance),
                  ...concepts.map((c) => number(amounts.get(c)))].join(","));
    }
    return lines.join("\r\n") + "\r\n";
  };
  const download = () => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob(["\ufeff" + csv()], { type: "text/csv;charset=utf-8" }));
    link.download = (period.replace(/[^A-Za-z0-9._-]+/g, "_") || "period") + ".csv";
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  };

  // The loan the address asked to open, once it is read.
  const openAsked = () => {
    const loan = state.loan === null ? undefined : loans.find((l) => l.loan === state.loan);
    const at = loan ? matching.indexOf(loan) : -1;
    if (at < 0) return;
    state.loan = null;
    state.open.add(loan.index);
    state.limit = Math.max(state.limit, at + 1);
    render();
    body.querySelector(`tr.detail[data-loan="${CSS.escape(loan.loan)}"]`)?.scrollIntoView({ block: "nearest" });
  };

  const fromAddress = () => {
    const asked = new URLSearchParams(location.hash.slice(1));
    if (asked.has("search")) search.value = asked.get("search");
    state.query = search.value;
    if (asked.has("reason")) reasonFilter.value = asked.get("reason");
    state.reason = reasonFilter.value;
    const [key, direction] = (asked.get("sort") || "").split("-");
    if (keys.includes(key)) {
      state.key = key;
      state.descending = direction === "desc";
    }
    state.limit = rowsPerStep;
    state.loan = asked.get("loan");
    state.csv = asked.get("csv") === "show";
    shownAll();
  };
  // The list as asked, once the loans read so far are in it.
  const shownAll = () => {
    update();
    openAsked();
    if (state.csv && allRead()) {
      csvView.textContent = csv();
      csvView.hidden = false;
    }
  };

  search.addEventListener("input", () => {
    state.query = search.value;
    state.limit = rowsPerStep;
    update();
  });
  reasonFilter.addEventListener("change", () => {
    state.reason = reasonFilter.value;
    state.limit = rowsPerStep;
    update();
  });
  document.getElementById("download").addEventListener("click", download);
  more.addEventListener("click", () => {
    state.limit += rowsPerStep;
    render();
  });
  // The next rows come as the reader scrolls to the end of the list.
  if ("IntersectionObserver" in window) {
    new IntersectionObserver((seen) => {
      if (seen.some((s) => s.isIntersecting) && !more.hidden) {
        state.limit += rowsPerStep;
        render();
      }
    }, { rootMargin: "400px" }).observe(more);
  }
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
  // For whoever times the page (scripts/page_bench.sh): the first loans
  // listed, and later all of them read.
  performance.mark("first-loans-listed");

  // The other blocks, as the browser brings them in, between its other
  // work (a few at a time, for at most a few milliseconds); the list is
  // made again once all are read.
  const readMore = () => {
    const start = performance.now();
    for (let next = blocks[0]; next && performance.now() - start < 12; next = blocks[0])
      readBlock(next);
    if (allRead()) {
      reading.textContent = "";
      shownAll();
      performance.mark("all-loans-listed");
      return;
    }
    reading.textContent = `reading the loans: ${loans.length} of ${expected}`;
    setTimeout(readMore, blocks.length ? 0 : 20);
  };
  if (!allRead()) {
    reading.textContent = `reading the loans: ${loans.length} of ${expected}`;
    setTimeout(readMore, 0);
  }
})();
)js";

}  // namespace report_page
