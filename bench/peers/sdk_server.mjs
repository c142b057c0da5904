// Benchmark peer: an MCP server with the connector's three keyword-rank tools, written with the
// official TypeScript SDK (McpServer over StdioServerTransport). The tools answer at once; the
// benchmarks measure start-up and message handling, not the work behind the tools.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'velmora', version: '0.5.3' });
const view = (status) => ({
  content: [{ type: 'text', text: JSON.stringify({ status }) }],
  structuredContent: { status },
});
const jobID = z.string().regex(/^rk_[a-f0-9]+$/);

server.registerTool(
  'start_keyword_rank_check',
  {
    description: 'Start an Amazon keyword-rank check for an ASIN.',
    inputSchema: {
      asin: z.string().regex(/^[0-9A-Za-z]{10}$/),
      keywords: z.array(z.string().min(1).max(120)).min(1).max(200),
      marketplace: z.enum(['com', 'ca', 'co.jp', 'co.uk', 'fr', 'it', 'de', 'es', 'in', 'com.mx', 'com.au']).optional(),
    },
  },
  async () => view('opening_extension'),
);
server.registerTool(
  'get_keyword_rank_check',
  {
    description: 'Continue a keyword-rank check.',
    inputSchema: { job_id: jobID, after_updated_at: z.string().optional(), wait_ms: z.number().int().min(0).max(25000).optional() },
  },
  async () => view('running'),
);
server.registerTool(
  'cancel_keyword_rank_check',
  { description: 'Cancel a keyword-rank check.', inputSchema: { job_id: jobID } },
  async () => view('running'),
);

await server.connect(new StdioServerTransport());
