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
  let refused = false;        // the run time refused this tab's last claim: nothing was priced
  let problemList = [];       // the run time's problems with that claim, {field, message}
  let failedPolls = 0;        // state reads in a row that found no program
  let shownHistory = '';      // the list of earlier claims as last shown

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

  // ---- Exact decimals (BigInt): the arithmetic shown, never floating point --

  // A digit field as an exact decimal {units, scale}: "013515" of 9(4)V99 is 13515 at scale 2.
  function decimalOf(name, fields) {
    const raw = fields[name] || '';
    const pic = pictures.get(name);
    if (!isDigits(raw) || !pic || pic.kind !== 'number') return null;
    return {units: BigInt(raw), scale: pic.dec};
  }
  const times = (a, b) => ({units: a.units * b.units, scale: a.scale + b.scale});
  function plus(a, b) {
    const scale = Math.max(a.scale, b.scale);
    const up = (x) => x.units * 10n ** BigInt(scale - x.scale);
    return {units: up(a) + up(b), scale};
  }
  // Rounded half up to |places| decimals (values here are never negative).
  function rounded(a, places) {
    if (a.scale <= places) return {units: a.units * 10n ** BigInt(places - a.scale), scale: places};
    const drop = 10n ** BigInt(a.scale - places);
    return {units: (a.units + drop / 2n) / drop, scale: places};
  }
  // Every digit of the exact value, trailing zeros after two decimals dropped.
  function decimalText(a, minPlaces = 2) {
    let digits = a.units.toString().padStart(a.scale + 1, '0');
    let whole = digits.slice(0, digits.length - a.scale);
    let frac = a.scale ? digits.slice(digits.length - a.scale) : '';
    while (frac.length > minPlaces && frac.endsWith('0')) frac = frac.slice(0, -1);
    while (frac.length < minPlaces) frac += '0';
    return frac ? whole + '.' + frac : whole;
  }

  // The CBSA part of the wage rate from the result fields: base rate times
  // the labour share times the wage index, plus base rate times the
  // non-labour share, exactly.
  function cbsaParts(fields) {
    const base = decimalOf('FORM-CBSA-BASE-RATE', fields);
    const labor = decimalOf('FORM-LABOR-SHARE', fields);
    const index = decimalOf('FORM-WAGE-INDEX', fields);
    const nonlabor = decimalOf('FORM-NONLABOR-SHARE', fields);
    if (!base || !labor || !index || !nonlabor) return null;
    const laborPart = times(times(base, labor), index);
    const nonlaborPart = times(base, nonlabor);
    return {laborPart, nonlaborPart, sum: plus(laborPart, nonlaborPart)};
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
    if ((event === 'CLAIM' || event === 'PRINT') && !$('out-of-date').hidden &&
        !window.confirm('This tab is out of date: the program\'s form was changed in another tab or window. ' +
                        'Send the claim typed here anyway?')) {
      setStatus('Nothing was sent. Choose in the notice above the result.');
      return;
    }
    if (event === 'EXIT' && hasUnsentTyping() &&
        !window.confirm('The typing on this form has not been sent. End the program anyway?')) {
      setStatus('The program goes on; nothing was sent.');
      return;
    }
    const button = document.activeElement && document.activeElement.tagName === 'BUTTON'
      ? document.activeElement : null;
    const sentCbsa = (inputOf('FORM-CBSA-CODE') || {value: ''}).value.trim();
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
      if (response.status === 200 || response.status === 202) {
        setOutOfDate(false);
        refused = false;
        problemList = [];
        if (response.status === 200) applyState(answer, true);
        else await pollUntilWaiting();
        showDone(event, seq);
        afterSent(event, seq, sentCbsa);
      } else if (response.status === 410) {
        showEnded();
      } else if (response.status === 409 && answer.state && answer.state.waiting) {
        // Another tab or window sent an event first: the typing stays
        // until the user chooses.
        applyState(answer.state, false);
        setOutOfDate(true);
        setStatus('Nothing was sent: the form changed in another tab or window. Choose below.', true);
      } else {
        refused = event === 'CLAIM' || event === 'PRINT';
        showProblems(answer.problems || [{field: '', message: 'the program refused the request (' + response.status + ')'}]);
        if (answer.state) applyState(answer.state, !hasUnsentTyping());
        else if (state) showOutcome(state.fields || {});
        setStatus('Nothing was sent to the program: see the problems above.', true);
      }
    } catch (e) {
      setStatus('The program does not answer. Is it still running?');
    } finally {
      busy = false;
      setButtons();
      // A button used with the keyboard keeps the focus.
      if (button && document.contains(button) && !button.disabled && document.activeElement !== button &&
          (document.activeElement === document.body || document.activeElement === null)) button.focus();
    }
  }

  // After the program answered an event sent from this tab.
  function afterSent(event, seq, sentCbsa) {
    if (ended || !state) return;
    const fields = state.fields || {};
    if (event === 'CLAIM' || event === 'PRINT') {
      // A CBSA code typed for a through date before 2006 is cleared by the program: say so.
      const note = $('keyed-FORM-CBSA-CODE');
      if (note && sentCbsa !== '' && (fields['FORM-CBSA-CODE'] || '').trim() === '') {
        note.textContent = 'cleared: the CBSA code ' + sentCbsa + ' you typed is not used for through dates ' +
                           'before 2006; the MSA code is';
      }
    }
    if (event === 'CLAIM') {
      bringIntoView($('results'));
    }
  }

  function bringIntoView(el) {
    const box = el.getBoundingClientRect();
    if (box.top < 0 || box.top > window.innerHeight - 80) el.scrollIntoView({block: 'start'});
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
        failedPolls = 0;
      } catch (e) {
        // No answer twice in a row: the program has ended (its server is gone).
        if (++failedPolls >= 2) showEnded();
        else setStatus('The program does not answer. It may have ended.');
      }
    }
    if (!ended) setTimeout(idlePoll, state && state.waiting && failedPolls === 0 ? IDLE_POLL_MS : POLL_MS);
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
    showHistory(st.recent || []);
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
    const wasHidden = $('out-of-date').hidden;
    $('out-of-date').hidden = !on;
    if (on && wasHidden) bringIntoView($('out-of-date'));
    if (state) showOutcome(state.fields || {});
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
    const outOfDate = !$('out-of-date').hidden;

    outcome.classList.remove('paid', 'unpaid', 'none', 'refused');
    $('outcome-label').textContent = 'Return code';
    if (rtc === '') {
      $('rtc').textContent = '—';
      $('rtc-meaning').textContent = 'Waiting for the program to show the form…';
      outcome.classList.add('none');
    } else if (refused) {
      // The run time refused the claim: nothing was priced, and the code
      // shown is the earlier claim's.
      outcome.classList.add('refused');
      $('outcome-label').textContent = 'Earlier claim';
      if (rtc === '00' && !everPriced) $('rtc').textContent = '—';
      const earlier = rtc === '00' && !everPriced ? 'No claim was priced before it.'
        : 'The code ' + rtc + ' belongs to the earlier claim: ' + (meanings[rtc] || 'no description.');
      $('rtc-meaning').textContent = 'Not priced: correct the fields marked. ' + earlier;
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

    // Before the first priced claim there are no results to show.
    priced.hidden = !everPriced;
    $('empty').hidden = everPriced;

    // The rates stay those of the last priced claim when a claim fails.
    const resultsAreOld = (rtc !== '00' && rtc !== '') || refused;
    priced.classList.toggle('old', resultsAreOld);
    if (everPriced && resultsAreOld) {
      stale.hidden = false;
      stale.textContent = 'The rates and factors below belong to the previous priced claim (through date ' + thruText +
          '), not to the claim now on the form.';
    } else if (everPriced && hasUnsentTyping() && !outOfDate) {
      stale.hidden = false;
      stale.textContent = 'The claim on the form has changed since it was priced: press Enter to price it again.';
    } else {
      stale.hidden = true;
    }

    $('addon').hidden = (fields['FORM-NOTE-1'] || '').trim() === '' ||
                        (fields['FORM-TRAINING-TEXT'] || '').trim() !== 'Training';
    $('training-title').hidden = (fields['FORM-TRAINING-TEXT'] || '').trim() === '';
    $('message').hidden = (fields['FORM-MSG-FLAG'] || '') !== 'Y';
    showArithmetic(fields);
    showAge();
    // The worksheet of the priced claim as a PDF, while it is the claim shown.
    const previewSeq = (state && state.preview_seq) || 0;
    $('preview').hidden = previewSeq === 0 || resultsAreOld;
    for (const id of ['preview-pdf-view', 'preview-pdf-download']) $(id).href = 'api/preview.pdf?seq=' + previewSeq;
    placeFieldProblems(refused ? problemList : codeProblems(rtc, meanings));
  }

  // The patient's age at the through date, body surface area and body-mass
  // index, as the program computed them for the claim the results belong
  // to (the last priced CLAIM), beside the factors derived from them.
  function showAge() {
    const list = (state && state.outcomes) || [];
    let details = {};
    for (let i = list.length - 1; i >= 0; --i) {
      if (list[i].event === 'CLAIM' && list[i].details && list[i].details.age) { details = list[i].details; break; }
    }
    const age = details.age || '';
    $('age-years').textContent = age ? '(age ' + age + ' at the through date)' : '';
    // Under 18 both body factors are 1 whatever the size.
    const child = age !== '' && parseInt(age, 10) <= 17 ? ', not applied under age 18' : '';
    $('bsa-value').textContent = details.bsa ? '(body surface area ' + details.bsa + ' m\u00b2' + child + ')' : '';
    $('bmi-value').textContent = details.bmi ? '(body-mass index ' + details.bmi + ' kg/m\u00b2' + child + ')' : '';
  }

  // The program's return code as a problem beside each field it concerns.
  function codeProblems(rtc, meanings) {
    const paid = isDigits(rtc) && parseInt(rtc, 10) < 50;
    if (rtc === '' || paid) return [];
    const names = (screenset.return_code_fields || {})[rtc] || [];
    return names.map((field) => ({field, message: rtc + ': ' + (meanings[rtc] || 'see the return code')}));
  }

  // Each problem beside its field, tied to it for screen readers.
  function placeFieldProblems(list) {
    for (const el of document.querySelectorAll('.field-error')) {
      el.textContent = '';
      el.hidden = true;
    }
    for (const el of document.querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
    for (const p of list) {
      const input = p.field ? inputOf(p.field) : null;
      if (!input) continue;
      const slot = errorSlot(input);
      slot.textContent = slot.textContent ? slot.textContent + ' ' + p.message : p.message;
      slot.hidden = false;
      input.setAttribute('aria-invalid', 'true');
    }
  }

  function errorSlot(input) {
    const id = 'err-' + input.name;
    let slot = $(id);
    if (!slot) {
      slot = document.createElement('small');
      slot.id = id;
      slot.className = 'field-error';
      slot.hidden = true;
      input.closest('.row').appendChild(slot);
      const ids = (input.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      input.setAttribute('aria-describedby', [id, ...ids].join(' '));
    }
    return slot;
  }

  // The chain of the payment with the numbers of the result fields, and the
  // CBSA part's labour and non-labour amounts computed exactly from them.
  function showArithmetic(fields) {
    const texts = arithmeticTexts(fields);
    $('chain').textContent = texts.chain;
    $('addon-row').hidden = texts.addon === '';
    $('addon-sum').textContent = texts.addon;
    $('cbsa-parts').textContent = texts.parts;
  }

  // The texts of the arithmetic for the result fields |fields|.
  function arithmeticTexts(fields) {
    const shown = (name) => formatOutput(name, fields[name] || '', '');
    const chain = [
      shown('FORM-WAGE-ADJ-RATE') + ' wage adjusted rate', shown('FORM-DRUG-FACTOR') + ' drug add-on',
      shown('FORM-BN-FACTOR') + ' budget neutrality', shown('FORM-AGE-FACTOR') + ' age',
      shown('FORM-BSA-FACTOR') + ' BSA', shown('FORM-BMI-FACTOR') + ' BMI',
    ].join(' × ') + ' = ' + shown('FORM-CASE-MIX-RATE') + ' case-mix adjusted rate';
    const addon = fields['FORM-ADDON-AMOUNT'] || '00';
    const training = isDigits(addon) && parseInt(addon, 10) > 0;
    const parts = cbsaParts(fields);
    return {
      chain: chain + (training
        ? '; + ' + parseInt(addon, 10) + '.00 training add-on = ' + shown('FORM-COMPOSITE-RATE') + ' payment per treatment.'
        : '.'),
      addon: training ? shown('FORM-CASE-MIX-RATE') + ' + ' + parseInt(addon, 10) + '.00 = ' + shown('FORM-COMPOSITE-RATE') : '',
      parts: parts
        ? 'Labor part ' + decimalText(parts.laborPart) + ' + non-labor part ' + decimalText(parts.nonlaborPart) +
          ' = ' + decimalText(parts.sum) + ' (exact, before the blend)'
        : '',
    };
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
      for (const id of ['document-pdf-view', 'document-pdf-download']) $(id).href = 'api/document.pdf?seq=' + doc.seq;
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
    const waiting = /^Not printed yet/.test(from.text || '');
    const what = from.ok ? 'Printed at ' + from.at
      : (waiting ? 'Waiting in the print queue, not printed yet: written at ' : 'Not printed: written at ') + from.at +
                 (/incomplete/.test(from.text) ? ', incomplete' : '');
    mark.textContent = (from.latest ? '' : 'Earlier worksheet, not that of the last PRINT. ') +
                       what + '; claim through date ' + thru + '.';
    const current = from.latest && from.ok;
    $('document').classList.toggle('not-current', !current);
  }

  function setButtons() {
    const off = busy || ended || !state || !state.waiting;
    for (const id of ['btn-claim', 'btn-print', 'btn-help', 'btn-exit', 'btn-new']) $(id).disabled = off;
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
    problemList = problems.filter((p) => p.field);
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

  // The program has ended: the last result stays readable; nothing more
  // can be sent.
  function showEnded() {
    ended = true;
    $('ended').hidden = false;
    for (const el of document.querySelectorAll('#claim-form fieldset')) el.disabled = true;
    setOutOfDate(false);
    setStatus('');
    setButtons();
    $('ended').scrollIntoView({block: 'start'});
  }

  // ---- New claim, claims of this run, copying ------------------------------

  function newClaim() {
    for (const name of typedFields) {
      const el = inputOf(name);
      if (!el) continue;
      el.value = name === 'FORM-COND-CODE' ? 'NA' : '';
      delete keyedShown[name];
      const note = $('keyed-' + name);
      if (note) note.textContent = '';
    }
    refused = false;
    problemList = [];
    clearProblems();
    if (state) showOutcome(state.fields || {});
    setStatus('The form is empty: type a new claim and press Enter.');
    inputOf('FORM-PROVIDER-TYPE').focus();
  }

  // The claims priced since the program started, newest first, as the
  // program lists them: each goes back onto the form in one click.
  function showHistory(recent) {
    const key = JSON.stringify(recent.map((r) => r.label + JSON.stringify(r.fields)));
    if (key === shownHistory) return;
    shownHistory = key;
    const list = $('history-list');
    list.textContent = '';
    recent.forEach((entry) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'link';
      button.textContent = entry.label;
      button.addEventListener('click', () => restore(entry));
      item.appendChild(button);
      list.appendChild(item);
    });
    $('history').hidden = recent.length === 0;
  }

  function restore(entry) {
    for (const [name, raw] of Object.entries(entry.fields)) {
      const el = inputOf(name);
      if (!el) continue;
      el.value = keyedCodes.includes(name) ? raw.replace(/\s+$/, '') : inputValue(name, raw);
      if (keyedCodes.includes(name)) keyedShown[name] = raw.replace(/\s+$/, '');
    }
    if (state) showOutcome(state.fields || {});
    setStatus('The claim "' + entry.label + '" is back on the form; press Enter to price it.');
  }

  // Every field of the form as text, "label: value", and the fields as
  // the data block holds them.
  function resultText() {
    const fields = (state && state.fields) || {};
    const lines = [];
    for (const f of screenset.fields) {
      if (!(f.name in fields)) continue;
      const value = f.dir === 'out' ? formatOutput(f.name, fields[f.name], '') : inputValue(f.name, fields[f.name]);
      lines.push((f.label || f.name) + ': ' + value);
    }
    return lines.join('\n') + '\n';
  }

  function resultRecord() {
    const fields = (state && state.fields) || {};
    return screenset.fields.filter((f) => f.name in fields).sort((a, b) => a.offset - b.offset)
      .map((f) => f.name + '=' + JSON.stringify(fields[f.name])).join('\n') + '\n';
  }

  async function copyText(text, what) {
    try {
      await navigator.clipboard.writeText(text);
      setStatus('Copied ' + what + ' (' + text.split('\n').length + ' lines).');
    } catch (e) {
      setStatus('Could not copy ' + what + ': the browser did not allow it.', true);
    }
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
    // The arithmetic shown for any result fields, for checking it against
    // the result records; it changes nothing.
    window.zkArithmeticTexts = (fields) => arithmeticTexts(fields);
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
    $('btn-new').addEventListener('click', newClaim);
    $('btn-copy-text').addEventListener('click', () => copyText(resultText(), 'the result'));
    $('btn-copy-record').addEventListener('click', () => copyText(resultRecord(), 'the form record'));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !$('help').hidden) showHelp(false);
      if (e.key === 'F1') {
        e.preventDefault();
        if ($('help').hidden && !ended) { showHelp(true); send('HELP'); }
      }
    });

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
