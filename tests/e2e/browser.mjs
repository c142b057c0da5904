#!/usr/bin/env node
// Browser program for VDX_BROWSER_PATH: opens the URL it is given in a headless Chromium that
// runs the stand-in extension, starting that browser first when none runs for this HOME's
// profile. Chromium ignores a second start on the same profile and navigates a command-line URL
// before an unpacked extension has loaded, so the page is opened through the DevTools endpoint
// once the extension's service worker is up. The browser is left running for the next job.
//
// Environment: HOME (the profile lives in "$HOME/Library/Application Support/Chromium"),
// VDX_EXTENSION_ID, VDX_E2E_EXTENSION_DIR (the unpacked extension), VDX_E2E_RECORD (a file that
// gets one JSON line per event, for the test), VDX_E2E_CHROMIUM (optional browser binary),
// VDX_E2E_TEST_PID (the test process: its browsers are ended once it is gone).
import { spawn } from 'node:child_process';
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserFlags, processRunning, stopMarker, userDataDir } from './processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const STARTUP_MS = 20000;
const POLL_MS = 50;

const url = process.argv[2];
const home = process.env.HOME;
const extensionDir = process.env.VDX_E2E_EXTENSION_DIR;
const extensionID = process.env.VDX_EXTENSION_ID;
const record = process.env.VDX_E2E_RECORD;
const chromium = process.env.VDX_E2E_CHROMIUM || '/usr/lib/chromium/chromium';

const profile = userDataDir(home);
const pidFile = join(profile, 'vdx-e2e-browser.pid');
const portFile = join(profile, 'DevToolsActivePort');

function note(event) {
  if (record) appendFileSync(record, `${JSON.stringify({ time: Date.now(), ...event })}\n`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, probe) {
  const deadline = Date.now() + STARTUP_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(POLL_MS);
  }
}

async function devtools(port, path, method = 'GET') {
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, { method });
  if (!answer.ok) throw new Error(`DevTools ${method} ${path} answered ${answer.status}`);
  return answer.json();
}

function readPort() {
  try {
    const port = Number.parseInt(readFileSync(portFile, 'utf8').split('\n')[0], 10);
    return Number.isInteger(port) && port > 0 ? port : 0;
  } catch {
    return 0;
  }
}

// The DevTools port of a browser already running on this profile, or 0.
async function runningBrowserPort() {
  let pid = 0;
  try {
    pid = Number.parseInt(readFileSync(pidFile, 'utf8'), 10);
  } catch {
    return 0;
  }
  const port = readPort();
  if (!processRunning(pid) || !port) return 0;
  try {
    await devtools(port, '/json/version');
    return port;
  } catch {
    return 0;
  }
}

async function startBrowser() {
  if (existsSync(stopMarker(home)))
    throw new Error('the test run is ending; no browser is started');
  mkdirSync(profile, { recursive: true });
  rmSync(portFile, { force: true });
  const output = openSync(join(profile, 'vdx-e2e-chromium.log'), 'a');
  const child = spawn(chromium, [...browserFlags(profile, extensionDir), 'about:blank'], {
    detached: true,
    stdio: ['ignore', output, output],
  });
  child.unref();
  writeFileSync(pidFile, String(child.pid));
  note({ event: 'started', pid: child.pid });
  const testPID = process.env.VDX_E2E_TEST_PID;
  if (testPID) {
    spawn(process.execPath, [join(here, 'reaper.mjs'), testPID, home], {
      detached: true,
      stdio: 'ignore',
    }).unref();
  }
  if (existsSync(stopMarker(home))) {
    // The test began its clean-up while this browser was being started.
    process.kill(child.pid, 'SIGTERM');
    throw new Error('the test run ended while the browser started');
  }
  return until('the DevTools port', readPort);
}

async function main() {
  if (!url || !home || !extensionDir || !extensionID) {
    throw new Error(
      'usage: browser.mjs URL, with HOME, VDX_EXTENSION_ID and VDX_E2E_EXTENSION_DIR set',
    );
  }
  const reusedPort = await runningBrowserPort();
  const port = reusedPort || (await startBrowser());
  const worker = `chrome-extension://${extensionID}/sw.js`;
  await until('the extension service worker', async () => {
    const targets = await devtools(port, '/json/list').catch(() => []);
    return targets.some((target) => target.url === worker);
  });
  const tab = await devtools(port, `/json/new?${encodeURIComponent(url)}`, 'PUT');
  note({ event: 'opened', reused: Boolean(reusedPort), port, target: tab.id, url });
}

main().catch((error) => {
  note({ event: 'error', message: String(error && error.stack ? error.stack : error), url });
  process.exitCode = 1;
});
