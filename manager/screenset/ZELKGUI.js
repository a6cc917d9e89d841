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
  let documentText = '';
  let ended = false;
  let helpReturnFocus = null; // where the focus was when help opened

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
    // A keyed code ("  05") reads as the code; typed again it keys the same.
    if (keyedCodes.includes(name)) return raw.trim();
    return raw.replace(/\s+$/, '');
  }

  const keyedCodes = ['FORM-MSA-CODE', 'FORM-CBSA-CODE'];
  const keyedShown = {};  // code field -> the block's keyed value the input shows trimmed

  // "05 (rural)" for a code the program keyed with leading spaces.
  function keyedNote(raw) {
    if (!/^ +[0-9]+$/.test(raw)) return '';
    return 'keyed as ' + raw.trim() + (raw.trim().length <= 2 ? ' (rural)' : '');
  }

  // ---- Talking to the run time -------------------------------------------

  async function getJson(url) {
    const response = await fetch(url, {cache: 'no-store'});
    if (!response.ok) throw new Error(url + ': ' + response.status);
    return response.json();
  }

  function setStatus(text, bad = false) {
    $('status').textContent = text;
    $('status').classList.toggle('bad', bad);
  }

  function collectInputs() {
    const fields = {};
    for (const name of typedFields) {
      const el = inputOf(name);
      if (!el) continue;
      // Codes are upper case: "na" is NA, "test" is TEST.
      let value = el.dataset.upper !== undefined ? el.value.toUpperCase() : el.value;
      // A keyed code shown as it reads goes back as the program keyed it.
      if (keyedShown[name] !== undefined && value === keyedShown[name].trim()) value = keyedShown[name];
      fields[name] = value;
    }
    return fields;
  }

  // The inputs as they would show the block's typed fields.
  function blockInputs(fields) {
    const out = {};
    for (const name of typedFields) {
      const el = inputOf(name);
      if (!el) continue;
      let value = name in fields ? inputValue(name, fields[name]) : el.value;
      if (keyedCodes.includes(name) && name in fields) value = fields[name].replace(/\s+$/, '');
      out[name] = el.dataset.upper !== undefined ? value.toUpperCase() : value;
    }
    return out;
  }

  const hasUnsentTyping = () => shownInputs !== null && JSON.stringify(collectInputs()) !== shownInputs;

  // The program's account of the event chosen on block |seq|.
  function outcomeOf(st, event, seq) {
    const list = (st && st.outcomes) || [];
    for (let i = list.length - 1; i >= 0; --i) {
      if (list[i].block_seq === seq && list[i].event === event) return list[i];
    }
    return null;
  }

  async function send(event) {
    if (busy || ended || !state) return;
    if (!state.waiting) {
      setStatus('The program is still busy; try again in a moment.');
      return;
    }
    const def = screenset.events.find((e) => e.name === event);
    const seq = state.seq;
    const body = {seq, event, fields: def && def.takes_fields ? collectInputs() : {}};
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
        setOutOfDate(false);
        applyState(answer, true);
        showDone(event, seq);
      } else if (response.status === 202) {
        setOutOfDate(false);
        await pollUntilWaiting();
        showDone(event, seq);
      } else if (response.status === 410) {
        showEnded();
      } else if (response.status === 409 && answer.state && answer.state.waiting) {
        // Another tab or window sent an event first: the typing stays
        // until the user chooses.
        applyState(answer.state, false);
        setOutOfDate(true);
        setStatus('Nothing was sent: the form changed in another tab or window. Choose below.', true);
      } else {
        showProblems(answer.problems || [{field: '', message: 'the program refused the request (' + response.status + ')'}]);
        if (answer.state) applyState(answer.state, !hasUnsentTyping());
        setStatus('Nothing was sent to the program: see the problems above.', true);
      }
    } catch (e) {
      setStatus('The program does not answer. Is it still running?');
    } finally {
      busy = false;
      setButtons();
    }
  }

  // The status line after an event, from what the program said it did.
  function showDone(event, seq) {
    if (ended) return setStatus('');
    const said = outcomeOf(state, event, seq);
    if (event === 'PRINT') {
      if (said) return setStatus(said.text + ' (' + said.at + ')', !said.ok);
      return setStatus('The program did not say whether the worksheet was printed: see the message, if any.', true);
    }
    if (event === 'CLAIM') return setStatus('Claim sent; the result is shown with the form.');
    if (event === 'HELP') return setStatus('Help is shown at the side; Esc closes it.');
    setStatus('');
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
        const changed = !state || st.seq !== state.seq;
        // A change the user did not make here (another tab or window): the
        // typing here is not overwritten without asking.
        const keepTyping = changed && state !== null && hasUnsentTyping();
        applyState(st, changed && !keepTyping);
        if (keepTyping) setOutOfDate(true);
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
        if (keyedCodes.includes(name) && name in fields) keyedShown[name] = fields[name].replace(/\s+$/, '');
      }
      shownInputs = JSON.stringify(collectInputs());
      for (const name of keyedCodes) {
        const note = $('keyed-' + name);
        if (note && name in fields) note.textContent = keyedNote(fields[name]);
      }
    }
    showOutcome(fields);
    showMessageSource(st.message_from);
    showDataSet(st.info || {});
    if (st.document_seq && st.document_seq !== documentSeq) {
      $('document-mark').textContent = 'Loading the new worksheet…';
      loadDocument();
    } else {
      showDocumentMark();
    }
    setButtons();
  }

  // Another tab or window sent an event since this page showed the form.
  function setOutOfDate(on) {
    $('out-of-date').hidden = !on;
  }

  // Where the message on the form came from, and whether it is still the
  // latest word: the program never clears it.
  function showMessageSource(from) {
    const box = $('message');
    const earlier = !!(from && from.later_success);
    box.classList.toggle('earlier', earlier);
    $('message-label').textContent = earlier ? 'Earlier message' : 'Message';
    $('message-source').textContent = from
      ? (earlier ? '(from the ' + from.event + ' at ' + from.at + '; a later event succeeded)'
                 : '(from the ' + from.event + ' at ' + from.at + ')')
      : '';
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
    } else if (everPriced && hasUnsentTyping()) {
      stale.hidden = false;
      stale.textContent = 'The claim on the form has changed since it was priced: press Enter to price it again.';
    } else {
      stale.hidden = true;
    }

    $('addon').hidden = (fields['FORM-NOTE-1'] || '').trim() === '' ||
                        (fields['FORM-TRAINING-TEXT'] || '').trim() !== 'Training';
    $('training-title').hidden = (fields['FORM-TRAINING-TEXT'] || '').trim() === '';
    $('message').hidden = (fields['FORM-MSG-FLAG'] || '') !== 'Y';
  }

  function showDataSet(info) {
    const el = $('data-set');
    const label = info.data_set || '';
    el.textContent = label;
    el.hidden = label === '';
    el.classList.toggle('sample', info.data_set_kind === 'sample');
    $('document-sample').hidden = info.data_set_kind !== 'sample';
  }

  async function loadDocument() {
    try {
      const doc = await getJson('api/document');
      documentSeq = doc.seq;
      documentText = doc.text;
      $('document-title').textContent = doc.title;
      $('document-text').textContent = doc.text;
      $('document').hidden = doc.text === '';
      showDocumentMark();
    } catch (e) { /* shown on the next poll */ }
  }

  // Whether the worksheet shown was printed, and whether it is the one of
  // the last PRINT, with its claim's through date and print time.
  function showDocumentMark() {
    const from = state && state.document_from;
    const mark = $('document-mark');
    if (!from || documentText === '') {
      mark.textContent = '';
      return;
    }
    const thru = (documentText.match(/Through Date:\s+(\d\d\/\d\d\/\d{4})/) || [])[1] || 'unknown';
    const what = from.ok ? 'Printed at ' + from.at : 'Not printed: written at ' + from.at +
                 (/incomplete/.test(from.text) ? ', incomplete' : '');
    mark.textContent = (from.latest ? '' : 'Earlier worksheet, not that of the last PRINT. ') +
                       what + '; claim through date ' + thru + '.';
    const current = from.latest && from.ok;
    $('document').classList.toggle('not-current', !current);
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
    if (show === !$('help').hidden) return;
    if (show) helpReturnFocus = document.activeElement;
    $('help').hidden = !show;
    if (show) {
      $('btn-help-close').focus();
    } else {
      // The focus goes back to where it was when help opened.
      const back = helpReturnFocus && document.contains(helpReturnFocus) ? helpReturnFocus : $('btn-help');
      helpReturnFocus = null;
      back.focus();
    }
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
    $('btn-help-close').addEventListener('click', () => showHelp(false));
    $('btn-reload').addEventListener('click', () => { setOutOfDate(false); applyState(state, true); setStatus(''); });
    $('btn-keep').addEventListener('click', () => {
      setOutOfDate(false);
      shownInputs = JSON.stringify(blockInputs((state && state.fields) || {}));
      showOutcome((state && state.fields) || {});
      setStatus('');
    });
    // Leaving or reloading the page with typing not yet sent asks first.
    window.addEventListener('beforeunload', (e) => {
      if (!ended && hasUnsentTyping()) {
        e.preventDefault();
        e.returnValue = '';
      }
    });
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
