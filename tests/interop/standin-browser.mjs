#!/usr/bin/env node
// Stand-in for a Chromium browser with the companion extension: opened with the extension page
// URL, it reads the job, reports progress, then completes the job through the loopback bridge.
// With STANDIN_MODE=read it only reads the job, like a page that never takes it over.
const url = new URL(process.argv[2]);
const fragment = new URLSearchParams(url.hash.slice(1));
const job = fragment.get('vdx_mcp_job');
const port = fragment.get('vdx_mcp_port');
const token = fragment.get('vdx_mcp_token');
const endpoint = `http://127.0.0.1:${port}/v1/jobs/${job}`;
const headers = { 'X-VDX-MCP-Token': token, 'Content-Type': 'application/json' };

async function post(changes) {
  const answer = await fetch(endpoint, { method: 'POST', headers, body: JSON.stringify(changes) });
  if (answer.status !== 200) throw new Error(`bridge answered ${answer.status}`);
  return answer.json();
}

const state = await (await fetch(endpoint, { headers })).json();
if (process.env.STANDIN_MODE === 'read') process.exit(0);
const keywords = state.job.request.keywords;
await post({ status: 'running', progress: { done: 0, total: keywords.length } });
await new Promise((resolve) => setTimeout(resolve, 300));
await post({
  status: 'completed',
  progress: { done: keywords.length, total: keywords.length },
  result: { asin: state.job.request.asin, ranks: keywords.map((keyword, i) => ({ keyword, rank: i + 1 })) },
});
