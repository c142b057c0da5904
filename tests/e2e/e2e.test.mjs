// End to end in a real headless Chromium: an agent (the official MCP TypeScript client) runs
// keyword-rank checks through `serve`, the stand-in companion extension performs them in
// browser pages over the loopback bridge, and calls the registered native messaging host.
//
// VDX_E2E_VARIANT picks the extension's manifest: "host-permissions" grants it
// http://127.0.0.1/* (reads carry no Origin, no preflight), "cors" does not (a preflight, and
// the Origin on every request).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  cpSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  browserProcesses,
  endBrowsers,
  processRunning,
  processesWhere,
  userDataDir,
} from './processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const connector = process.env.VDX_CONNECTOR;
const variant = process.env.VDX_E2E_VARIANT || 'host-permissions';
const chromium = process.env.VDX_E2E_CHROMIUM || '/usr/lib/chromium/chromium';
assert.ok(connector, 'VDX_CONNECTOR must name the connector executable');
assert.ok(['host-permissions', 'cors'].includes(variant), `unknown VDX_E2E_VARIANT ${variant}`);
assert.ok(existsSync(chromium), `${chromium} is missing: install Debian's chromium package`);

const TERMINAL = new Set(['completed', 'cancelled', 'failed', 'extension_not_detected']);
const AGENTS = ['codex', 'claude', 'cursor'];
const ASIN = 'B0E2ETEST1';

// A test that hangs fails after this long, and the clean-up after all tests still runs.
const TEST_TIMEOUT_MS = 60000;
const e2eTest = (name, fn) => test(name, { timeout: TEST_TIMEOUT_MS }, fn);

let home;
let extensionID;
let env;
let record;
const sessions = [];

// The extension ID Chromium derives from a manifest "key": the first 32 hex digits of the
// SHA-256 of the DER public key, with the digits 0-f written as the letters a-p.
function extensionIDOf(manifest) {
  const digest = createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)]
    .map((d) => String.fromCharCode(97 + Number.parseInt(d, 16)))
    .join('');
}

function prepareExtension(dir) {
  cpSync(join(here, 'extension'), dir, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  if (variant === 'cors') delete manifest.host_permissions;
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest, null, 2));
  return extensionIDOf(manifest);
}

