/*
 * Holds a settings page as text: HTML with an empty table, and the script that fills it. The
 * script asks for datastore with the last ETag, updates one row per path on a 200 answer, and asks
 * again 100 ms after the previous request ended, failed or not, so polls do not overlap. A field
 * with the focus is not overwritten during typing, though the held map still takes the new value.
 * Set posts the field's text as JSON inside a form field, with the password in a header; when the
 * answer is a refusal, the field returns to the held value.
 */
#include "hardware/http/ControlPages.h"

namespace hardware::http {
namespace {

// Relative addresses, so the pages work both on the interface and under the
// host's "/<uid>/" prefix.
constexpr const char* kIndexHtml = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Interface settings</title>
<style>
body { font-family: sans-serif; margin: 1em; }
table { border-collapse: collapse; }
td, th { border-bottom: 1px solid #ccc; padding: 2px 8px; text-align: left; }
input.value { width: 16em; }
#status { color: #555; }
</style>
</head>
<body>
<h1>Interface settings</h1>
<p><label>Password <input id="password" type="password" autocomplete="current-password"></label>
<span id="status">Loading...</span></p>
<p><label>Filter <input id="filter" type="search"></label></p>
<table>
<thead><tr><th>Path</th><th>Value</th><th></th></tr></thead>
<tbody id="entries"></tbody>
</table>
<script src="control.js"></script>
</body>
</html>
)HTML";

// Texts go into the page only through textContent and value, never as markup.
constexpr const char* kControlJs = R"JS('use strict';
(function () {
  const rows = new Map();
  // What the interface holds, as it last told: a value it refused goes back to it.
  const held = new Map();
  const table = document.getElementById('entries');
  const statusLine = document.getElementById('status');
  const filter = document.getElementById('filter');
  let version = '0';

  function show(text) { statusLine.textContent = text; }

  function write(path, input) {
    const body = new URLSearchParams();
    body.set('json', JSON.stringify({ value: input.value }));
    fetch('datastore/' + path.split('/').map(encodeURIComponent).join('/'), {
      method: 'POST',
      headers: { 'Unsecure-Auth-QUVO': document.getElementById('password').value },
      body: body
    }).then(function (response) {
      if (response.ok) {
        show('Saved ' + path);
        return;
      }
      if (held.has(path)) { input.value = held.get(path); }
      if (response.status === 401 || response.status === 403) {
        show('Not saved: the password is missing or wrong (' + path + ')');
        return;
      }
      return response.text().then(function (why) {
        show('Not saved (' + response.status + '): ' + path + (why ? ': ' + why : ''));
      });
    }).catch(function () { show('Not saved: ' + path); });
  }

  function rowFor(path) {
    let row = rows.get(path);
    if (row) { return row; }
    row = document.createElement('tr');
    const name = document.createElement('td');
    name.textContent = path;
    const cell = document.createElement('td');
    const input = document.createElement('input');
    input.className = 'value';
    cell.appendChild(input);
    const action = document.createElement('td');
    const button = document.createElement('button');
    button.textContent = 'Set';
    button.addEventListener('click', function () { write(path, input); });
    action.appendChild(button);
    row.append(name, cell, action);
    table.appendChild(row);
    rows.set(path, row);
    return row;
  }

  function applyFilter() {
    const wanted = filter.value;
    rows.forEach(function (row, path) { row.hidden = wanted !== '' && !path.includes(wanted); });
  }

  function render(tree) {
    Object.keys(tree).sort().forEach(function (path) {
      const input = rowFor(path).querySelector('input');
      held.set(path, String(tree[path]));
      if (document.activeElement !== input) { input.value = String(tree[path]); }
    });
    applyFilter();
  }

  function poll() {
    fetch('datastore', { headers: { 'If-None-Match': version }, cache: 'no-store' })
      .then(function (response) {
        if (response.status === 200) {
          version = response.headers.get('ETag') || version;
          return response.json().then(function (tree) { render(tree); show('Version ' + version); });
        }
        if (response.status !== 304) { show('Interface answered ' + response.status); }
      })
      .catch(function () { show('Interface not reachable'); })
      .then(function () { setTimeout(poll, 100); });
  }

  filter.addEventListener('input', applyFilter);
  poll();
})();
)JS";

}  // namespace

// Returns the same list on each call, by reference, so callers may keep pointers into it until
// static objects are destroyed at exit. The bodies are constants ended by a zero byte, so a body's
// length has to be taken from its text.
const std::vector<ControlPage>& ControlPages() {
  // Built on the first call; the language makes other threads that arrive meanwhile wait until it
  // is complete. Both page addresses share one body, whose script tag names control.js relatively.
  // From / and from /index.html alike that resolves to /control.js, so the third path and the tag
  // must change together. The script's datastore requests match no entry here and need a handler
  // of their own.
  static const std::vector<ControlPage> pages = {
      {"/", "text/html; charset=utf-8", kIndexHtml},
      {"/index.html", "text/html; charset=utf-8", kIndexHtml},
      {"/control.js", "application/javascript", kControlJs},
  };
  return pages;
}

}  // namespace hardware::http
