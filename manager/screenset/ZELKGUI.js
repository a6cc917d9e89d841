// The ZELKGUI form in the browser. It shows the program's data block (read
// as JSON from the dialog run time), sends the event the user chooses with
// the typed fields, and shows the program's answer. Every check of what was
// typed is made by the run time; this page only shows what it says.
'use strict';

(() => {
  const POLL_MS = 500;
  const IDLE_POLL_MS = 4000;

  let screenset = null;
  let pictures = new Map();   // field name -> {kind, int, dec}
  let typedFields = [];       // names of the fields the user types into
  let state = null;           // the last state the run time sent
  let shownInputs = null;     // input values as last shown from the block
  let busy = false;
  let documentSeq = 0;
  let ended = false;

  const $ = (id) => document.getElementById(id);
  const inputOf = (name) => $('in-' + name);

  // ---- Pictures and formatting -------------------------------------------

  function parsePicture(text) {
    if (text === 'MMDDCCYY') return {kind: 'date'};
    if (text.startsWith('X')) return {kind: 'text'};
    let int = 0, dec = 0, seenV = false;
    for (const m of text.matchAll(/([9V])(?:\((\d+)\))?/g)) {
      if (m[1] === 'V') { seenV = true; continue; }
      const n = m[2] ? parseInt(m[2], 10) : 1;
      if (seenV) dec += n; else int += n;
    }
    return {kind: 'number', int, dec};
  }

  const isDigits = (s) => /^[0-9]+$/.test(s);
  const isZeros = (s) => /^0+$/.test(s);

  function formatNumber(raw, pic) {
    if (!isDigits(raw)) return raw.trim();
    const whole = raw.slice(0, pic.int).replace(/^0+(?=[0-9])/, '');
    return pic.dec ? whole + '.' + raw.slice(pic.int) : whole;
  }

  function formatOutput(name, raw, format) {
    const pic = pictures.get(name) || {kind: 'text'};
    if (format === 'raw') return raw.trim();
    if (format === 'percent') return isDigits(raw) ? parseInt(raw, 10) + ' %' : raw.trim();
    if (format === 'whole-dollars') return isDigits(raw) ? parseInt(raw, 10) + '.00' : raw.trim();
    if (format === 'nonzero' && isZeros(raw)) return '';
    if (pic.kind === 'number') return formatNumber(raw, pic);
    return raw.replace(/\s+$/, '');
  }

  // The value an input shows for a typed field of the block.
  function inputValue(name, raw) {
    const pic = pictures.get(name) || {kind: 'text'};
    if (pic.kind === 'date') {
      if (!isDigits(raw) || isZeros(raw)) return isDigits(raw) ? '' : raw.trim();
      return raw.slice(0, 2) + '/' + raw.slice(2, 4) + '/' + raw.slice(4);
    }
    if (pic.kind === 'number') {
      if (isZeros(raw)) return '';
      return pic.dec ? formatNumber(raw, pic) : raw.trim();
    }
    return raw.replace(/\s+$/, '');
  }

  // ---- Talking to the run time -------------------------------------------

  async function getJson(url) {
    const response = await fetch(url, {cache: 'no-store'});
    if (!response.ok) throw new Error(url + ': ' + response.status);
    return response.json();
  }

  function setStatus(text) { $('status').textContent = text; }

  function collectInputs() {
    const fields = {};
    for (const name of typedFields) {
      const el = inputOf(name);
      if (el) fields[name] = el.value;
    }
    return fields;
  }

  async function send(event) {
    if (busy || ended || !state) return;
    if (!state.waiting) {
      setStatus('The program is still busy; try again in a moment.');
      return;
    }
    const def = screenset.events.find((e) => e.name === event);
    const body = {seq: state.seq, event, fields: def && def.takes_fields ? collectInputs() : {}};
    busy = true;
    setButtons();
    clearProblems();
    setStatus(event === 'CLAIM' ? 'Pricing the claim…' : 'Sending ' + event + '…');
    try {
      const response = await fetch('api/event', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(body),
      });
      const answer = await response.json().catch(() => ({}));
      if (response.status === 200) {
        applyState(answer, true);
        setStatus(doneText(event));
      } else if (response.status === 202) {
        await pollUntilWaiting();
        setStatus(doneText(event));
      } else if (response.status === 410) {
        showEnded();
      } else {
        showProblems(answer.problems || [{field: '', message: 'the program refused the request (' + response.status + ')'}]);
        if (answer.state) applyState(answer.state, true);
        setStatus('Nothing was sent to the program: see the problems above.');
      }
    } catch (e) {
      setStatus('The program does not answer. Is it still running?');
    } finally {
      busy = false;
      setButtons();
    }
  }

  function doneText(event) {
    if (ended) return '';
    if (event === 'CLAIM') return 'Claim sent; the result is shown on the right.';
    if (event === 'PRINT') return 'Worksheet sent to the printer.';
    if (event === 'HELP') return 'Help is shown below.';
    return '';
  }

  async function pollUntilWaiting() {
    for (;;) {
      await new Promise((r) => setTimeout(r, POLL_MS));
      const st = await getJson('api/state');
      if (st.ended || st.waiting) {
        applyState(st, true);
        return;
      }
    }
  }

  async function idlePoll() {
    if (!ended && !busy) {
      try {
        const st = await getJson('api/state');
        applyState(st, !state || st.seq !== state.seq);
      } catch (e) {
        setStatus('The program does not answer. It may have ended.');
      }
    }
    if (!ended) setTimeout(idlePoll, state && state.waiting ? IDLE_POLL_MS : POLL_MS);
  }

  // ---- Showing the block -------------------------------------------------

  function applyState(st, updateInputs) {
    if (st.ended) {
      state = st;
      showEnded();
      return;
    }
    state = st;
    const fields = st.fields || {};
    for (const el of document.querySelectorAll('[data-field]')) {
      const name = el.dataset.field;
      if (!(name in fields)) continue;
      el.textContent = formatOutput(name, fields[name], el.dataset.format);
    }
    if (updateInputs) {
      for (const name of typedFields) {
        const el = inputOf(name);
        if (el && name in fields) el.value = inputValue(name, fields[name]);
      }
      shownInputs = JSON.stringify(collectInputs());
    }
    showOutcome(fields);
    showDataSet(st.info || {});
    if (st.document_seq && st.document_seq !== documentSeq) loadDocument();
    setButtons();
  }

  function showOutcome(fields) {
    const rtc = fields['FORM-RTC'] || '';
    const thruText = (fields['FORM-THRU-DATE-TEXT'] || '').trim();
    const everPriced = thruText !== '';
    const outcome = $('outcome');
    const priced = $('priced');
    const stale = $('stale');
    const meanings = screenset.return_codes || {};
    const managerCodes = screenset.manager_codes || [];

    outcome.classList.remove('paid', 'unpaid', 'none');
    if (rtc === '') {
      $('rtc').textContent = '—';
      $('rtc-meaning').textContent = 'Waiting for the program to show the form…';
      outcome.classList.add('none');
    } else if (rtc === '00' && !everPriced) {
      $('rtc').textContent = '—';
      $('rtc-meaning').textContent = 'No claim priced yet. Type a claim and press Enter.';
      outcome.classList.add('none');
    } else {
      const paid = isDigits(rtc) && parseInt(rtc, 10) < 50;
      outcome.classList.add(paid ? 'paid' : 'unpaid');
      const meaning = meanings[rtc] || 'Return code ' + rtc + ' (no description).';
      const source = managerCodes.includes(rtc) ? ' Found by the form checks; the claim was not sent for pricing.' : '';
      $('rtc-meaning').textContent = meaning + source;
    }

    // The rates stay those of the last priced claim when a claim fails.
    const resultsAreOld = rtc !== '00' && rtc !== '';
    priced.classList.toggle('old', resultsAreOld || !everPriced);
    if (resultsAreOld) {
      stale.hidden = false;
      stale.textContent = everPriced
        ? 'The rates and factors below belong to the previous priced claim (through date ' + thruText +
          '), not to the claim now on the form.'
        : 'No claim has been priced yet in this run: the figures below are the starting zeros.';
    } else if (everPriced && shownInputs !== null && JSON.stringify(collectInputs()) !== shownInputs) {
      stale.hidden = false;
      stale.textContent = 'The claim on the form has changed since it was priced: press Enter to price it again.';
    } else {
      stale.hidden = true;
    }

    $('addon').hidden = (fields['FORM-NOTE-1'] || '').trim() === '' ||
                        (fields['FORM-TRAINING-TEXT'] || '').trim() !== 'Training';
    $('message').hidden = (fields['FORM-MSG-FLAG'] || '') !== 'Y';
  }

  function showDataSet(info) {
    const el = $('data-set');
    const label = info.data_set || '';
    el.textContent = label;
    el.hidden = label === '';
    el.classList.toggle('sample', info.data_set_kind === 'sample');
  }

  async function loadDocument() {
    try {
      const doc = await getJson('api/document');
      documentSeq = doc.seq;
      $('document-title').textContent = doc.title;
      $('document-text').textContent = doc.text;
      $('document').hidden = doc.text === '';
    } catch (e) { /* shown on the next poll */ }
  }

  function setButtons() {
    const off = busy || ended || !state || !state.waiting;
    for (const id of ['btn-claim', 'btn-print', 'btn-help', 'btn-exit']) $(id).disabled = off;
  }

  function labelOf(name) {
    const field = screenset.fields.find((f) => f.name === name);
    return field && field.label ? field.label : name;
  }

  function clearProblems() {
    $('problems').hidden = true;
    $('problems').textContent = '';
    for (const el of document.querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
  }

  function showProblems(problems) {
    const box = $('problems');
    box.textContent = '';
    const list = document.createElement('ul');
    let first = null;
    for (const p of problems) {
      const item = document.createElement('li');
      item.textContent = p.field ? labelOf(p.field) + ': ' + p.message : p.message;
      list.appendChild(item);
      const el = p.field ? inputOf(p.field) : null;
      if (el) {
        el.setAttribute('aria-invalid', 'true');
        if (!first) first = el;
      }
    }
    const title = document.createElement('p');
    title.textContent = 'Please correct:';
    box.append(title, list);
    box.hidden = false;
    if (first) first.focus();
  }

  function showEnded() {
    ended = true;
    $('ended').hidden = false;
    $('main').classList.add('gone');
    setStatus('');
    setButtons();
  }

  function showHelp(show) {
    $('help').hidden = !show;
    if (show) $('btn-help-close').focus();
  }

  // ---- Start ---------------------------------------------------------------

  async function start() {
    try {
      screenset = await getJson('api/screenset');
    } catch (e) {
      setStatus('The form could not be loaded from the program.');
      return;
    }
    for (const f of screenset.fields) {
      pictures.set(f.name, parsePicture(f.picture));
      if (f.dir !== 'out') typedFields.push(f.name);
    }
    $('claim-form').addEventListener('submit', (e) => { e.preventDefault(); send('CLAIM'); });
    $('claim-form').addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.target.tagName === 'SELECT') { e.preventDefault(); send('CLAIM'); }
    });
    $('claim-form').addEventListener('input', () => { if (state) showOutcome(state.fields || {}); });
    $('claim-form').addEventListener('focusin', (e) => {
      if (e.target.tagName === 'INPUT') e.target.select();
    });
    $('btn-print').addEventListener('click', () => send('PRINT'));
    $('btn-help').addEventListener('click', () => { showHelp(true); send('HELP'); });
    $('btn-help-close').addEventListener('click', () => { showHelp(false); $('btn-help').focus(); });
    $('btn-exit').addEventListener('click', () => send('EXIT'));
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('help').hidden) showHelp(false); });

    try {
      applyState(await getJson('api/state'), true);
    } catch (e) {
      setStatus('The program does not answer. Is it still running?');
    }
    inputOf('FORM-PROVIDER-TYPE').focus();
    idlePoll();
  }

  document.addEventListener('DOMContentLoaded', start);
})();
