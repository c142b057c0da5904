// Job page of the stand-in companion extension. Opened by the connector with the job id, the
// bridge port and the job's token in the fragment, it takes the job over, reports progress,
// honours a cancel request and ends the job, as the real extension does.
//
// The keyword-rank request doubles as the test's remote control, since the connector accepts
// no other start arguments: the keyword "check native host" makes the page call the native
// messaging host, "probe bridge" makes it send a few refused requests, and "wait for cancel"
// makes it hold the job open long enough for the agent to cancel it.
'use strict';

const NATIVE_HOST = 'com.vendrix.agent_connector';
const POLL_MS = 100;
const HOLD_MS = 500;
const CANCEL_HOLD_MS = 10000;
const MAX_BODY_BYTES = 1 << 20;

const fragment = new URLSearchParams(location.hash.slice(1));
const jobID = fragment.get('vdx_mcp_job') || '';
const port = fragment.get('vdx_mcp_port') || '';
const token = fragment.get('vdx_mcp_token') || '';
const endpoint = `http://127.0.0.1:${port}/v1/jobs/${jobID}`;

function log(line) {
  document.getElementById('log').textContent += `${line}\n`;
}

function showState(text) {
  document.title = `vdx stand-in: ${text}`;
  log(text);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One bridge request; answers {status, body}. Reads use the token header in lower case and
// writes in mixed case, as header names are case-insensitive and browsers send both.
async function bridge(method, body, tokenValue = token) {
  const headers =
    method === 'GET' ? { 'x-vdx-mcp-token': tokenValue } : { 'X-VDX-MCP-Token': tokenValue };
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const answer = await fetch(endpoint, init);
  const text = await answer.text();
  let parsed = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    // Left as text: the test shows what came back.
  }
  return { status: answer.status, body: parsed };
}

async function mustBridge(method, body) {
  const answer = await bridge(method, body);
  if (answer.status !== 200) {
    throw new Error(`${method} answered ${answer.status}: ${JSON.stringify(answer.body)}`);
  }
  return answer.body;
}

// Asks the native host once; the browser starts a host process for each message.
async function askNativeHost(message) {
  try {
    return await chrome.runtime.sendNativeMessage(NATIVE_HOST, message);
  } catch (error) {
    return { stand_in_error: String(error && error.message ? error.message : error) };
  }
}

async function checkNativeHost() {
  return {
    status: await askNativeHost({ action: 'status' }),
    configure: await askNativeHost({ action: 'configure', agents: ['codex', 'claude', 'cursor'] }),
    doctor: await askNativeHost({ action: 'doctor' }),
    misspelt: await askNativeHost({ action: 'Status' }),
    configure_none: await askNativeHost({ action: 'configure', agents: [] }),
  };
}

// A JSON object of exactly `bytes` bytes whose only key is one the bridge ignores.
function paddedBody(bytes) {
  const frame = '{"stand_in_padding":""}';
  return `${frame.slice(0, -2)}${'x'.repeat(bytes - frame.length)}${frame.slice(-2)}`;
}

// Requests the bridge must refuse, made from the page so that the browser's own rules (CORS,
// preflight) apply to the answers: the page must still be able to read each refusal.
async function probeBridge() {
  const probes = {};
  for (const [name, run] of Object.entries({
    wrong_token: () => bridge('GET', undefined, 'x'.repeat(43)),
    array_body: () => bridge('POST', '[]'),
    broken_body: () => bridge('POST', '{"status":'),
    // Bodies of exactly the 1 MiB limit and one byte more; the key is one the bridge ignores.
    body_at_limit: () => bridge('POST', paddedBody(MAX_BODY_BYTES)),
    body_over_limit: () => bridge('POST', paddedBody(MAX_BODY_BYTES + 1)),
  })) {
    try {
      probes[name] = await run();
    } catch (error) {
      probes[name] = { fetch_error: String(error) };
    }
  }
  return probes;
}

// Watches the job for the given time; true once the agent has asked to cancel.
async function cancelRequestedWithin(ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const state = await mustBridge('GET');
    if (state.cancel_requested) return true;
    if (Date.now() >= deadline) return false;
    await sleep(POLL_MS);
  }
}

async function cancel() {
  await mustBridge('POST', { status: 'cancelled' });
  showState('cancelled');
}

async function run() {
  if (!jobID || !port || !token) {
    showState('no job in the fragment');
    return;
  }
  const state = await mustBridge('GET');
  const request = state.job.request || {};
  const keywords = Array.isArray(request.keywords) ? request.keywords : [];
  const total = Math.max(keywords.length, 1);

  await mustBridge('POST', { status: 'working', started_at: new Date().toISOString() });
  showState('working');

  const result = {
    job_id: jobID,
    agent_channel: state.agent_channel,
    page_origin: location.origin,
  };
  if (jobID.startsWith('ag_')) {
    result.feature = { feature_id: request.feature_id, arguments: request.arguments };
  } else {
    result.asin = request.asin;
    result.marketplace = request.marketplace;
    result.ranks = keywords.map((keyword, i) => ({ keyword, rank: i + 1 }));
  }
  if (keywords.includes('check native host')) result.native = await checkNativeHost();
  if (keywords.includes('probe bridge')) result.probes = await probeBridge();

  await mustBridge('POST', { progress: { done: 0, total, phase: 'searching' } });
  showState('progress');

  const hold = keywords.includes('wait for cancel') ? CANCEL_HOLD_MS : HOLD_MS;
  if (await cancelRequestedWithin(hold)) {
    await cancel();
    return;
  }
  await mustBridge('POST', { status: 'completed', progress: { done: total, total }, result });
  showState('completed');
}

run().catch(async (error) => {
  showState(`failed: ${error}`);
  try {
    await bridge('POST', {
      status: 'failed',
      error: { code: 'stand_in_error', message: String(error) },
    });
  } catch {
    // The bridge is unreachable: the agent sees the job time out instead.
  }
});
