// The official MCP TypeScript client talks to the real connector over stdio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const connector = process.env.VDX_CONNECTOR;
assert.ok(connector, 'VDX_CONNECTOR must name the connector executable');

let home;
let client;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'vdx-interop-'));
  const env = { ...process.env, HOME: home, VDX_BROWSER_PATH: join(here, 'standin-browser.mjs') };
  delete env.VDX_EXTENSION_ID;
  const transport = new StdioClientTransport({ command: connector, args: ['serve'], env, stderr: 'inherit' });
  client = new Client({ name: 'vdx-interop', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
});

test('handshake describes the server', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'velmora', version: '0.5.3' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  const instructions = client.getInstructions();
  assert.match(instructions, /start_keyword_rank_check/);
  assert.match(instructions, /get_keyword_rank_check/);
});

test('ping', async () => {
  assert.deepEqual(await client.ping(), {});
});

const jobID = (pattern) => ({ type: 'string', pattern });
const waitMs = { type: 'integer', minimum: 0, maximum: 25000, default: 20000 };

test('lists the three keyword-rank tools with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'start_keyword_rank_check',
    'get_keyword_rank_check',
    'cancel_keyword_rank_check',
  ]);
  const [start, get, cancel] = tools;
  assert.deepEqual(start.annotations, {
    readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: true,
  });
  assert.equal(start.inputSchema.type, 'object');
  assert.equal(start.inputSchema.additionalProperties, false);
  assert.deepEqual(start.inputSchema.required, ['asin', 'keywords']);
  assert.deepEqual(Object.keys(start.inputSchema.properties).sort(), [
    'asin', 'change_postcode', 'check_all_variations', 'check_sponsored_rankings',
    'exclude_previously_viewed', 'keywords', 'marketplace', 'postcode',
  ]);
  assert.deepEqual(start.inputSchema.properties.keywords.items, { type: 'string', minLength: 1, maxLength: 120 });
  assert.deepEqual(start.inputSchema.properties.marketplace.enum, [
    'com', 'ca', 'co.jp', 'co.uk', 'fr', 'it', 'de', 'es', 'in', 'com.mx', 'com.au',
  ]);
  assert.deepEqual(get.inputSchema, {
    type: 'object',
    additionalProperties: false,
    properties: {
      job_id: jobID('^rk_[a-f0-9]+$'),
      after_updated_at: {
        type: 'string',
        description: 'updated_at from the prior nonterminal response. Pass it on follow-ups so the call waits for a change instead of returning the same state immediately.',
      },
      wait_ms: waitMs,
    },
    required: ['job_id'],
  });
  assert.deepEqual(cancel.inputSchema, {
    type: 'object', additionalProperties: false, properties: { job_id: jobID('^rk_[a-f0-9]+$') }, required: ['job_id'],
  });
  assert.deepEqual(get.annotations, {
    readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false,
  });
});

test('a malformed job id is an in-band failure', async () => {
  const result = await client.callTool({ name: 'get_keyword_rank_check', arguments: { job_id: 'rk_' } });
  assert.equal(result.isError, true);
  assert.deepEqual(result.structuredContent, {
    error: { code: 'job_not_found', message: 'Ranking-check job was not found' },
  });
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
});

test('keyword-rank check runs from start through long polls to completion', async () => {
  const started = await client.callTool({
    name: 'start_keyword_rank_check',
    arguments: { asin: 'b0abcdefgh', keywords: ['red shoes', 'Red Shoes', 'boots'], marketplace: 'CO.UK' },
  });
  assert.equal(started.isError, false);
  let view = started.structuredContent;
  assert.match(view.job_id, /^rk_[a-f0-9]{32}$/);
  assert.equal(view.status, 'opening_extension');
  assert.deepEqual(view.request.keywords, ['red shoes', 'boots']);
  assert.equal(view.request.marketplace, 'co.uk');

  const seen = [view.status];
  for (let i = 0; i < 50 && !['completed', 'failed', 'cancelled', 'extension_not_detected'].includes(view.status); i++) {
    const polled = await client.callTool(
      { name: 'get_keyword_rank_check', arguments: { job_id: view.job_id, after_updated_at: view.updated_at, wait_ms: 20000 } },
      undefined,
      { timeout: 60000 },
    );
    assert.equal(polled.isError, false);
    view = polled.structuredContent;
    if (seen.at(-1) !== view.status) seen.push(view.status);
  }
  assert.equal(view.status, 'completed', `statuses seen: ${seen.join(', ')}`);
  assert.deepEqual(view.result, {
    asin: 'B0ABCDEFGH',
    ranks: [{ keyword: 'red shoes', rank: 1 }, { keyword: 'boots', rank: 2 }],
  });
  assert.equal(view.completed_at, view.updated_at);

  const cancelled = await client.callTool({ name: 'cancel_keyword_rank_check', arguments: { job_id: view.job_id } });
  assert.equal(cancelled.structuredContent.status, 'completed');
  assert.equal(cancelled.structuredContent.cancel_requested, true);
});
