// An agent's whole working day through NorvaneMCP and the official SDK
// client: a background instance started on demand, two sessions on the two
// ends of a socat pseudo-terminal pair, sends and byte matching across them,
// journals and records, a send series, a capture and its file, and the
// error answers for bad arguments.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { CALL_TIMEOUT_MS, McpSession, programPath } from './harness.mjs';

programPath();

const hex = (text) => Buffer.from(text, 'latin1').toString('hex').toUpperCase();

// Two pseudo-terminals whose bytes cross: what one session writes, the other reads.
class PortPair {
  static async open(dir) {
    const pair = new PortPair();
    pair.a = join(dir, 'port-a');
    pair.b = join(dir, 'port-b');
    pair.socat = spawn('socat', [`pty,raw,echo=0,link=${pair.a}`, `pty,raw,echo=0,link=${pair.b}`],
      { stdio: 'ignore' });
    for (let waited = 0; !(existsSync(pair.a) && existsSync(pair.b)); waited += 20) {
      if (waited > 10_000) throw new Error('socat made no port pair');
      await sleep(20);
    }
    return pair;
  }

  close() {
    this.socat?.kill('SIGTERM');
  }
}

// Polls `probe` until it returns something truthy or `ms` pass.
async function eventually(probe, ms = 10_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value || Date.now() > deadline) return value;
    await sleep(50);
  }
}