function browserEvents() {
  if (!existsSync(record)) return [];
  return readFileSync(record, 'utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The browser program's events once it has noted `opened` page openings: it notes one only after
// the DevTools call returns, which may be after the page has already done its work.
async function browserEventsAfterOpening(opened) {
  const deadline = Date.now() + 5000;
  let events = browserEvents();
  while (events.filter((e) => e.event === 'opened').length < opened && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    events = browserEvents();
  }
  return events;
}

// Starts `serve` under the official client; its standard error is kept for failure reports.
async function startSession(name) {
  const transport = new StdioClientTransport({
    command: connector,
    args: ['serve'],
    env,
    stderr: 'pipe',
  });
  const session = {
    name,
    transport,
    stderr: '',
    client: new Client({ name: 'vdx-e2e', version: '1.0.0' }),
  };
  transport.stderr.on('data', (chunk) => {
    session.stderr += chunk;
  });
  await session.client.connect(transport);
  session.process = transport._process;
  assert.ok(session.process, 'the SDK transport keeps its child process');
  sessions.push(session);
  return session;
}

async function call(session, name, args) {
  return session.client.callTool({ name, arguments: args });
}

async function startCheck(session, keywords) {
  const answer = await call(session, 'start_keyword_rank_check', {
    asin: ASIN,
    keywords,
    marketplace: 'co.uk',
  });
  assert.equal(answer.isError, false, JSON.stringify(answer.structuredContent));
  const view = answer.structuredContent;
  assert.equal(view.status, 'opening_extension');
  assert.match(view.job_id, /^rk_[a-f0-9]{32}$/);
  return view;
}

// Long-polls with "after_updated_at" until the job changes; every answer is a distinct state.
async function nextView(session, previous) {
  const answer = await call(session, 'get_keyword_rank_check', {
    job_id: previous.job_id,
    after_updated_at: previous.updated_at,
    wait_ms: 25000,
  });
  assert.equal(answer.isError, false, JSON.stringify(answer.structuredContent));
  const view = answer.structuredContent;
  assert.equal(view.job_id, previous.job_id);
  assert.notEqual(
    view.updated_at,
    previous.updated_at,
    `no change within the wait: ${JSON.stringify(view)}`,
  );
  return view;
}

async function pollUntil(session, start, done) {
  const views = [start];
  while (!done(views.at(-1))) {
    assert.ok(!TERMINAL.has(views.at(-1).status), `ended early: ${JSON.stringify(views.at(-1))}`);
    views.push(await nextView(session, views.at(-1)));
  }
  return views;
}

// "working +820 ms, working +1310 ms, completed +1830 ms": each state seen, counted from the
// job's creation, for the test's diagnostics.
function timeline(views) {
  const created = Date.parse(views[0].created_at);
  return views
    .slice(1)
    .map((view) => `${view.status} +${Date.parse(view.updated_at) - created} ms`)
    .join(', ');
}

const pollUntilTerminal = (session, start) =>
  pollUntil(session, start, (view) => TERMINAL.has(view.status));

function assertProgressThenCompleted(views, keywords) {
  const last = views.at(-1);
  assert.equal(last.status, 'completed', JSON.stringify(last));
  const progressed = views.slice(0, -1).filter((view) => view.progress);
  assert.ok(progressed.length > 0, `no progress seen before the end: ${JSON.stringify(views)}`);
  assert.equal(progressed[0].status, 'working');
  assert.deepEqual(progressed[0].progress, { done: 0, total: keywords.length, phase: 'searching' });
  assert.deepEqual(last.progress, { done: keywords.length, total: keywords.length });
  assert.equal(last.result.asin, ASIN);
  assert.equal(last.result.marketplace, 'co.uk');
  assert.equal(last.result.job_id, last.job_id);
  assert.equal(last.result.page_origin, `chrome-extension://${extensionID}`);
  assert.deepEqual(
    last.result.ranks,
    keywords.map((keyword, i) => ({ keyword, rank: i + 1 })),
  );
  assert.deepEqual(last.request.keywords, keywords);
  assert.ok(last.completed_at, 'a completed job has "completed_at"');
  assert.ok(last.started_at, 'the page reported "started_at"');
}

// Established TCP connections to the bridge of the last opened page, as the kernel lists them.
function bridgeConnections() {
  const opened = browserEvents().filter((e) => e.event === 'opened');
  const fragment = new URLSearchParams(new URL(opened.at(-1).url).hash.slice(1));
  const port = Number(fragment.get('vdx_mcp_port'));
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[1] === local && fields[3] === '01').length;
}

// Waits until no process matches; Chromium may need a moment after a reply to reap its host.
async function assertNoneLeft(what, find, ms = 3000) {
  const deadline = Date.now() + ms;
  let left = find();
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    left = find();
  }
  assert.deepEqual(left, [], `${what} still running`);
}

async function closeSession(session) {
  const started = Date.now();
  await session.client.close();
  return {
    ms: Date.now() - started,
    code: session.process.exitCode,
    signal: session.process.signalCode,
  };
}

before(() => {
  home = mkdtempSync(join(tmpdir(), `vdx-e2e-${variant}-`));
  const extensionDir = join(home, 'stand-in-extension');
  extensionID = prepareExtension(extensionDir);
  record = join(home, 'browser-events.jsonl');
  env = {
    ...process.env,
    HOME: home,
    VDX_EXTENSION_ID: extensionID,
    VDX_BROWSER_PATH: join(here, 'browser.mjs'),
    VDX_E2E_EXTENSION_DIR: extensionDir,
    VDX_E2E_RECORD: record,
    VDX_E2E_CHROMIUM: chromium,
    VDX_E2E_TEST_PID: String(process.pid),
  };
});

after(async () => {
  for (const session of sessions) {
    await session.client.close().catch(() => {});
  }
  const ended = await endBrowsers(home);
  const left = browserProcesses(home);
  // For the failure report (ctest shows a passing test's output only when asked).
  for (const session of sessions)
    process.stderr.write(`--- serve (${session.name}) stderr:\n${session.stderr}\n`);
  process.stderr.write(
    `--- browser events:\n${existsSync(record) ? readFileSync(record, 'utf8') : ''}\n`,
  );
  const startedPids = browserEvents()
    .filter((e) => e.event === 'started')
    .map((e) => e.pid);
  assert.deepEqual(left, [], 'every browser process ended');
  assert.deepEqual(startedPids.filter(processRunning), [], 'every started browser ended');
  assert.ok(ended.length > 0 || startedPids.length === 0);
  if (!process.env.VDX_E2E_KEEP) rmSync(home, { recursive: true, force: true });
});

