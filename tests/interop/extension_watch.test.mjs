// A page that reads its job but never reports is closed by the connector after 15 seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));

test('a job the extension never takes over ends as extension_not_detected', async () => {
  const home = mkdtempSync(join(tmpdir(), 'vdx-interop-'));
  const env = {
    ...process.env,
    HOME: home,
    VDX_BROWSER_PATH: join(here, 'standin-browser.mjs'),
    STANDIN_MODE: 'read',
  };
  const client = new Client({ name: 'claude-code', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: process.env.VDX_CONNECTOR, args: ['serve'], env }));
  try {
    const started = await client.callTool({
      name: 'start_keyword_rank_check',
      arguments: { asin: 'B0ABCDEFGH', keywords: ['lamp'] },
    });
    let view = started.structuredContent;
    const begun = Date.now();
    while (view.status === 'opening_extension' && Date.now() - begun < 40000) {
      const polled = await client.callTool(
        { name: 'get_keyword_rank_check', arguments: { job_id: view.job_id, after_updated_at: view.updated_at } },
        undefined,
        { timeout: 60000 },
      );
      view = polled.structuredContent;
    }
    assert.equal(view.status, 'extension_not_detected');
    assert.deepEqual(view.error, {
      code: 'extension_not_detected',
      message: 'Vendrix did not connect. Install or enable the extension, then start a new query.',
    });
    // The closed job no longer blocks a new start.
    const next = await client.callTool({
      name: 'start_keyword_rank_check',
      arguments: { asin: 'B0ABCDEFGH', keywords: ['lamp'] },
    });
    assert.equal(next.isError, false);
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
});
