// The kit's page, its data side: holds the whole journal in a worker, read
// page by page, so that a long journal never holds up the page, and sends the page a short summary
// of each call. A call's documents stay here until the page asks for them.
'use strict';

importScripts('journal.js');

// ---- the journal, newest first, as the kit holds it

let journal = [];
let byKey = new Map();
let loaded = false;

// Every call of a listing, newest first, read page by page: the kit answers
// a page of bounded size and names the next one in `next`, so that no single
// reply is too large for the kit to write or for the browser to read.
async function allCalls(path) {
  let data = await getJson(path);
  const calls = callsOf(data).slice();
  while (data && typeof data.next === 'string' && data.next.startsWith('/__quenlar/calls?')) {
    data = await getJson(data.next);
    for (const call of callsOf(data)) calls.push(call);
  }
  return calls;
}

function replaceAll(calls) {
  journal = calls;
  byKey = new Map(calls.map((c) => [keyOf(c), c]));
  postMessage({ type: 'journal', replace: true, added: calls.map(summary), keep: calls.length });
}

// The journal's ids grow with every call and the kit drops only its oldest
// calls (or all of them, on a reset), so the calls since the newest one held
// here, in front of the ones held, cut to the kit's count, are its journal.
async function update() {
  const newest = journal.length > 0 ? journal[0].id : undefined;
  if (!loaded || newest === undefined || newest === null) {
    const first = loaded ? null : callsOf(await getJson('calls?limit=' + FIRST_BATCH));
    if (first) replaceAll(first);
    if (!first || first.length >= FIRST_BATCH) replaceAll(await allCalls('calls'));
    loaded = true;
    return true;
  }
  const added = await allCalls('calls?since=' + encodeURIComponent(newest));
  const health = await getJson('health');
  const count = health && health.data && Number.isInteger(health.data.calls) ? health.data.calls : null;
  const merged = added.concat(journal);
  const keep = count === null ? merged.length : Math.min(count, merged.length);
  if (added.length === 0 && keep === journal.length) {
    return false;
  }
  for (const call of added) byKey.set(keyOf(call), call);
  for (const call of merged.slice(keep)) byKey.delete(keyOf(call));
  journal = merged.slice(0, keep);
  postMessage({ type: 'journal', replace: false, added: added.map(summary), keep });
  return true;
}

// The newest calls, which the page read and drew itself: held here for their
// details, then the whole journal when there may be more.
async function takeFirst(calls) {
  if (loaded) return false;
  journal = calls;
  byKey = new Map(calls.map((c) => [keyOf(c), c]));
  if (calls.length >= FIRST_BATCH) replaceAll(await allCalls('calls'));
  loaded = true;
  return true;
}

let busy = false;
// Polls wait until the page has handed over its first read, or asked for the
// journal afresh, so that the newest calls are never read twice at the start.
let started = false;
onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'update' || message.type === 'first') {
    if (busy || (!started && !message.again && message.type !== 'first')) return;
    started = true;
    busy = true;
    try {
      if (message.again) loaded = false;
      if (await (message.type === 'first' ? takeFirst(message.calls) : update())) {
        const scenarios = await getJson('scenarios').catch(() => null);
        postMessage({ type: 'scenarios', scenarios });
      }
      postMessage({ type: 'updated' });
    } catch (e) {
      postMessage({ type: 'error', status: e.status || 0 });
    } finally {
      busy = false;
    }
  } else if (message.type === 'details') {
    const raw = byKey.get(message.key);
    postMessage({ type: 'details', key: message.key, details: raw ? details(raw) : null });
  }
};
