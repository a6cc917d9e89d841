// The claim form in a real browser: a person types claims, presses Enter
// and reads the priced values and their explanation off the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { seriousAccessibilityFindings, startBrowser, startManager } from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const SAMPLE_LABEL = 'Sample reference data: payments are not official';

// The private print scheduler, started only once a print has failed
// without it; null where it cannot run (not root, packages missing).
const schedulerScript = join(process.env.ZK_E2E_SOURCE || '.', 'print_scheduler.sh');
const printWork = mkdtempSync(join(tmpdir(), 'zk-e2e-print-'));
const schedulerCheck = spawnSync('bash', [schedulerScript, 'check', printWork], { encoding: 'utf8' });
const schedulerMissing = schedulerCheck.status === 0 ? false : (schedulerCheck.stdout.trim() || 'cannot run');

const field = (page, name) => page.locator(`[data-field="${name}"]`).first();
const text = async (page, name) => ((await field(page, name).textContent()) || '').trim();

async function typeClaim(page, claim) {
  if (claim.provider !== undefined) await page.selectOption('#in-FORM-PROVIDER-TYPE', claim.provider);
  const inputs = {
    msa: 'FORM-MSA-CODE', cbsa: 'FORM-CBSA-CODE', patient: 'FORM-PATIENT-ID', birth: 'FORM-BIRTH-DATE',
    height: 'FORM-HEIGHT', weight: 'FORM-WEIGHT', thru: 'FORM-THRU-DATE', rev: 'FORM-REV-CODE', cond: 'FORM-COND-CODE',
  };
  for (const [key, name] of Object.entries(inputs)) {
    if (claim[key] !== undefined) await page.fill(`#in-${name}`, claim[key]);
  }
}