e2eTest('install-native-host registers the real executable where Chromium looks', () => {
  const out = execFileSync(connector, ['install-native-host'], { env, encoding: 'utf8' });
  const result = JSON.parse(out);
  const manifestPath = join(
    userDataDir(home),
    'NativeMessagingHosts',
    'com.vendrix.agent_connector.json',
  );
  assert.equal(result.installed, true);
  assert.ok(result.manifests.includes(manifestPath), out);
  const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
  assert.deepEqual(manifest.allowed_origins, [`chrome-extension://${extensionID}/`]);
  assert.equal(manifest.path, realpathSync(connector));
  assert.equal(manifest.type, 'stdio');
});

let firstCheck;

e2eTest('a keyword-rank check reaches the extension and comes back', async (t) => {
  const session = await startSession('first');
  const keywords = ['wireless earbuds', 'check native host', 'probe bridge'];
  const views = await pollUntilTerminal(session, await startCheck(session, keywords));
  t.diagnostic(`cold browser: ${timeline(views)}`);
  assertProgressThenCompleted(views, keywords);
  firstCheck = views.at(-1);
  const opened = (await browserEventsAfterOpening(1)).filter((e) => e.event === 'opened');
  assert.equal(opened.length, 1);
  assert.equal(opened[0].reused, false);
  assert.ok(
    opened[0].url.includes(`#vdx_mcp_job=${firstCheck.job_id}&vdx_mcp_port=`),
    opened[0].url,
  );
});

e2eTest('the page can read the refusals of the bridge', () => {
  assert.ok(firstCheck, 'needs the first check');
  const { probes } = firstCheck.result;
  assert.deepEqual(probes.wrong_token, { status: 401, body: { error: 'unauthorized' } });
  assert.deepEqual(probes.array_body, { status: 400, body: { error: 'invalid_json' } });
  assert.deepEqual(probes.broken_body, { status: 400, body: { error: 'invalid_json' } });
  assert.equal(probes.body_at_limit.status, 200, JSON.stringify(probes.body_at_limit));
  assert.equal(probes.body_at_limit.body.job.status, 'working');
  assert.deepEqual(probes.body_over_limit, { status: 400, body: { error: 'invalid_json' } });
});

e2eTest(
  'native messaging: status lists the agents, configure writes their files, doctor is ok',
  async () => {
    assert.ok(firstCheck, 'needs the first check');
    const {
      status,
      configure,
      doctor,
      misspelt,
      configure_none: configureNone,
    } = firstCheck.result.native;
    const executable = realpathSync(connector);

    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.action, 'status');
    assert.equal(status.connector, 'Vendrix Agent Connector');
    assert.equal(status.version, '0.5.3');
    assert.equal(status.native_host, 'com.vendrix.agent_connector');
    assert.deepEqual(
      status.agents.map((a) => a.agent),
      AGENTS,
    );
    assert.equal(status.configured_agent_count, 0);

    assert.equal(configure.ok, true, JSON.stringify(configure));
    assert.equal(configure.action, 'configure');
    assert.deepEqual(
      configure.results.map((a) => [a.agent, a.configured, a.skill_installed]),
      AGENTS.map((agent) => [agent, true, true]),
    );
    const files = [
      join(home, '.codex', 'config.toml'),
      join(home, '.claude.json'),
      join(home, '.cursor', 'mcp.json'),
    ];
    assert.deepEqual(
      configure.results.map((a) => a.file),
      files,
    );
    const skills = AGENTS.map((agent) => join(home, `.${agent}`, 'skills', 'velmora', 'SKILL.md'));
    assert.deepEqual(
      configure.results.map((a) => a.skill_file),
      skills,
    );
    for (const file of files)
      assert.ok(readFileSync(file, 'utf8').includes(executable), `${file} names ${executable}`);
    // Written by the host that the browser started, as the user's own private files.
    for (const file of [...files, ...skills])
      assert.equal(statSync(file).mode & 0o777, 0o600, file);

    assert.equal(doctor.ok, true, JSON.stringify(doctor));
    assert.equal(doctor.action, 'doctor');
    assert.equal(doctor.extension_id, extensionID);
    assert.equal(doctor.mcp.ok, true);
    assert.equal(doctor.mcp.server_name, 'velmora');
    assert.equal(doctor.configured_agent_count, 3);

    const actionFailed = (message) => ({
      ok: false,
      error: { code: 'native_action_failed', message },
    });
    assert.deepEqual(misspelt, actionFailed('unsupported native action'));
    assert.deepEqual(configureNone, actionFailed('choose at least one supported Agent'));

    // The browser starts one host per message and closes its input after the reply: every host
    // must have ended by itself.
    await assertNoneLeft('native hosts', () =>
      processesWhere((c) => c.includes(`chrome-extension://${extensionID}/`)),
    );
  },
);

