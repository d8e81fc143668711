// send_input through NorvaneMCP, as an agent sees it: the official SDK client
// calls the tool on a background instance whose session writes to one end of
// a socat pseudo-terminal pair, and the clock stops when the tool answers
// with the write's final status.
// Usage: NORVANE_MCP=build/.../NorvaneMCP node bench/bench_mcp_send.mjs [calls]
// Needs the client installed in tests/mcp_client (scripts/install-deps.sh).

import { spawn } from 'node:child_process';
import { existsSync, openSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { McpSession } from '../tests/mcp_client/harness.mjs';

const calls = Number(process.argv[2] ?? 200);

async function portPair(dir) {
  const a = join(dir, 'port-a');
  const b = join(dir, 'port-b');
  const socat = spawn('socat', [`pty,raw,echo=0,link=${a}`, `pty,raw,echo=0,link=${b}`], { stdio: 'ignore' });
  while (!(existsSync(a) && existsSync(b))) await sleep(20);
  return { a, b, socat };
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

let ports;
const mcp = await McpSession.open({
  prepare: async (sandbox) => {
    ports = await portPair(sandbox.root);
    return { KELDRIN_EXTRA_PORTS: ports.a };
  },
});
let pid;
try {
  const status = (await mcp.answer('app_status')).answer;
  pid = status.process_id;
  const session = (await mcp.answer('create_session', { name: 'bench', port: ports.a })).answer.session_id;
  await mcp.answer('connect_session', { session_id: session });
  // The peer end is held open and drained, so writes never back up.
  const peer = openSync(ports.b, 'r');
  const drain = spawn('cat', [], { stdio: [peer, 'ignore', 'ignore'] });

  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const start = process.hrtime.bigint();
    const { answer } = await mcp.answer('send_input', { session_id: session, text: `ping ${i}` });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (answer.ok !== true) throw new Error(`send_input failed: ${JSON.stringify(answer)}`);
  }
  drain.kill();
  times.sort((x, y) => x - y);
  console.log(`send_input round trip over ${calls} calls: median ${percentile(times, 0.5).toFixed(2)} ms, `
    + `p95 ${percentile(times, 0.95).toFixed(2)} ms, max ${times[times.length - 1].toFixed(2)} ms`);
} finally {
  if (pid) process.kill(pid, 'SIGTERM');
  ports?.socat.kill();
  await mcp.close();
}