// No sideways scrolling of the page itself (the worksheet may scroll in its own box).
async function expectNoSidewaysScroll(page, state) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${state}: scrollWidth ${scroll} > clientWidth ${client}`);
}

// An exact decimal of a result field's digits: "013515" at 2 places.
const exact = (digits, places) => ({ units: BigInt(digits), places });
const mul = (a, b) => ({ units: a.units * b.units, places: a.places + b.places });
function cents(a) {
  const drop = 10n ** BigInt(a.places - 2);
  return (a.units + drop / 2n) / drop;
}
function decimalString(a) {
  const s = a.units.toString().padStart(a.places + 1, '0');
  let frac = s.slice(s.length - a.places);
  while (frac.length > 2 && frac.endsWith('0')) frac = frac.slice(0, -1);
  return s.slice(0, s.length - a.places) + '.' + frac;
}

// The block's raw result fields, read as the page reads them.
async function blockFields(page) {
  return page.evaluate(async () => (await (await fetch('api/state', { cache: 'no-store' })).json()).fields);
}

// The arithmetic on the page agrees with the result fields: the chain shows
// their numbers, the CBSA labour and non-labour parts are their exact
// products, and those parts, blended, give the CBSA wage rate to the cent.
async function expectArithmeticOfRecords(page) {
  const f = await blockFields(page);
  const num = (name, places) => exact(f[name], places);
  const base = num('FORM-CBSA-BASE-RATE', 2);
  const labor = mul(mul(base, num('FORM-LABOR-SHARE', 5)), num('FORM-WAGE-INDEX', 4));
  const nonlabor = mul(base, num('FORM-NONLABOR-SHARE', 5));
  const parts = await page.textContent('#cbsa-parts');
  assert.ok(parts.includes('Labor part ' + decimalString(labor) + ' + non-labor part ' + decimalString(nonlabor)), parts);
  const sum = { units: labor.units + nonlabor.units * 10000n, places: 11 };
  assert.equal(cents(mul(sum, num('FORM-CBSA-SHARE', 2))), BigInt(f['FORM-CBSA-WAGE-AMOUNT']), 'blended CBSA part');
  const chain = await page.textContent('#chain');
  for (const name of ['FORM-WAGE-ADJ-RATE', 'FORM-DRUG-FACTOR', 'FORM-BN-FACTOR', 'FORM-AGE-FACTOR',
    'FORM-BSA-FACTOR', 'FORM-BMI-FACTOR', 'FORM-CASE-MIX-RATE']) {
    assert.ok(chain.includes(await text(page, name)), name + ' in ' + chain);
  }
}

async function expectAccessible(page, state) {
  assert.deepEqual(await seriousAccessibilityFindings(page, axeSource), [], 'accessibility, ' + state);
}

// Clicks a button that sends an event and waits until the page has the answer.
async function sendWith(page, button) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
  await page.click(button);
  const response = await answered;
  await page.waitForFunction(() => !document.getElementById('btn-claim').disabled);
  return response;
}

// Presses Enter in the last field and waits for the program's answer.
async function priceWithEnter(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
  await page.press('#in-FORM-COND-CODE', 'Enter');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-claim').disabled);
}

describe('ZKMGR100 form', () => {
  let manager;
  let browser;
  let page;

  before(async () => {
    // The print server's socket is where the private scheduler will listen
    // once started; until then printing finds no server.
    manager = await startManager({
      CUPS_SERVER: join(printWork, 'cups.sock'), HOME: join(printWork, 'home'), LPDEST: undefined, PRINTER: undefined,
    });
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.goto(manager.url);
    await page.waitForFunction(() => document.getElementById('rtc-meaning').textContent.includes('No claim priced yet'));
  });

  after(async () => {
    if (browser) await browser.close();
    if (manager) await manager.stop();
    if (!schedulerMissing) spawnSync('bash', [schedulerScript, 'stop', printWork]);
    rmSync(printWork, { recursive: true, force: true });
  });

  test('shows the versions, the supported dates and the data set', async () => {
    assert.equal(await text(page, 'FORM-VERSION-LABEL'), 'QT-01.5_M10.0');
    assert.equal(await text(page, 'FORM-LOW-DATE'), 'January 1, 2006');
    assert.equal(await text(page, 'FORM-HIGH-DATE'), 'December 31, 2010');
    assert.match(await page.textContent('#data-set'), /Sample reference data/);
    assert.equal(await page.inputValue('#in-FORM-COND-CODE'), 'NA');
    // Nothing priced yet: no wall of zeros.
    assert.equal(await page.isVisible('#empty'), true);
    assert.equal(await page.isVisible('#priced'), false);
    assert.deepEqual(await page.$$eval('#in-FORM-PROVIDER-TYPE option', (o) => o.slice(1).map((x) => x.textContent)),
      ['40 Hospital-based facility', '41 Independent facility']);
    await expectAccessible(page, 'empty');
  });

  test('prices a 2010 claim and explains it', async () => {
    await typeClaim(page, {
      provider: 'Independent', cbsa: '17780', patient: 'E2E-2010', birth: '03/31/1945',
      height: '170', weight: '70.00', thru: '03/01/2010', rev: '821', cond: 'NA',
    });
    await priceWithEnter(page);

    assert.equal(await text(page, 'FORM-RTC'), '00');
    assert.match(await page.textContent('#rtc-meaning'), /Priced/);
    assert.equal(await page.isVisible('#stale'), false);
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), '140.14');
    assert.equal(await text(page, 'FORM-CASE-MIX-RATE'), '140.14');
    assert.equal(await text(page, 'FORM-WAGE-ADJ-RATE'), '135.15');
    assert.equal(await text(page, 'FORM-CALC-VERSION'), 'C10.0');
    assert.equal(await text(page, 'FORM-THRU-DATE-TEXT'), '03/01/2010');
    assert.equal(await text(page, 'FORM-BSA-FACTOR'), '0.9891');
    assert.equal(await text(page, 'FORM-BN-FACTOR'), '0.9116');
    assert.equal(await text(page, 'FORM-DRUG-FACTOR'), '1.1500');
    assert.equal(await text(page, 'FORM-AGE-FACTOR'), '1.000');
    assert.equal(await page.textContent('#age-years'), '(age 65 at the through date)');
    assert.equal(await page.textContent('#bsa-value'), '(body surface area 1.8097 m\u00b2)');
    assert.equal(await page.textContent('#bmi-value'), '(body-mass index 24.2215 kg/m\u00b2)');
    assert.equal(await text(page, 'FORM-BMI-FACTOR'), '1.0000');
    assert.equal(await text(page, 'FORM-TRAINING-TEXT'), 'Training does not apply');
    assert.equal(await text(page, 'FORM-MSA-TEXT-1'), 'MSA information is not relevant');
    assert.equal(await text(page, 'FORM-CBSA-TEXT-1'), 'Independent based payment rate');
    assert.equal(await text(page, 'FORM-CBSA-BASE-RATE'), '135.15');
    assert.equal(await text(page, 'FORM-LABOR-SHARE'), '0.53711');
    assert.equal(await text(page, 'FORM-WAGE-INDEX'), '1.0000');
    assert.equal(await text(page, 'FORM-NONLABOR-SHARE'), '0.46289');
    assert.equal(await text(page, 'FORM-CBSA-TEXT-6'), '100 % blend FOR 2010. . . . . .');
    assert.equal(await text(page, 'FORM-CBSA-WAGE-AMOUNT'), '135.15');
    assert.equal(await page.isVisible('#empty'), false);
    assert.equal(await page.textContent('#chain'), '135.15 wage adjusted rate × 1.1500 drug add-on × ' +
      '0.9116 budget neutrality × 1.000 age × 0.9891 BSA × 1.0000 BMI = 140.14 case-mix adjusted rate.');
    await expectArithmeticOfRecords(page);
    // Its worksheet as a PDF, before and without printing.
    if (existsSync('/usr/lib/cups/filter/texttopdf')) {
      const download = page.waitForEvent('download');
      await page.click('#preview-pdf-download');
      const previewFile = join(printWork, 'preview.pdf');
      await (await download).saveAs(previewFile);
      const previewText = execFileSync('pdftotext', ['-layout', previewFile, '-'], { encoding: 'utf8' });
      assert.match(previewText.split('\n').find((l) => l.trim() !== ''), new RegExp(SAMPLE_LABEL));
      assert.match(previewText, /PRINT DATE:/);
      assert.match(previewText, /03\/01\/2010/);
    }
    await expectAccessible(page, 'priced');
  });

  test('the arithmetic agrees with the result records of 200 random claims of every rate year', async () => {
    // Priced through the program's own event API from this page; the page's
    // texts for each result come from its own arithmetic.
    const years = [['2006', '01', '12'], ['2007', '01', '03'], ['2007', '04', '12'], ['2008', '01', '12'],
      ['2009', '01', '12'], ['2010', '01', '12']];
    const results = await page.evaluate(async (years) => {
      let seed = 20240101;
      const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
      const two = (n) => String(n).padStart(2, '0');
      const pick = (list) => list[rand(list.length)];
      const out = [];
      for (const [year, firstMonth, lastMonth] of years) {
        for (let i = 0; i < 200; ++i) {
          const month = parseInt(firstMonth, 10) + rand(parseInt(lastMonth, 10) - parseInt(firstMonth, 10) + 1);
          const fields = {
            'FORM-PROVIDER-TYPE': pick(['Hospital Based', 'Independent']),
            'FORM-MSA-CODE': year <= '2008' ? pick(['01', '0040', '05']) : '',
            'FORM-CBSA-CODE': pick(['01', '17780', '10180', '05']),
            'FORM-PATIENT-ID': 'R' + i, 'FORM-BIRTH-DATE': two(1 + rand(12)) + '/' + two(1 + rand(28)) + '/' + (1911 + rand(94)),
            'FORM-HEIGHT': String(60 + rand(200)) + '.' + two(rand(100)), 'FORM-WEIGHT': String(15 + rand(250)) + '.' + two(rand(100)),
            'FORM-THRU-DATE': two(month) + '/' + two(1 + rand(28)) + '/' + year,
            'FORM-REV-CODE': pick(['821', '831', '841', '851', '880', '881']), 'FORM-COND-CODE': pick(['NA', 'NA', '73', '74']),
          };
          const st = await (await fetch('api/state', { cache: 'no-store' })).json();
          const answer = await fetch('api/event', {
            method: 'POST', headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ seq: st.seq, event: 'CLAIM', fields }),
          });
          const next = await answer.json();
          const f = next.fields;
          const claim = (next.outcomes || []).filter((o) => o.event === 'CLAIM').pop();
          if (f['FORM-RTC'] === '00') out.push({ f, texts: window.zkArithmeticTexts(f), details: claim && claim.details });
        }
      }
      return out;
    }, years);
    const versions = new Set(results.map((r) => r.f['FORM-CALC-VERSION']));
    assert.deepEqual([...versions].sort(), ['C06.2', 'C07.0', 'C07.1', 'C08.0', 'C09.1', 'C10.0']);
    for (const { f, texts, details } of results) {
      const num = (name, places) => exact(f[name], places);
      // The body size sent with the result is the one its factors came
      // from: a low index gives the low-index factor, an area below 1.84
      // a factor of at most 1, above it at least 1 (both 1 under age 18).
      const adult = parseInt(details.age, 10) > 17;
      const area = exact(details.bsa.replace('.', ''), 4).units;
      const index = exact(details.bmi.replace('.', ''), 4).units;
      const bsaFactor = num('FORM-BSA-FACTOR', 4).units;
      assert.equal(f['FORM-BMI-FACTOR'], adult && index < 185000n ? '11120' : '10000', JSON.stringify([f, details]));
      if (!adult) assert.equal(bsaFactor, 10000n);
      else assert.ok(area < 18400n ? bsaFactor <= 10000n : bsaFactor >= 10000n, JSON.stringify([f, details]));
      const base = num('FORM-CBSA-BASE-RATE', 2);
      const labor = mul(mul(base, num('FORM-LABOR-SHARE', 5)), num('FORM-WAGE-INDEX', 4));
      const nonlabor = mul(base, num('FORM-NONLABOR-SHARE', 5));
      assert.ok(texts.parts.startsWith('Labor part ' + decimalString(labor) + ' + non-labor part ' + decimalString(nonlabor)),
        texts.parts);
      const sum = { units: labor.units + nonlabor.units * 10000n, places: 11 };
      assert.equal(cents(mul(sum, num('FORM-CBSA-SHARE', 2))), BigInt(f['FORM-CBSA-WAGE-AMOUNT']),
        'CBSA wage rate of ' + JSON.stringify(f));
      const addon = parseInt(f['FORM-ADDON-AMOUNT'], 10);
      if (addon > 0) {
        assert.equal(BigInt(f['FORM-CASE-MIX-RATE']) + BigInt(addon * 100), BigInt(f['FORM-COMPOSITE-RATE']), 'add-on sum');
        assert.match(texts.addon, / = /);
      }
      assert.match(texts.chain, / = .* case-mix adjusted rate/);
    }
    // The worked 2010 claim again, for the tests that follow.
    await page.reload();
    await page.waitForFunction(() => !document.getElementById('btn-claim').disabled);
    await typeClaim(page, {
      provider: 'Independent', msa: '', cbsa: '17780', patient: 'E2E-2010', birth: '03/31/1945',
      height: '170', weight: '70.00', thru: '03/01/2010', rev: '821', cond: 'NA',
    });
    await priceWithEnter(page);
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), '140.14');
  });

  test('a claim the form refuses does not leave the earlier return code looking current', async () => {
    await typeClaim(page, { weight: '0' });
    await priceWithEnter(page);
    assert.equal(await text(page, 'FORM-RTC'), '55');
    assert.equal(await page.getAttribute('#in-FORM-WEIGHT', 'aria-invalid'), 'true', '55 marks the weight');
    assert.match(await page.textContent('#err-FORM-WEIGHT'), /^55: Not paid: the weight is zero/);

    await typeClaim(page, { weight: '70', thru: '6/15/10' });
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    await page.press('#in-FORM-THRU-DATE', 'Enter');
    assert.equal((await answered).status(), 422);
    await page.waitForFunction(() => document.getElementById('outcome').classList.contains('refused'));
    assert.match(await page.textContent('#rtc-meaning'),
      /^Not priced: correct the fields marked\. The code 55 belongs to the earlier claim: Not paid: the weight is zero/);
    assert.equal(await page.textContent('#outcome-label'), 'Earlier claim');
    // The problem sits beside its field and is tied to it.
    assert.equal(await page.getAttribute('#in-FORM-THRU-DATE', 'aria-invalid'), 'true');
    assert.match(await page.getAttribute('#in-FORM-THRU-DATE', 'aria-describedby'), /\berr-FORM-THRU-DATE\b/);
    assert.notEqual((await page.textContent('#err-FORM-THRU-DATE')).trim(), '');
    assert.equal(await page.getAttribute('#in-FORM-WEIGHT', 'aria-invalid'), null, 'the old 55 no longer marks the weight');
    await expectAccessible(page, 'refused by the form');

    // The claim priced before comes back, priced again as it was.
    await typeClaim(page, { weight: '70.00', thru: '03/01/2010' });
    await priceWithEnter(page);
    assert.equal(await text(page, 'FORM-RTC'), '00');
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), '140.14');
    assert.equal(await page.getAttribute('#outcome', 'class'), 'outcome paid');
  });

  test('every refusal of the program sits beside its field, tied to it', async () => {
    const valid = {
      provider: 'Independent', msa: '', cbsa: '17780', patient: 'E2E-CODES', birth: '03/31/1945',
      height: '170', weight: '70', thru: '03/01/2010', rev: '821', cond: 'NA',
    };
    const cases = [
      ['74', { birth: '04/01/2010' }, ['FORM-BIRTH-DATE', 'FORM-THRU-DATE']],
      ['75', { thru: '03/01/2004' }, ['FORM-THRU-DATE']],
      ['76', { birth: '02/30/1950' }, ['FORM-BIRTH-DATE']],
      ['91', { thru: '03/01/2007' }, ['FORM-MSA-CODE']],
      ['92', { cbsa: '' }, ['FORM-CBSA-CODE']],
      ['55', { weight: '0' }, ['FORM-WEIGHT']],
      ['56', { height: '0' }, ['FORM-HEIGHT']],
      ['57', { rev: '999' }, ['FORM-REV-CODE']],
      ['58', { cond: '11' }, ['FORM-COND-CODE']],
      ['61', { cbsa: '99999' }, ['FORM-CBSA-CODE']],
      ['71', { height: '300.01' }, ['FORM-HEIGHT']],
      ['72', { weight: '500.01' }, ['FORM-WEIGHT']],
    ];
    for (const [code, change, names] of cases) {
      await typeClaim(page, { ...valid, ...change });
      await priceWithEnter(page);
      assert.equal(await text(page, 'FORM-RTC'), code, JSON.stringify(change));
      for (const name of names) {
        assert.equal(await page.getAttribute('#in-' + name, 'aria-invalid'), 'true', code + ' marks ' + name);
        assert.match(await page.getAttribute('#in-' + name, 'aria-describedby'), new RegExp('\\berr-' + name + '\\b'));
        assert.match(await page.textContent('#err-' + name), new RegExp('^' + code + ': '));
        assert.equal(await page.isVisible('#err-' + name), true);
      }
      if (code === '92') await expectAccessible(page, 'a refusal beside its field');
    }
    await typeClaim(page, valid);
    await priceWithEnter(page);
    assert.equal(await page.locator('[aria-invalid="true"]').count(), 0, 'a priced claim marks nothing');
    await typeClaim(page, { weight: '70.00', patient: 'E2E-2010' });
    await priceWithEnter(page);
  });

  test('a print that fails says it did not print, and marks the worksheet', async () => {
    await sendWith(page, '#btn-print');
    const status = await page.textContent('#status');
    assert.match(status, /^Not printed: the printer reported 01 Could not open printer device\./);
    assert.doesNotMatch(status, /sent to the printer\./);
    assert.equal(await page.isVisible('#message'), true);
    assert.equal(await text(page, 'FORM-MSG-CODE'), '01');
    assert.match(await page.textContent('#message-source'), /^\(from the PRINT at \d{1,2}:\d\d [AP]\.M\.\)$/);
    assert.equal(await page.textContent('#message-label'), 'Message');
    await page.waitForSelector('#document:not([hidden])');
    await page.waitForFunction(() => /^Not printed/.test(document.getElementById('document-mark').textContent));
    assert.match(await page.textContent('#document-mark'),
      /^Not printed: written at \d{1,2}:\d\d [AP]\.M\.; claim through date 03\/01\/2010\.$/);
    assert.equal(await page.textContent('#document-sample'), SAMPLE_LABEL);
    assert.equal(await page.isVisible('#document-sample'), true);
    await expectAccessible(page, 'with a message and the worksheet');
  });

  test('after a later successful print the old message is shown as earlier', { skip: schedulerMissing }, async () => {
    execFileSync('bash', [schedulerScript, 'start', printWork], { stdio: ['ignore', 'pipe', 'pipe'] });
    await sendWith(page, '#btn-print');
    assert.match(await page.textContent('#status'), /^Printed: the worksheet went to the printer\./);
    assert.equal(await page.textContent('#message-label'), 'Earlier message');
    assert.match(await page.textContent('#message-source'), /a later event succeeded/);
    await page.waitForFunction(() => /^Printed at /.test(document.getElementById('document-mark').textContent));
    assert.match(await page.textContent('#document-mark'), /^Printed at .*; claim through date 03\/01\/2010\.$/);
    // The printed page carries the label above the worksheet.
    const pdfDir = join(printWork, 'pdf');
    let pdf = null;
    for (let i = 0; i < 150 && !pdf; ++i) {
      pdf = readdirSync(pdfDir).find((f) => f.endsWith('.pdf')) || null;
      if (!pdf) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(pdf, 'a PDF came out');
    await new Promise((r) => setTimeout(r, 300));
    const printed = execFileSync('pdftotext', ['-layout', join(pdfDir, pdf), '-'], { encoding: 'utf8' });
    assert.match(printed.split('\n').find((l) => l.trim() !== ''), new RegExp(SAMPLE_LABEL));
    assert.match(printed, /PRINT DATE:/);
    // The PDF the form offers is the page that was printed.
    const download = page.waitForEvent('download');
    await page.click('#document-pdf-download');
    const offered = join(printWork, 'offered.pdf');
    await (await download).saveAs(offered);
    const words = (file) => execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })
      .split('\n').map((l) => l.trimEnd()).join('\n').trim();
    assert.equal(words(offered), words(join(pdfDir, pdf)));
    await expectAccessible(page, 'with an earlier message');
  });

  test('a stopped printer holds the job and says so; a printer refusing jobs gives its reason', { skip: schedulerMissing }, async () => {
    const cups = (tool, ...args) => execFileSync(tool, args, {
      env: { ...process.env, CUPS_SERVER: join(printWork, 'cups.sock') }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    cups('cupsdisable', '-r', 'E2E paused', 'zke2e');
    try {
      await sendWith(page, '#btn-print');
      const status = await page.textContent('#status');
      assert.match(status, /^Not printed yet: printer zke2e accepted the worksheet as job \d+, but the printer is stopped \("E2E paused"\); the job waits in its queue/);
      assert.match(status, /cupsenable zke2e.*The print file is C:\\ZKMGRV100\\PRNTFILE\.DAT/);
      await page.waitForFunction(() => /^Waiting in the print queue/.test(document.getElementById('document-mark').textContent));
      await expectAccessible(page, 'print waiting');
    } finally {
      cups('cupsenable', 'zke2e');
    }
    cups('cupsreject', '-r', 'E2E closed', 'zke2e');
    try {
      await sendWith(page, '#btn-print');
      const status = await page.textContent('#status');
      assert.match(status, /^Not printed: printer zke2e is not accepting jobs \("E2E closed"\); it answered 07 Print job aborted\. No job sent to printer spool\./);
      assert.match(status, /The worksheet is in the print file C:\\ZKMGRV100\\PRNTFILE\.DAT .*cupsaccept zke2e/);
      assert.equal(await text(page, 'FORM-MSG-CODE'), '07');
    } finally {
      cups('cupsaccept', 'zke2e');
    }
  });

  test('prices a 2006 blend with rural codes typed short', async () => {
    await typeClaim(page, {
      provider: 'Hospital Based', msa: '1', cbsa: '1', patient: 'E2E-2006', birth: '01/15/1996',
      height: '140', weight: '35', thru: '06/15/2006', rev: '821', cond: 'NA',
    });
    await priceWithEnter(page);

    assert.equal(await text(page, 'FORM-RTC'), '00');
    assert.equal(await text(page, 'FORM-CALC-VERSION'), 'C06.2');
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), '217.84');
    assert.equal(await text(page, 'FORM-WAGE-ADJ-RATE'), '128.83');
    assert.equal(await text(page, 'FORM-AGE-FACTOR'), '1.620');
    assert.equal(await page.textContent('#age-years'), '(age 10 at the through date)');
    assert.equal(await page.textContent('#bsa-value'), '(body surface area 1.1709 m\u00b2, not applied under age 18)');
    assert.equal(await page.textContent('#bmi-value'), '(body-mass index 17.8571 kg/m\u00b2, not applied under age 18)');
    // The codes come back as the program keys them.
    assert.equal((await page.inputValue('#in-FORM-MSA-CODE')).trim(), '01');
    assert.equal((await page.inputValue('#in-FORM-CBSA-CODE')).trim(), '01');
    // MSA column: the 2005 rate raised once, and the MSA part of the blend.
    assert.equal(await text(page, 'FORM-MSA-TEXT-1'), '2006  . . . . . . . . . . . . .');
    assert.equal(await text(page, 'FORM-MSA-BASE-RATE'), '129.61');
    assert.equal(await text(page, 'FORM-MSA-TEXT-2'), '075 % blend for 2006');
    assert.equal(await text(page, 'FORM-MSA-AMOUNT-1'), '97.21');
    // CBSA column.
    assert.equal(await text(page, 'FORM-CBSA-TEXT-1'), 'Hospital based payment rate');
    assert.equal(await text(page, 'FORM-CBSA-BASE-RATE'), '134.53');
    assert.equal(await text(page, 'FORM-WAGE-INDEX'), '0.8885');
    assert.equal(await text(page, 'FORM-CBSA-TEXT-6'), '025 % blend FOR 2006. . . . . .');
    assert.equal(await text(page, 'FORM-CBSA-WAGE-AMOUNT'), '31.62');
    await expectArithmeticOfRecords(page);
    assert.equal(await page.textContent('[data-field="FORM-MSA-SHARE"]'), '75 %');
    // Keyed codes read as codes, with a word on what was keyed.
    assert.equal(await page.inputValue('#in-FORM-MSA-CODE'), '01');
    assert.equal(await page.textContent('#keyed-FORM-MSA-CODE'), 'keyed as 01 (rural)');
    assert.equal(await page.isVisible('#stale'), false, 'the codes shown are the claim priced');
    // PRINT sends the codes back as keyed: the worksheet holds them so.
    await sendWith(page, '#btn-print');
    await page.waitForFunction(() => /06\/15\/2006/.test(document.getElementById('document-mark').textContent));
    const sheet = await page.textContent('#document-text');
    assert.match(sheet, /\n CBSA:    01 /);
    assert.match(sheet, /\n MSA:     01 /);
  });

  test('a print that cannot open the file marks the worksheet shown as earlier', async () => {
    const printFile = join(manager.drive, 'ZKMGRV100', 'PRNTFILE.DAT');
    rmSync(printFile);
    mkdirSync(printFile);
    try {
      await sendWith(page, '#btn-print');
      assert.match(await page.textContent('#status'),
        /^Not printed: the print file could not be opened \(21 File is a directory\.\)/);
      assert.match(await page.textContent('#document-mark'),
        /^Earlier worksheet, not that of the last PRINT\. .*claim through date 06\/15\/2006\.$/);
    } finally {
      rmSync(printFile, { recursive: true });
    }
  });

  test('PRINT of a claim that cannot be priced prints nothing; a changed claim is priced first', async () => {
    await typeClaim(page, { height: '500' });
    await sendWith(page, '#btn-print');
    const status = await page.textContent('#status');
    assert.match(status, /^Not printed: the claim on the form is not priced \(return code 71\)/);
    assert.match(status, /Nothing was written to the print file C:\\ZKMGRV100\\PRNTFILE\.DAT \(.*PRNTFILE\.DAT\)\./);
    assert.equal(await text(page, 'FORM-RTC'), '71');
    assert.equal(await page.getAttribute('#in-FORM-HEIGHT', 'aria-invalid'), 'true');
    assert.match(await page.textContent('#document-mark'),
      /^Earlier worksheet, not that of the last PRINT\. .*claim through date 06\/15\/2006\.$/);
    await expectAccessible(page, 'print refused');

    await typeClaim(page, { height: '141' });
    // With the keyboard: the focus stays on the button.
    await page.focus('#btn-print');
    const printed = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    await page.keyboard.press('Enter');
    await printed;
    await page.waitForFunction(() => !document.getElementById('btn-claim').disabled);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-print');
    assert.match(await page.textContent('#status'), /The claim on the form was priced first\. \(/);
    assert.equal(await text(page, 'FORM-RTC'), '00');
    await page.waitForFunction(() => !/^Earlier/.test(document.getElementById('document-mark').textContent) &&
      /141\.00/.test(document.getElementById('document-text').textContent));
    const sheet = await page.textContent('#document-text');
    const printFile = readFileSync(join(manager.drive, 'ZKMGRV100', 'PRNTFILE.DAT'), 'utf8');
    assert.equal(sheet, printFile, 'the worksheet shown is the print file');
    assert.match(sheet, new RegExp('\\b' + (await text(page, 'FORM-COMPOSITE-RATE')).replace('.', '\\.') + '\\b'),
      'the payment of the claim on the form');
    await typeClaim(page, { height: '140' });
    await priceWithEnter(page);
  });

  test('a revenue code with its leading zero is priced; another 4-digit code is refused', async () => {
    await typeClaim(page, { rev: '0821', cond: 'na' });
    await priceWithEnter(page);
    assert.equal(await text(page, 'FORM-RTC'), '00');
    assert.equal(await page.inputValue('#in-FORM-REV-CODE'), '821');
    assert.equal(await page.inputValue('#in-FORM-COND-CODE'), 'NA');

    await typeClaim(page, { rev: '1821' });
    assert.equal(await page.inputValue('#in-FORM-REV-CODE'), '1821', 'nothing typed is cut');
    const response = await sendWith(page, '#btn-claim');
    assert.equal(response.status(), 422);
    assert.match(await page.textContent('#problems'), /Revenue code: .*3 digits/);
    assert.equal(await page.getAttribute('#in-FORM-REV-CODE', 'aria-invalid'), 'true');
    await expectAccessible(page, 'refused');
    await typeClaim(page, { rev: '821' });
  });

  test('an invalid claim shows its return code and keeps the previous results, marked as such', async () => {
    await typeClaim(page, { birth: '02/30/1950' });
    await priceWithEnter(page);

    assert.equal(await text(page, 'FORM-RTC'), '76');
    assert.match(await page.textContent('#rtc-meaning'), /birth date is not a valid date/);
    assert.match(await page.textContent('#rtc-meaning'), /not sent for pricing/);
    assert.equal(await page.isVisible('#stale'), true);
    assert.match(await page.textContent('#stale'), /previous priced claim \(through date 06\/15\/2006\)/);
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), '217.84');
  });

  test('typing outside a picture is refused on the form before anything is sent', async () => {
    await typeClaim(page, { birth: '01/15/1996', height: '17x' });
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    await page.click('#btn-claim');
    const response = await answered;
    assert.equal(response.status(), 422);
    await page.waitForSelector('#problems:not([hidden])');
    assert.match(await page.textContent('#problems'), /Height \(cm\): type digits only/);
    assert.equal(await page.getAttribute('#in-FORM-HEIGHT', 'aria-invalid'), 'true');
    assert.equal(await text(page, 'FORM-RTC'), '76', 'the program was not asked');
  });

  test('Help shows the help and changes nothing else', async () => {
    const before = await text(page, 'FORM-COMPOSITE-RATE');
    await page.focus('#btn-help');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    await page.keyboard.press('Enter');
    assert.equal((await answered).status(), 200);
    await page.waitForSelector('#help:not([hidden])');
    await page.waitForFunction(() => /at the side/.test(document.getElementById('status').textContent));
    await expectAccessible(page, 'with the help open');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#help', { state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-help', 'the focus comes back');
    assert.equal(await text(page, 'FORM-COMPOSITE-RATE'), before);
    assert.equal(await text(page, 'FORM-RTC'), '76');
  });

  test('reloading with typing not yet sent asks first', async () => {
    await page.click('#in-FORM-PATIENT-ID');
    await page.keyboard.type('NOT-SENT');
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
      await dialog.dismiss();  // stay on the page
      resolve(dialog.type());
    }));
    page.reload({ timeout: 2000 }).catch(() => { /* the reload was called off */ });
    assert.equal(await asked, 'beforeunload');
    assert.equal(await page.inputValue('#in-FORM-PATIENT-ID'), 'NOT-SENT', 'the typing is still there');
  });

  test('a second, out-of-date tab says so and keeps its typing', async () => {
    // Another tab of the form sends an event.
    const other = await browser.context.newPage();
    await other.goto(manager.url);
    await other.waitForFunction(() => !document.getElementById('btn-claim').disabled);
    const status = await other.evaluate(async () => {
      const st = await (await fetch('api/state', { cache: 'no-store' })).json();
      const answer = await fetch('api/event', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ seq: st.seq, event: 'HELP', fields: {} }),
      });
      return answer.status;
    });
    assert.equal(status, 200);
    await other.close();
    // This tab still has the unsent patient id; the program's form changed.
    await page.waitForSelector('#out-of-date:not([hidden])', { timeout: 10000 });
    assert.equal(await page.inputValue('#in-FORM-PATIENT-ID'), 'NOT-SENT');
    await expectAccessible(page, 'out of date');
    // The notice sits at the top of the result, in view, and the note does
    // not blame this tab's typing.
    assert.equal(await page.evaluate(() => document.getElementById('results').contains(document.getElementById('out-of-date'))), true);
    const box = await page.locator('#out-of-date').boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 900, 'the notice is in view');
    if (await page.isVisible('#stale')) assert.doesNotMatch(await page.textContent('#stale'), /has changed/);
    // Enter in the out-of-date tab asks first; saying no sends nothing.
    let sent = 0;
    const count = (r) => { if (r.url().endsWith('/api/event')) ++sent; };
    page.on('request', count);
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
      const message = dialog.message();
      await dialog.dismiss();
      resolve(message);
    }));
    await page.press('#in-FORM-PATIENT-ID', 'Enter');
    assert.match(await asked, /out of date/);
    await page.waitForFunction(() => /Nothing was sent/.test(document.getElementById('status').textContent));
    page.off('request', count);
    assert.equal(sent, 0);
    await page.click('#btn-keep');
    assert.equal(await page.isVisible('#out-of-date'), false);
    assert.equal(await page.inputValue('#in-FORM-PATIENT-ID'), 'NOT-SENT');
  });

  test('fits a 400 px window and 200 % zoom, and brings the result into view after Enter', async () => {
    for (const [width, height] of [[400, 700], [683, 450]]) {  // 683 x 450: 1366 x 900 at 200 %
      await page.setViewportSize({ width, height });
      await expectNoSidewaysScroll(page, width + ' px');
    }
    await page.setViewportSize({ width: 400, height: 700 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await typeClaim(page, { patient: 'E2E-2006', birth: '01/15/1996', height: '140' });
    await priceWithEnter(page);
    assert.equal(await text(page, 'FORM-RTC'), '00');
    const top = await page.evaluate(() => document.getElementById('results').getBoundingClientRect().top);
    assert.ok(top > -2 && top < 700, 'the result is in view: ' + top);  // -2: sub-pixel scrolling
    await expectNoSidewaysScroll(page, 'priced at 400 px');
    await expectAccessible(page, '400 px');
    await page.setViewportSize({ width: 1366, height: 900 });
  });

  test('F1 opens the help; New claim empties the form; a claim of this run comes back in one click', async () => {
    await page.focus('#in-FORM-HEIGHT');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    await page.keyboard.press('F1');
    await answered;
    await page.waitForSelector('#help:not([hidden])');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#help', { state: 'hidden' });

    await page.click('#btn-new');
    assert.equal(await page.inputValue('#in-FORM-BIRTH-DATE'), '');
    assert.equal(await page.inputValue('#in-FORM-COND-CODE'), 'NA');
    assert.ok(await page.locator('#history-list li').count() >= 1);
    assert.equal(await page.textContent('#history-list li:first-child'), '06/15/2006, 40 Hospital-based facility, paid 217.84, E2E-2006');
    // Every tab lists the claims priced since the program started.
    const fresh = await browser.context.newPage();
    await fresh.goto(manager.url);
    await fresh.waitForFunction(() => document.querySelectorAll('#history-list li').length > 0);
    assert.equal(await fresh.textContent('#history-list li:first-child'), await page.textContent('#history-list li:first-child'));
    assert.equal(await fresh.locator('#history-list li').count(), 10, 'the last ten');
    await fresh.close();
    await page.click('#history-list li:first-child button');
    assert.equal(await page.inputValue('#in-FORM-BIRTH-DATE'), '01/15/1996');
    assert.equal(await page.inputValue('#in-FORM-PATIENT-ID'), 'E2E-2006');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BUTTON', 'the focus stays on a button');
  });

  test('EXIT ends the program', async () => {
    const other = await browser.context.newPage();
    await other.goto(manager.url);
    await other.waitForFunction(() => !document.getElementById('btn-claim').disabled);
    // Typing not yet sent: Exit asks first, and no keeps the program running.
    await page.fill('#in-FORM-PATIENT-ID', 'UNSENT');
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#btn-exit');
    await page.waitForFunction(() => /goes on/.test(document.getElementById('status').textContent));
    assert.equal(manager.exited.done, undefined);
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/event'));
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#btn-exit');
    await answered;
    await page.waitForSelector('#ended:not([hidden])');
    const { code } = await manager.exited;
    assert.equal(code, 0, manager.output());
    // The last result stays readable; every other tab says the program ended.
    assert.equal(await page.isVisible('#priced'), true);
    assert.notEqual(await text(page, 'FORM-COMPOSITE-RATE'), '');
    await other.waitForSelector('#ended:not([hidden])', { timeout: 15000 });
    assert.match(await other.textContent('#ended'), /The program has ended/);
    await expectAccessible(other, 'ended');
    await other.close();
  });
});