e2eTest('a second check runs in the same browser', async (t) => {
  const session = sessions.at(-1);
  const keywords = ['bluetooth headphones'];
  const views = await pollUntilTerminal(session, await startCheck(session, keywords));
  t.diagnostic(`running browser: ${timeline(views)}`);
  assertProgressThenCompleted(views, keywords);
  const events = await browserEventsAfterOpening(2);
  assert.equal(events.filter((e) => e.event === 'started').length, 1, JSON.stringify(events));
  assert.deepEqual(
    events.filter((e) => e.event === 'opened').map((e) => e.reused),
    [false, true],
  );
});

e2eTest('a cancelled check ends "cancelled", and the running check keeps others out', async (t) => {
  const session = sessions.at(-1);
  const start = await startCheck(session, ['wait for cancel']);
  const views = await pollUntil(session, start, (view) => Boolean(view.progress));
  assert.equal(views.at(-1).status, 'working');

  const busy = await call(session, 'start_keyword_rank_check', { asin: ASIN, keywords: ['other'] });
  assert.equal(busy.isError, true);
  assert.equal(busy.structuredContent.error.code, 'busy');
  assert.equal(busy.structuredContent.active_job.job_id, start.job_id);

  const cancel = await call(session, 'cancel_keyword_rank_check', { job_id: start.job_id });
  assert.equal(cancel.isError, false);
  assert.equal(cancel.structuredContent.cancel_requested, true);
  const end = (await pollUntilTerminal(session, cancel.structuredContent)).at(-1);
  t.diagnostic(`cancel: ${timeline([start, ...views.slice(1), end])}`);
  assert.equal(end.status, 'cancelled', JSON.stringify(end));
  assert.ok(end.completed_at);
  assert.equal(end.result, undefined);
});

e2eTest(
  'serve ends at end of input while the browser still holds bridge connections',
  async (t) => {
    const session = sessions.at(-1);
    assert.ok(bridgeConnections() > 0, 'the browser keeps its connections to the bridge open');
    const closed = await closeSession(session);
    // The SDK waits 2 s for the end of input to take effect before it sends SIGTERM.
    assert.deepEqual(
      { code: closed.code, signal: closed.signal },
      { code: 0, signal: null },
      session.stderr,
    );
    assert.ok(closed.ms < 2000, `took ${closed.ms} ms`);
    t.diagnostic(`serve ended ${closed.ms} ms after the end of its input`);
    assert.doesNotMatch(session.stderr, /loopback:/);
  },
);

e2eTest(
  'after install, a new serve session in the running browser meets the installed host',
  async (t) => {
    const installed = JSON.parse(execFileSync(connector, ['install'], { env, encoding: 'utf8' }));
    const copy = join(home, 'Library', 'Application Support', 'Vendrix', 'AgentConnector');
    assert.equal(installed.executable, join(copy, 'vdx-agent-connector'));
    assert.equal(statSync(installed.executable).mode & 0o777, 0o755);

    const session = await startSession('second');
    const keywords = ['usb c cable', 'check native host'];
    const views = await pollUntilTerminal(session, await startCheck(session, keywords));
    t.diagnostic(`new session, running browser: ${timeline(views)}`);
    assertProgressThenCompleted(views, keywords);
    const events = await browserEventsAfterOpening(4);
    assert.equal(events.filter((e) => e.event === 'started').length, 1, JSON.stringify(events));
    assert.equal(events.filter((e) => e.event === 'opened').at(-1).reused, true);

    // The agents were configured for the build's executable, so the installed copy finds none of
    // them its own until it configures them itself.
    const { status, configure, doctor } = views.at(-1).result.native;
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.configured_agent_count, 0);
    assert.equal(configure.ok, true, JSON.stringify(configure));
    assert.ok(
      readFileSync(join(home, '.cursor', 'mcp.json'), 'utf8').includes(installed.executable),
    );
    assert.equal(doctor.ok, true, JSON.stringify(doctor));
    assert.equal(doctor.configured_agent_count, 3);
  },
);

e2eTest('serve ends on SIGTERM while the browser still holds bridge connections', async (t) => {
  const session = sessions.at(-1);
  assert.ok(bridgeConnections() > 0, 'the browser keeps its connections to the bridge open');
  const exited = new Promise((resolve) =>
    session.process.once('exit', (code, signal) => resolve({ code, signal })),
  );
  const started = Date.now();
  session.process.kill('SIGTERM');
  const result = await Promise.race([
    exited,
    new Promise((resolve) => setTimeout(() => resolve('hung'), 3000)),
  ]);
  assert.deepEqual(result, { code: 0, signal: null }, session.stderr);
  t.diagnostic(`serve ended ${Date.now() - started} ms after SIGTERM`);
});
