// Process helpers shared by the browser program and the test: where the profile lives, how
// Chromium is started, and how to find and end every process started for one test HOME.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The Chromium profile of a HOME: Chromium looks for native messaging manifests in its
// "NativeMessagingHosts" folder, exactly where the connector registers itself.
export function userDataDir(home) {
  return join(home, 'Library', 'Application Support', 'Chromium');
}

// Created when a test run starts its clean-up: no browser may be started after it.
export function stopMarker(home) {
  return join(home, '.vdx-e2e-stop');
}

export function browserFlags(profile, extensionDir) {
  return [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--disable-dev-shm-usage',
    `--user-data-dir=${profile}`,
    `--load-extension=${extensionDir}`,
    `--disable-extensions-except=${extensionDir}`,
    '--remote-debugging-address=127.0.0.1',
    '--remote-debugging-port=0',
  ];
}

// The state letter of /proc/PID/stat ("R", "S", "Z", ...), or "" when the process is gone.
export function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return '';
  }
}

// A process counts as running unless it is gone or a zombie: killed processes can linger as
// zombies here for seconds, so kill(pid, 0) would say they still run.
export function processRunning(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  const state = processState(pid);
  return state !== '' && state !== 'Z';
}

// The command line as one text. Chromium's helpers rewrite theirs into a single string with
// spaces, so arguments cannot be told apart reliably.
function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch {
    return '';
  }
}

// Running processes (not zombies) whose command line satisfies match().
export function processesWhere(match) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid || !processRunning(pid)) continue;
    const command = commandLine(pid);
    if (command && match(command)) found.push({ pid, command });
  }
  return found;
}

// Every browser process started for this HOME: the browser, its helpers (all carry the profile
// path) and its crash handlers (their database lies under HOME's ".config").
export function browserProcesses(home) {
  return processesWhere((command) => command.includes(`${home}/`));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitGone(pids, ms) {
  const deadline = Date.now() + ms;
  while (pids.some(processRunning) && Date.now() < deadline) await sleep(25);
  return pids.filter(processRunning);
}

// Ends every browser started for this HOME: SIGTERM first (the browser ends its helpers), then
// SIGKILL for whatever is left. Returns the pids that were running when it began.
export async function endBrowsers(home) {
  try {
    writeFileSync(stopMarker(home), '');
  } catch {
    // HOME is gone already: so is every profile a browser could be started on.
  }
  const found = browserProcesses(home).map((p) => p.pid);
  for (const pid of found) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
  const left = await waitGone(found, 3000);
  for (const pid of [...left, ...browserProcesses(home).map((p) => p.pid)]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await waitGone(
    browserProcesses(home).map((p) => p.pid),
    2000,
  );
  return found;
}
