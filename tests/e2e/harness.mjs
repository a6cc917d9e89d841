// Starts ZKMGR100 and headless Chromium for the form tests.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

const START_TIMEOUT_MS = 20000;

export const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  return null;
}

export function chromiumPath() {
  const found = onPath('chromium') || onPath('chromium-browser');
  if (!found) throw new Error('chromium is not on PATH (Debian package "chromium")');
  return found;
}

// Runs the manager with its drive "C:" in a fresh directory and resolves
// with the address it prints.
// |env| is added to the program's environment (undefined: removed).
export async function startManager(env = {}) {
  const program = process.env.ZKMGR100;
  if (!program) throw new Error('set ZKMGR100 to the program to test');
  const drive = mkdtempSync(join(tmpdir(), 'zk-e2e-drive-'));
  const child = spawn(program, ['--no-browser', '--port', '0'], {
    env: Object.fromEntries(Object.entries({
      ...process.env, ZK_DRIVE_C: drive, DISPLAY: '', WAYLAND_DISPLAY: '', ...env,
    }).filter(([, value]) => value !== undefined)),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address printed in time:\n' + output)), START_TIMEOUT_MS);
    const look = (chunk) => {
      output += chunk;
      const m = output.match(/The form is at (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('the program ended:\n' + output)); });
  });
  return {
    url,
    drive,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      rmSync(drive, { recursive: true, force: true });
    },
  };
}

// Runs axe-core's accessibility check on the page as it stands and returns
// its serious and critical findings, each as "rule: element, ...".
export async function seriousAccessibilityFindings(page, axeSource) {
  // Evaluated through the browser's debugging protocol, which the page's
  // Content-Security-Policy does not govern; the page itself loads nothing.
  await page.evaluate(axeSource + '\n;0');
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ': ' + v.nodes.join(', '));
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'zk-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1366, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
