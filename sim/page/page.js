// The kit's page, its view side: shows the journal and the scenarios read
// from the kit's admin API (journal.js, journal_worker.js). Every value that
// comes from a request or a reply reaches the page through textContent or an
// attribute setter, never as markup.
'use strict';

(() => {
  const PHASE_COUNT = 4;
  // A phase's state: its class (the colour) and its word.
  const STATES = {
    aprovada: 'aprovada',
    recusada: 'recusada',
    estornada: 'estornada',
    pendente: 'não enviada',
  };
  const POLL_MS = 2000;
  const PAGE_ROWS = 200;
  const GROUP_CALLS = 100;
  const SHORT_TEXT = 80;

  const $ = (id) => document.getElementById(id);

  // ---- text from outside

  // Control characters, line and paragraph separators and the bidirectional
  // controls, shown as escapes, so one value stays on its line and cannot
  // reorder its neighbours.
  const INVISIBLE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff]/g;
  function visible(value) {
    if (value === null || value === undefined) return '';
    const text = typeof value === 'string' ? value : String(value);
    return text.replace(INVISIBLE, (c) => {
      const code = c.charCodeAt(0);
      if (c === '\n') return '\\n';
      if (c === '\t') return '\\t';
      if (c === '\r') return '\\r';
      return code < 0x100 ? '\\x' + code.toString(16).padStart(2, '0')
                          : '\\u' + code.toString(16).padStart(4, '0');
    });
  }

  // A short text for a cell: visible, cut at `limit` characters.
  function shortText(value, limit = SHORT_TEXT) {
    const text = visible(value);
    return text.length > limit ? text.slice(0, limit - 1) + '…' : text;
  }

  // Documents keep their line breaks and tabs; other controls become escapes.
  const INVISIBLE_IN_DOCUMENT = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff]/g;
  function visibleDocument(text) {
    return text.replace(INVISIBLE_IN_DOCUMENT, (c) => visible(c));
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The text of a value that may be long: cut in the page, whole in the tooltip.
  function cutText(node, value, limit = SHORT_TEXT) {
    const whole = visible(value);
    node.textContent = shortText(value, limit);
    if (whole.length > limit) node.setAttribute('title', whole);
    return node;
  }

  function digits(text) {
    return String(text || '').replace(/[^0-9]/g, '');
  }

  // ---- the journal

  // The verdict as a short text: the status code, or the HTTP status when the
  // reply carried none.
  function verdictOf(call) {
    if (call.code !== null && call.code !== '') return call.code;
    if (call.httpStatus !== undefined && call.httpStatus !== null) return 'HTTP ' + call.httpStatus;
    return 'sem resposta';
  }

  // Calls (newest first) into dispensations, one per authorisation, and the
  // calls without one, by CNPJ. Dispensations come newest first by their first
  // call, so that a new phase does not move its row.
  function group(calls) {
    const dispensations = new Map();
    const byCnpj = new Map();
    for (let i = calls.length - 1; i >= 0; i--) {
      const call = calls[i];
      if (call.autorizacao !== '') {
        let d = dispensations.get(call.autorizacao);
        if (!d) {
          d = { key: call.autorizacao, autorizacao: call.autorizacao, cnpj: '', patient: '', medicine: '',
            calls: [], phases: [[], [], [], []], first: call };
          dispensations.set(call.autorizacao, d);
        }
        d.calls.push(call);
        if (call.phase >= 0) d.phases[call.phase].push(call);
        if (call.cnpj !== '' && (d.cnpj === '' || call.phase === 0)) d.cnpj = call.cnpj;
        if (call.patient && (d.patient === '' || call.phase === 0)) d.patient = call.patient;
        if (call.medicine && (d.medicine === '' || call.phase === 0)) d.medicine = call.medicine;
      } else {
        let g = byCnpj.get(call.cnpj);
        if (!g) {
          g = { key: call.cnpj, cnpj: call.cnpj, calls: [] };
          byCnpj.set(call.cnpj, g);
        }
        g.calls.push(call);
      }
    }
    const list = Array.from(dispensations.values());
    list.sort((a, b) => (b.first.ms || 0) - (a.first.ms || 0));
    for (const d of list) d.state = d.phases.map((calls, i) => phaseState(i, calls));
    const groups = Array.from(byCnpj.values());
    for (const g of groups) g.calls.reverse();
    groups.sort((a, b) => (b.calls[0].ms || 0) - (a.calls[0].ms || 0));
    return { dispensations: list, groups };
  }

  // A phase's state from its calls (oldest first): passed once any call
  // passed, refused when calls were sent and none passed, else not yet sent.
  // The call that decides is the last that passed, or the last sent.
  function phaseState(index, calls) {
    if (calls.length === 0) return { state: 'pendente', call: null, count: 0 };
    let deciding = null;
    for (const call of calls) if (call.passed) deciding = call;
    if (deciding) {
      return { state: deciding.reverses ? 'estornada' : 'aprovada', call: deciding, count: calls.length };
    }
    return { state: 'recusada', call: calls[calls.length - 1], count: calls.length };
  }

  // ---- filters, kept in the address

  const filters = { cnpj: '', operacao: '', codigo: '' };

  function readFilters() {
    const params = new URLSearchParams(location.search);
    for (const name of Object.keys(filters)) filters[name] = params.get(name) || '';
    $('filtro-cnpj').value = filters.cnpj;
    $('filtro-codigo').value = filters.codigo;
    const select = $('filtro-operacao');
    if (filters.operacao && !Array.from(select.options).some((o) => o.value === filters.operacao)) {
      const option = el('option', '', shortText(filters.operacao) + ' (desconhecida)');
      option.value = filters.operacao;
      option.dataset.unknown = '1';
      select.appendChild(option);
    }
    select.value = filters.operacao;
  }

  function writeFilters() {
    filters.cnpj = $('filtro-cnpj').value.trim();
    filters.operacao = $('filtro-operacao').value;
    filters.codigo = $('filtro-codigo').value.trim();
    const params = new URLSearchParams(location.search);
    for (const [name, value] of Object.entries(filters)) {
      if (value) params.set(name, value);
      else params.delete(name);
    }
    const query = params.toString();
    history.replaceState(null, '', query ? '?' + query : location.pathname);
  }

  function cnpjMatches(cnpj) {
    if (!filters.cnpj) return true;
    const wanted = digits(filters.cnpj);
    if (wanted && /^[0-9.\/\-\s]+$/.test(filters.cnpj)) return digits(cnpj).includes(wanted);
    return cnpj.includes(filters.cnpj);
  }

  function callMatches(call) {
    if (filters.operacao && call.operation !== filters.operacao) return false;
    if (filters.codigo && verdictOf(call).toUpperCase() !== filters.codigo.toUpperCase()) return false;
    return true;
  }

  function filtering() {
    return Boolean(filters.cnpj || filters.operacao || filters.codigo);
  }

  // ---- state

  const state = {
    calls: [],
    byKey: new Map(),
    grouped: { dispensations: [], groups: [] },
    shownRows: PAGE_ROWS,
    openCall: null,
    details: null,
    opener: null,
    rows: new Map(),
    firstRender: true,
    fromWorker: false,  // the worker has sent a journal
    closedGroups: new Set(),  // the CNPJs whose calls the reader folded away
  };

  // ---- dispensations table

  function phaseCell(d, index) {
    const info = d.state[index];
    const td = el('td', 'fase-celula');
    const button = el('button', 'fase ' + info.state);
    button.type = 'button';
    button.dataset.fase = String(index + 1);
    const word = el('span', 'palavra', STATES[info.state]);
    button.appendChild(word);
    if (info.call) {
      button.dataset.call = info.call.key;
      button.appendChild(cutText(el('span', 'codigo'), verdictOf(info.call), 16));
      const time = el('span', 'hora', formatTime(info.call));
      time.setAttribute('title', visible(info.call.time));
      button.appendChild(time);
      if (info.count > 1) button.appendChild(el('span', 'vezes', info.count + ' chamadas'));
      if (info.state === 'recusada') {
        const message = info.call.message;
        if (message) button.appendChild(cutText(el('span', 'mensagem'), message));
      }
      button.setAttribute('aria-label', 'Fase ' + (index + 1) + ': ' + STATES[info.state] + ', código ' +
        shortText(verdictOf(info.call), 16) + '. Abrir os detalhes da chamada');
    } else {
      button.disabled = true;
      button.setAttribute('aria-label', 'Fase ' + (index + 1) + ': não enviada');
    }
    td.appendChild(button);
    return td;
  }

  function buildRow(d) {
    const tr = el('tr');
    tr.dataset.autorizacao = d.autorizacao;
    const done = d.state.every((s) => s.state === 'aprovada' || s.state === 'estornada');
    if (!done) tr.classList.add('incompleta');
    const first = el('td', 'autorizacao');
    const open = el('button', 'abrir');
    open.type = 'button';
    open.dataset.call = d.calls[d.calls.length - 1].key;
    cutText(open, d.autorizacao, 24);
    open.setAttribute('aria-label', 'Autorização ' + shortText(d.autorizacao, 24) + ': abrir a última chamada');
    first.appendChild(open);
    tr.appendChild(first);
    tr.appendChild(cutText(el('td', 'cnpj'), d.cnpj || '—', 24));
    tr.appendChild(cutText(el('td', 'paciente'), d.patient || '—', 24));
    tr.appendChild(cutText(el('td', 'medicamento'), d.medicine || '—', 24));
    for (let i = 0; i < PHASE_COUNT; i++) tr.appendChild(phaseCell(d, i));
    return tr;
  }

  // What a row shows; a row is built again only when this changes.
  function signature(d) {
    return d.calls.length + '|' + d.calls[d.calls.length - 1].key;
  }

  // The local time as Brazil writes it (14:05:09), written here: the
  // browser's own formatting loads its locale data first, which costs the
  // first drawing tens of milliseconds.
  function clock(date) {
    const two = (n) => String(n).padStart(2, '0');
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  function formatTime(call) {
    if (Number.isNaN(call.ms)) return shortText(call.time, 24);
    return clock(new Date(call.ms));
  }

  function renderDispensations() {
    const matching = state.grouped.dispensations.filter((d) => cnpjMatches(d.cnpj) &&
      (!(filters.operacao || filters.codigo) || d.calls.some(callMatches)));
    const shown = matching.slice(0, state.shownRows);
    const tbody = $('linhas');
    const rows = new Map();
    const wanted = [];
    for (const d of shown) {
      const sig = signature(d);
      const old = state.rows.get(d.key);
      let row = old && old.sig === sig ? old.row : null;
      if (!row) {
        row = buildRow(d);
        if (old) keepFocus(old.row, row);
        else if (!state.firstRender) row.classList.add('nova');
      }
      rows.set(d.key, { sig, row });
      wanted.push(row);
    }
    // Rows in the wanted order, moving as few as possible.
    let at = tbody.firstChild;
    for (const row of wanted) {
      if (row === at) {
        at = at.nextSibling;
      } else {
        tbody.insertBefore(row, at);
      }
    }
    while (at) {
      const next = at.nextSibling;
      tbody.removeChild(at);
      at = next;
    }
    state.rows = rows;
    $('conta-dispensacoes').textContent = '(' + matching.length + ')';
    const more = $('mais');
    more.hidden = matching.length <= shown.length;
    more.textContent = 'Mostrar mais (' + (matching.length - shown.length) + ' restantes)';
    const empty = $('vazio');
    $('tabela-dispensacoes').hidden = shown.length === 0;
    if (shown.length === 0) {
      empty.textContent = filtering() ? 'Nenhuma dispensação corresponde aos filtros.' : 'Nenhuma dispensação no diário.';
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
  }

  // A row built again keeps the focus where it was.
  function keepFocus(oldRow, newRow) {
    const active = document.activeElement;
    if (!active || !oldRow.contains(active)) return;
    const fase = active.dataset ? active.dataset.fase : undefined;
    const target = fase ? newRow.querySelector('button[data-fase="' + fase + '"]') : newRow.querySelector('button.abrir');
    if (target) state.pendingFocus = target;
  }

  // ---- calls without an authorisation

  function callButton(call) {
    const li = el('li');
    const passed = call.passed;
    const button = el('button', 'chamada ' + (passed ? 'aprovada' : 'recusada'));
    button.type = 'button';
    button.dataset.call = call.key;
    button.appendChild(el('span', 'palavra', passed ? 'aprovada' : 'recusada'));
    button.appendChild(cutText(el('span', 'operacao'), call.operation || 'operação desconhecida', 40));
    button.appendChild(cutText(el('span', 'codigo'), verdictOf(call), 16));
    const time = el('span', 'hora', formatTime(call));
    time.setAttribute('title', visible(call.time));
    button.appendChild(time);
    const message = call.message;
    if (message) button.appendChild(cutText(el('span', 'mensagem'), message));
    li.appendChild(button);
    return li;
  }

  function renderGroups() {
    const container = $('grupos');
    const focusedKey = container.contains(document.activeElement) && document.activeElement.dataset
      ? document.activeElement.dataset.call || 'summary:' + (document.activeElement.parentElement.dataset.cnpj || '') : null;
    const fragment = document.createDocumentFragment();
    let shownGroups = 0;
    for (const g of state.grouped.groups) {
      if (!cnpjMatches(g.cnpj)) continue;
      const calls = g.calls.filter(callMatches);
      if (calls.length === 0) continue;
      shownGroups += 1;
      const details = el('details', 'grupo');
      details.dataset.cnpj = g.cnpj;
      // Open, so that a refusal is in sight, unless the reader closed it.
      details.open = filtering() || !state.closedGroups.has(g.cnpj);
      details.addEventListener('toggle', () => {
        if (details.open) state.closedGroups.delete(g.cnpj);
        else if (!filtering()) state.closedGroups.add(g.cnpj);
      });
      const summary = el('summary');
      const refused = calls.filter((c) => !c.passed).length;
      summary.appendChild(cutText(el('span', 'cnpj'), g.cnpj || 'sem CNPJ', 40));
      summary.appendChild(el('span', 'conta', calls.length + (calls.length === 1 ? ' chamada' : ' chamadas') +
        ', ' + refused + (refused === 1 ? ' recusada' : ' recusadas')));
      details.appendChild(summary);
      const list = el('ul', 'chamadas');
      for (const call of calls.slice(0, GROUP_CALLS)) list.appendChild(callButton(call));
      details.appendChild(list);
      if (calls.length > GROUP_CALLS) {
        details.appendChild(el('p', 'explica', 'Mostrando as ' + GROUP_CALLS + ' mais recentes de ' + calls.length + '.'));
      }
      fragment.appendChild(details);
    }
    container.replaceChildren(fragment);
    if (focusedKey) {
      const again = focusedKey.startsWith('summary:')
        ? Array.from(container.querySelectorAll('details')).find((d) => 'summary:' + d.dataset.cnpj === focusedKey)
        : Array.from(container.querySelectorAll('button[data-call]')).find((b) => b.dataset.call === focusedKey);
      if (again) (again.tagName === 'DETAILS' ? again.querySelector('summary') : again).focus({ preventScroll: true });
    }
    $('conta-sem-autorizacao').textContent = '(' + shownGroups + ')';
    if (shownGroups === 0) {
      container.appendChild(el('p', 'aviso', filtering() ? 'Nenhuma chamada sem autorização corresponde aos filtros.'
        : 'Nenhuma chamada sem autorização.'));
    }
  }

  // ---- details of a call

  function addField(dl, name, value, className) {
    dl.appendChild(el('dt', '', name));
    const dd = el('dd', className || '');
    cutText(dd, value, 200);
    dl.appendChild(dd);
  }

  function openCall(key, opener) {
    if (!state.byKey.has(key)) return;
    state.openCall = key;
    if (opener) state.opener = opener;
    document.querySelectorAll('[aria-current="true"]').forEach((n) => n.removeAttribute('aria-current'));
    document.querySelectorAll('button[data-call]').forEach((b) => {
      if (b.dataset.call === key && !b.classList.contains('irma')) b.setAttribute('aria-current', 'true');
    });
    worker.postMessage({ type: 'details', key });
  }

  // Draws the details the worker sent for the call asked for last.
  function showDetails(key, details) {
    const call = state.byKey.get(key);
    if (key !== state.openCall || !call || !details) return;
    state.details = details;
    renderDetails(call, details);
    const aside = $('detalhes');
    const opening = aside.hidden;
    aside.hidden = false;
    if (opening || !aside.contains(document.activeElement)) $('titulo-detalhes').focus();
  }

  function renderDetails(call, details) {
    const dl = $('detalhes-campos');
    dl.replaceChildren();
    addField(dl, 'Operação', call.operation || '—');
    addField(dl, 'Horário', call.time || '—');
    addField(dl, 'Cliente', details.client === undefined || details.client === null ? '—' : details.client);
    addField(dl, 'Estado HTTP', call.httpStatus === null ? '—' : call.httpStatus);
    addField(dl, 'Duração', typeof details.duration_ms === 'number' ? details.duration_ms + ' ms' : visible(details.duration_ms) || '—');
    addField(dl, 'Código', call.code === null ? '—' : call.code);
    if (call.message) addField(dl, 'Mensagem', call.message);
    addField(dl, 'CNPJ', call.cnpj || '—');
    if (details.login !== null) addField(dl, 'Usuário da farmácia', details.login);
    addField(dl, 'Autorização', call.autorizacao || '—');
    addField(dl, 'Cenário', details.scenario === null || details.scenario === undefined ? 'nenhum' : 'regra ' + visible(details.scenario));
    dl.appendChild(el('dt', '', 'Observações'));
    const dd = el('dd');
    if (details.notes.length === 0) dd.textContent = 'nenhuma';
    else {
      const ul = el('ul', 'notas');
      for (const note of details.notes.slice(0, 50)) {
        ul.appendChild(cutText(el('li'), typeof note === 'string' ? note : JSON.stringify(note), 300));
      }
      dd.appendChild(ul);
    }
    dl.appendChild(dd);
    $('requisicao').textContent = visibleDocument(details.prettyRequest) || '(vazio)';
    $('resposta').textContent = visibleDocument(details.prettyReply) || '(vazio)';
    $('copiado').textContent = '';
    // The other calls of the same authorisation.
    const d = call.autorizacao ? state.grouped.dispensations.find((x) => x.autorizacao === call.autorizacao) : null;
    if (d && d.calls.length > 1) {
      dl.appendChild(el('dt', '', 'Chamadas desta autorização'));
      const siblings = el('dd');
      const ul = el('ul', 'irmas');
      for (const other of d.calls) {
        const li = el('li');
        const b = el('button', 'irma');
        b.type = 'button';
        b.dataset.call = other.key;
        b.textContent = shortText(other.operation, 40) + ' ' + shortText(verdictOf(other), 16) + ' ' + formatTime(other);
        if (other.key === call.key) b.setAttribute('aria-current', 'true');
        li.appendChild(b);
        ul.appendChild(li);
      }
      siblings.appendChild(ul);
      dl.appendChild(siblings);
    }
  }

  function closeDetails() {
    $('detalhes').hidden = true;
    state.openCall = null;
    state.details = null;
    document.querySelectorAll('[aria-current="true"]').forEach((n) => n.removeAttribute('aria-current'));
    const opener = state.opener;
    state.opener = null;
    if (opener && document.contains(opener)) opener.focus();
  }

  async function copyRequest() {
    if (!state.details) return;
    const said = $('copiado');
    try {
      await navigator.clipboard.writeText(state.details.request);
      said.textContent = 'Requisição copiada.';
    } catch (e) {
      // Without the clipboard API (an address that is not secure): select the
      // document, so that the reader copies it with the keyboard.
      const range = document.createRange();
      range.selectNodeContents($('requisicao'));
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      said.textContent = document.execCommand && document.execCommand('copy')
        ? 'Requisição copiada.' : 'Texto selecionado: copie com Ctrl+C.';
    }
  }

  // ---- scenarios

  function renderScenarios(data) {
    const rules = Array.isArray(data) ? data : (data && (data.rules || data.scenarios)) || [];
    const tbody = $('linhas-cenarios');
    tbody.replaceChildren();
    const empty = $('cenarios-vazio');
    $('tabela-cenarios').hidden = rules.length === 0;
    empty.hidden = rules.length !== 0;
    empty.textContent = 'Nenhum cenário carregado: o kit responde pelas regras do programa.';
    rules.forEach((entry, i) => {
      const rule = entry && typeof entry.rule === 'object' && entry.rule !== null ? entry.rule : (entry || {});
      const index = entry && entry.index !== undefined ? entry.index : i;
      const count = entry && (entry.count !== undefined ? entry.count : entry.calls !== undefined ? entry.calls : entry.taken);
      const action = {};
      for (const [name, value] of Object.entries(rule)) {
        if (!['index', 'count', 'calls', 'taken', 'operation', 'match', 'rule', 'name'].includes(name)) action[name] = value;
      }
      const tr = el('tr');
      const title = el('td');
      title.appendChild(el('span', 'numero', visible(index)));
      if (typeof rule.name === 'string' && rule.name) title.appendChild(cutText(el('span', 'nome'), rule.name, 120));
      tr.appendChild(title);
      tr.appendChild(cutText(el('td'), rule.operation || 'todas', 40));
      tr.appendChild(cutText(el('td', 'json'), rule.match ? JSON.stringify(rule.match) : 'todas as chamadas', 200));
      tr.appendChild(cutText(el('td', 'json'), JSON.stringify(action), 200));
      tr.appendChild(el('td', 'numero', count === undefined ? '—' : visible(count)));
      tbody.appendChild(tr);
    });
  }

  // ---- talking to the kit, through the worker

  const worker = new Worker('journal_worker.js');

  function say(text) {
    const status = $('estado');
    if (status.textContent !== text) status.textContent = text;
  }

  // The worker's summaries of new calls in front, cut to the kit's count.
  function takeJournal(message) {
    const calls = message.replace ? message.added : message.added.concat(state.calls);
    state.calls = calls.slice(0, message.keep);
    state.byKey = new Map(state.calls.map((c) => [c.key, c]));
    state.grouped = group(state.calls);
    if (state.openCall && !state.byKey.has(state.openCall)) closeDetails();
    render();
    say(state.calls.length + (state.calls.length === 1 ? ' chamada' : ' chamadas') + ' no diário; atualizado às ' +
      clock(new Date()) + '.');
  }

  function takeError(status) {
    // The page is ready once the kit answered, even with a refusal.
    document.body.dataset.pronta = '1';
    if (status === 401 || status === 403) {
      $('limpar').hidden = true;
      say('O kit não permite a este endereço ler o diário (HTTP ' + status + ').');
    } else {
      say('Sem contato com o kit: ' + (status ? 'HTTP ' + status : 'falha de rede') + '. Nova tentativa em instantes.');
    }
  }

  // The newest calls, read here rather than in the worker, so that the first
  // drawing waits neither for the worker to start nor for the whole journal;
  // index.html preloads them. The worker takes them over, and the whole
  // journal after them.
  function readFirst() {
    getJson('calls?limit=' + FIRST_BATCH, 'default').then((data) => {
      const calls = callsOf(data);
      if (!state.fromWorker) {
        $('limpar').hidden = false;
        takeJournal({ replace: true, added: calls.map(summary), keep: calls.length });
      }
      worker.postMessage({ type: 'first', calls });
    }, (e) => {
      if (!state.fromWorker) takeError(e.status || 0);
      refresh(true);  // the worker tries again, and keeps trying with every poll
    });
  }

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'journal') {
      state.fromWorker = true;
      $('limpar').hidden = false;
      takeJournal(message);
    } else if (message.type === 'scenarios') {
      if (message.scenarios) renderScenarios(message.scenarios);
    } else if (message.type === 'details') {
      showDetails(message.key, message.details);
    } else if (message.type === 'error') {
      takeError(message.status);
    }
  };

  function refresh(again) {
    worker.postMessage({ type: 'update', again: Boolean(again) });
  }

  // Everything drawn again from the data in hand, keeping the reader's place:
  // the row at the top of the view stays where it was, and so does the focus.
  function render() {
    const anchor = topRow();
    const anchorTop = anchor ? anchor.getBoundingClientRect().top : 0;
    renderDispensations();
    renderGroups();
    if (state.pendingFocus) {
      state.pendingFocus.focus({ preventScroll: true });
      state.pendingFocus = null;
    }
    if (anchor && document.contains(anchor)) {
      const moved = anchor.getBoundingClientRect().top - anchorTop;
      if (Math.abs(moved) > 1) window.scrollBy(0, moved);
    }
    if (state.firstRender) {
      state.firstRender = false;
      performance.mark('primeira-exibicao');
      requestAnimationFrame(() => setTimeout(() => performance.mark('primeira-exibicao-quadro'), 0));
      document.body.dataset.pronta = '1';
    }
  }

  // The first row of the table visible in the window, if the reader scrolled.
  function topRow() {
    if (window.scrollY <= 0) return null;
    for (const { row } of state.rows.values()) {
      const box = row.getBoundingClientRect();
      if (box.bottom > 0) return row;
    }
    return null;
  }

  // ---- keyboard

  // Arrows move between the rows' buttons: up and down keep the column, left
  // and right move along the row.
  function onTableKey(event) {
    const button = event.target.closest('button');
    if (!button) return;
    const row = button.closest('tr');
    const buttons = (r) => Array.from(r.querySelectorAll('button'));
    const column = buttons(row).indexOf(button);
    let target = null;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      let r = event.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
      while (r && !target) {
        const candidates = buttons(r);
        target = candidates[column] && !candidates[column].disabled ? candidates[column] : candidates[0];
        if (!target) r = event.key === 'ArrowDown' ? r.nextElementSibling : r.previousElementSibling;
      }
    } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      const list = buttons(row).filter((b) => !b.disabled);
      const at = list.indexOf(button);
      target = list[at + (event.key === 'ArrowRight' ? 1 : -1)] || null;
    } else {
      return;
    }
    if (target) {
      event.preventDefault();
      target.focus();
    }
  }

  // ---- start

  function start() {
    readFirst();
    readFilters();
    const form = $('filtros');
    let timer = null;
    const apply = () => {
      writeFilters();
      state.shownRows = PAGE_ROWS;
      render();
    };
    form.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(apply, 150);
    });
    form.addEventListener('change', apply);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      apply();
    });
    form.addEventListener('reset', () => {
      setTimeout(() => {
        for (const option of $('filtro-operacao').querySelectorAll('option[data-unknown]')) option.remove();
        apply();
      }, 0);
    });
    document.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-call]');
      if (button) openCall(button.dataset.call, button.classList.contains('irma') ? state.opener : button);
    });
    $('linhas').addEventListener('keydown', onTableKey);
    $('fechar-detalhes').addEventListener('click', closeDetails);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && !$('detalhes').hidden && !$('confirmar-limpeza').open) closeDetails();
    });
    $('copiar').addEventListener('click', copyRequest);
    $('mais').addEventListener('click', () => {
      state.shownRows += PAGE_ROWS;
      render();
    });
    const dialog = $('confirmar-limpeza');
    $('limpar').addEventListener('click', () => dialog.showModal());
    $('cancelar-limpeza').addEventListener('click', () => dialog.close());
    $('confirmar').addEventListener('click', async () => {
      dialog.close();
      try {
        const reply = await fetch('reset', {
          method: 'POST', headers: { Accept: 'application/json', ...ADMIN_MARK }, credentials: 'same-origin',
        });
        if (!reply.ok) throw Object.assign(new Error(), { status: reply.status });
        closeDetails();
        state.rows = new Map();
        $('linhas').replaceChildren();
        refresh(true);
      } catch (e) {
        say('O kit recusou a limpeza' + (e.status ? ' (HTTP ' + e.status + ')' : ': falha de rede') + '.');
      }
    });
    const live = $('ao-vivo');
    let poller = null;
    const schedule = () => {
      clearInterval(poller);
      poller = live.checked ? setInterval(() => { if (!document.hidden) refresh(false); }, POLL_MS) : null;
    };
    live.addEventListener('change', schedule);
    schedule();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
