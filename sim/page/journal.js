// The kit's page: what its view (page.js) and its worker (journal_worker.js)
// both need of the journal: reading it from the kit's admin API and turning a
// call into the summary the page draws, or into its details.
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
// something at once; the whole journal follows. index.html preloads
// calls?limit= this number.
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

// ---- the admin API

// A request that changes the kit's state carries this field: no HTML form can
// send it, so no other site open in the browser can clear the kit.
const ADMIN_MARK = { 'X-Quenlar-Admin': '1' };

// The JSON at an admin path. The journal changes with every call, so nothing
// is taken from the cache, except where the page preloaded it (cache 'default').
async function getJson(path, cache = 'no-store') {
  const reply = await fetch(path, { headers: { Accept: 'application/json' }, cache, credentials: 'same-origin' });
  if (!reply.ok) {
    const error = new Error('HTTP ' + reply.status);
    error.status = reply.status;
    throw error;
  }
  return reply.json();
}

const callsOf = (data) => (Array.isArray(data) ? data : (data && Array.isArray(data.calls) ? data.calls : []));