describe('an agent on a background instance with a port pair', { timeout: 20 * CALL_TIMEOUT_MS }, () => {
  let mcp;
  let ports;
  let instancePid;
  let tx;  // session on port a, the sending side
  let rx;  // session on port b, made with ensure_session so that it can be released
  let capturePath;

  const ok = async (name, args = {}) => {
    const { answer } = await mcp.answer(name, args);
    assert.equal(answer.ok, true, `${name}: ${JSON.stringify(answer)}`);
    return answer;
  };

  before(async () => {
    mcp = await McpSession.open({
      prepare: async (sandbox) => {
        ports = await PortPair.open(sandbox.root);
        return { KELDRIN_EXTRA_PORTS: `${ports.a}:${ports.b}` };
      },
    });
  });
  after(async () => {
    if (instancePid) {
      try { process.kill(instancePid, 'SIGTERM'); } catch { /* already gone */ }
      await eventually(() => { try { process.kill(instancePid, 0); return false; } catch { return true; } }, 5_000);
    }
    ports?.close();
    await mcp?.close();
  });

  it('starts the background instance on the first routed call', async () => {
    const status = await ok('app_status');
    assert.equal(status.run_mode, 'background');
    assert.equal(status.visible, false);
    assert.equal(status.instance_id, 'main');
    assert.ok(Number.isInteger(status.process_id));
    instancePid = status.process_id;
    const listed = await ok('list_instances');
    assert.deepEqual(listed.instances.map((i) => i.instance_id), ['main']);
    const found = await ok('list_ports');
    const names = found.ports.map((p) => p.port);
    assert.ok(names.includes(ports.a) && names.includes(ports.b), JSON.stringify(names));
  });

  it('creates, finds and connects the two sessions', async () => {
    tx = (await ok('create_session', { name: 'tx', port: ports.a })).session_id;
    const ensured = await ok('ensure_session', { name: '  rx  ', port: ports.b });
    assert.equal(ensured.created, true);
    rx = ensured.session_id;
    const again = await ok('ensure_session', { name: 'rx', port: ports.b });
    assert.equal(again.created, false);
    assert.equal(again.session_id, rx);
    for (const id of [tx, rx]) {
      const connected = await ok('connect_session', { session_id: id });
      assert.equal(connected.state, 'connected');
    }
  });

  it('sends text and raw bytes that the other session receives', async () => {
    const sent = await ok('send_input', { session_id: tx, text: 'hello' });
    assert.equal(sent.status, 'complete');
    assert.ok(sent.queued_hex.startsWith('68 65 6C 6C 6F'), sent.queued_hex);
    const matched = await ok('wait_for_bytes', { session_id: rx, expected_hex: hex('hello'), after_id: 0 });
    assert.equal(matched.matched, true);

    const raw = await ok('send_raw', { session_id: tx, hex_bytes: '00 FF 10 0D' });
    assert.equal(raw.written_bytes, 4);
    const rawMatch = await ok('wait_for_bytes', { session_id: rx, expected_hex: '00FF100D', after_id: 0 });
    assert.equal(rawMatch.matched, true);
  });

  it('matches an answer across sessions with send_and_expect', async () => {
    const round = await ok('send_and_expect', {
      send_session_id: tx, receive_session_id: rx, send_hex: 'AA 55 01', expected_hex: 'AA5501',
    });
    assert.equal(round.receive.matched, true);
    assert.equal(round.send.status, 'complete');
  });

  it('reads the raw journal and the records of what went both ways', async () => {
    const events = await ok('read_events', { session_id: rx, direction: 'rx' });
    const received = Buffer.concat(events.events.map((e) => Buffer.from(e.hex.replace(/ /g, ''), 'hex')));
    assert.ok(received.includes(Buffer.from('hello')), received.toString('hex'));
    const sentEvents = await ok('read_events', { session_id: tx, direction: 'tx' });
    assert.ok(sentEvents.events.length >= 3);

    const records = await ok('read_records', {});
    assert.ok(records.records.some((r) => r.session_id === tx && r.direction === 'tx'), JSON.stringify(records));
    const rxRecord = records.records.find((r) => r.session_id === rx && r.direction === 'rx');
    assert.ok(rxRecord, JSON.stringify(records.records));
    const range = await ok('read_record_range', { window_id: rxRecord.window_id, record_id: rxRecord.id });
    assert.equal(typeof range.text, 'string');
  });

  it('runs a fixed series and a confirmed series to completion', async () => {
    for (const cadence of ['fixed', 'confirmed']) {
      const started = await ok('start_send_series', {
        session_id: tx, text: 'tick', count: 3, interval_ms: 50, cadence,
      });
      assert.equal(started.cadence, cadence);
      const done = await eventually(async () => {
        const status = await ok('get_send_series_status', { task_id: started.task_id });
        return status.state === 'running' || status.state === 'cancelling' ? null : status;
      });
      assert.equal(done?.state, 'completed', JSON.stringify(done));
      assert.equal(done.confirmed, 3);
    }
  });

  it('captures received bytes into a file that the capture tools read', async () => {
    const started = await ok('start_capture', { session_ids: [rx] });
    capturePath = started.path;
    assert.match(capturePath, /\.uartcap$/);
    // Bytes count from the moment every source has placed its start boundary.
    const running = await eventually(async () => (await ok('get_capture_status')).state === 'running');
    assert.ok(running, 'the capture never reported running');
    await ok('send_raw', { session_id: tx, hex_bytes: hex('captured-bytes') });
    await ok('wait_for_bytes', { session_id: rx, expected_hex: hex('captured-bytes'), after_id: 0 });
    const stopped = await ok('stop_capture');
    assert.equal(stopped.done, true, JSON.stringify(stopped));
    assert.equal((await ok('get_capture_status')).state, stopped.state);

    const summary = await ok('capture_summary', { path: capturePath });
    assert.ok(JSON.stringify(summary.sources).includes(rx), JSON.stringify(summary.sources));
    assert.ok(summary.count >= 1 && summary.bytes >= 'captured-bytes'.length, JSON.stringify(summary));
    const found = await ok('capture_search', { path: capturePath, query: 'captured-bytes' });
    assert.ok(Number.isInteger(found.index), JSON.stringify(found));
    const missing = await ok('capture_search', { path: capturePath, query: 'never-sent' });
    assert.equal(missing.index, null);
    const page = await ok('capture_events', { path: capturePath, source: rx, direction: 'rx' });
    assert.ok(page.events.length >= 1);

    const exported = await ok('export_capture', { path: capturePath, format: 'bin', source: rx, direction: 'rx' });
    assert.ok(exported.path.includes(join('home', 'exports')), exported.path);
    assert.ok(readFileSync(exported.path).includes(Buffer.from('captured-bytes')));
    assert.equal(statSync(exported.path).size, exported.bytes);
  });

  it('answers bad arguments with the error answers agents act on', async () => {
    const wrongType = await mcp.callTool('send_input', { session_id: tx, text: 5 });
    assert.equal(wrongType.isError, true);
    const { answer: outOfRange } = await mcp.answer('wait_for_bytes', {
      session_id: rx, expected_hex: '00', timeout_seconds: 31,
    });
    assert.equal(outOfRange.ok, false);
    const { answer: badHex } = await mcp.answer('send_raw', { session_id: tx, hex_bytes: 'XYZ' });
    assert.equal(badHex.ok, false);
    const { answer: badSeries } = await mcp.answer('start_send_series', {
      session_id: tx, text: 'x', count: 0, interval_ms: 50,
    });
    assert.equal(badSeries.error, 'bad_series_options');
    const wrongInstance = await mcp.callTool('app_status', { instance_id: '1000' });
    assert.ok(wrongInstance.isError || JSON.parse(wrongInstance.content[0].text).ok === false);
    const { answer: missing } = await mcp.answer('get_session_config', { session_id: 'no-such-session' });
    assert.equal(missing.error, 'not_found');
  });

  it('disconnects and releases the session it made', async () => {
    for (const id of [tx, rx]) {
      const gone = await ok('disconnect_session', { session_id: id });
      assert.equal(gone.state, 'disconnected');
    }
    const released = await ok('release_session', { session_id: rx });
    assert.equal(released.released, true);
    const { answer: notOurs } = await mcp.answer('release_session', { session_id: tx });
    assert.equal(notOurs.error, 'not_agent_created');
  });
});
