// The kit's page, its data side: reads the journal from the kit's admin API in
// a worker, so that a long journal never holds up the page, and sends the page
// a short summary of each call. A call's documents stay here until the page
// asks for them.
'use strict';

// The four phases of a dispensation: the operation of each and the status
// codes with which it passes. The last one reverses the sale.
const PHASES = [
  { operation: 'executarSolicitacao', accepted: ['00S', '01S'] },
  { operation: 'confirmarAutorizacao', accepted: ['00A', '42A'] },
  { operation: 'confirmarRecebimento', accepted: ['00R'] },
  { operation: 'executarEstorno', accepted: ['00E', '01E'], reverses: true },
];
// The newest calls come first, enough to fill a screen, so that the page shows
// something at once; the whole journal follows.
const FIRST_BATCH = 100;
const MASK = '********';

// ---- documents

const ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return Object.prototype.hasOwnProperty.call(ENTITIES, name) ? ENTITIES[name] : whole;
  });
}

const patterns = new Map();
// The text of the first element of this local name, entities decoded.
function elementText(doc, name) {
  if (typeof doc !== 'string' || doc.indexOf(name) < 0) return null;
  let pattern = patterns.get(name);
  if (!pattern) {
    pattern = new RegExp('<(?:[A-Za-z_][\\w.-]*:)?' + name + '(?:\\s[^>]*)?>([^<]*)<');
    patterns.set(name, pattern);
  }
  const match = pattern.exec(doc);
  return match ? decodeEntities(match[1]) : null;
}

// Both passwords' contents replaced, whatever prefix and attributes they carry.
const PASSWORDS = /(<(?:[A-Za-z_][\w.-]*:)?(?:senhaFarmacia|senhaVendedor)(?:\s[^>]*)?>)([^<]*)(<)/g;
function maskPasswords(doc) {
  return doc.replace(PASSWORDS, (whole, open, value, close) => open + (value ? MASK : '') + close);
}

// One element a line, indented by depth; an element with only text stays on
// one line. Text that is not XML is left as it is.
function prettyXml(doc) {
  if (doc.length > 2000000 || doc.indexOf('<') < 0) return doc;
  const tokens = doc.split(/(<[^>]*>)/).filter((t) => t.trim() !== '');
  const lines = [];
  let depth = 0;
  const pad = () => '  '.repeat(Math.min(depth, 40));
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.startsWith('</')) {
      depth = Math.max(0, depth - 1);
      lines.push(pad() + token);
    } else if (token.startsWith('<?') || token.startsWith('<!') || token.endsWith('/>') || !token.startsWith('<')) {
      lines.push(pad() + token.trim());
    } else if (tokens[i + 1] !== undefined && tokens[i + 1].startsWith('</')) {
      lines.push(pad() + token + tokens[i + 1]);
      i += 1;
    } else if (tokens[i + 2] !== undefined && !tokens[i + 1].startsWith('<') && tokens[i + 2].startsWith('</')) {
      lines.push(pad() + token + tokens[i + 1] + tokens[i + 2]);
      i += 2;
    } else {
      lines.push(pad() + token);
      depth += 1;
    }
  }
  return lines.join('\n');
}

// ---- calls

const text = (value) => (value === null || value === undefined ? '' : String(value));

function keyOf(raw) {
  return raw.id !== undefined && raw.id !== null ? 'id:' + raw.id
    : 'c:' + [raw.time, raw.client, raw.operation, raw.autorizacao, raw.code, raw.duration_ms].join('|');
}

// What the page needs of a call to draw it.
function summary(raw) {
  const operation = typeof raw.operation === 'string' ? raw.operation : '';
  const code = raw.code === null || raw.code === undefined ? null : String(raw.code);
  const phase = PHASES.findIndex((p) => p.operation === operation);
  // Calls outside the four phases (the search) pass with a code 00.
  const passed = code !== null && (phase >= 0 ? PHASES[phase].accepted.includes(code) : /^00/.test(code));
  const request = typeof raw.request === 'string' ? raw.request : '';
  const reply = typeof raw.reply === 'string' ? raw.reply : '';
  const time = typeof raw.time === 'string' ? raw.time : text(raw.time);
  return {
    key: keyOf(raw),
    time,
    ms: Date.parse(time),
    operation,
    cnpj: text(raw.cnpj),
    autorizacao: text(raw.autorizacao),
    code,
    httpStatus: raw.http_status === undefined ? null : raw.http_status,
    phase,
    reverses: phase >= 0 && Boolean(PHASES[phase].reverses),
    passed,
    message: passed ? '' : (elementText(reply, 'descMensagemErro') || elementText(reply, 'mensagemRetorno') ||
      elementText(reply, 'faultstring') || ''),
    patient: phase === 0 ? elementText(request, 'nuCpf') || '' : '',
    medicine: phase >= 0 ? elementText(request, 'coCodigoBarra') || '' : '',
  };
}

// A call whole, for its details: the documents masked and indented.
function details(raw) {
  const request = typeof raw.request === 'string' ? maskPasswords(raw.request) : '';
  const reply = typeof raw.reply === 'string' ? maskPasswords(raw.reply) : '';
  return {
    key: keyOf(raw),
    client: raw.client,
    duration_ms: raw.duration_ms,
    scenario: raw.scenario,
    notes: Array.isArray(raw.notes) ? raw.notes : (raw.notes ? [raw.notes] : []),
    login: elementText(request, 'usuarioFarmacia'),
    request,
    prettyRequest: prettyXml(request),
    prettyReply: prettyXml(reply),
  };
}

// ---- the journal, newest first, as the kit holds it

let journal = [];
let byKey = new Map();
let loaded = false;

async function getJson(path) {
  const reply = await fetch(path, { headers: { Accept: 'application/json' }, cache: 'no-store', credentials: 'same-origin' });
  if (!reply.ok) {
    const error = new Error('HTTP ' + reply.status);
    error.status = reply.status;
    throw error;
  }
  return reply.json();
}

const callsOf = (data) => (Array.isArray(data) ? data : (data && Array.isArray(data.calls) ? data.calls : []));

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
    if (!first || first.length >= FIRST_BATCH) replaceAll(callsOf(await getJson('calls')));
    loaded = true;
    return true;
  }
  const added = callsOf(await getJson('calls?since=' + encodeURIComponent(newest)));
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

let busy = false;
onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'update') {
    if (busy) return;
    busy = true;
    try {
      if (message.again) loaded = false;
      if (await update()) {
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
