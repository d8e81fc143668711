// NorvaneMCP driven by the official MCP SDK client over stdio, with no
// Norvane instance running: the lifecycle, the tool list and its schemas,
// instance routing and the framework's error results.

import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import Ajv2020 from 'ajv/dist/2020.js';
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { CALL_TIMEOUT_MS, McpSession, programPath } from './harness.mjs';

programPath();  // fails the whole file at once with a clear message when unset

const TOOL_ORDER = [
  'list_instances', 'app_status', 'diagnose_environment', 'list_ports', 'get_session_config',
  'update_session_config', 'ensure_session', 'release_session', 'create_session', 'connect_session',
  'disconnect_session', 'send_input', 'send_raw', 'get_send_status', 'start_send_series',
  'get_send_series_status', 'cancel_send_series', 'start_capture', 'get_capture_status', 'stop_capture',
  'capture_summary', 'capture_page', 'capture_search', 'capture_event_bytes', 'capture_events',
  'capture_seek_time', 'export_capture', 'read_events', 'read_diagnostic_events', 'wait_diagnostic_events',
  'wait_events', 'wait_for_bytes', 'send_and_expect', 'read_records', 'read_record_range', 'focus_session',
];
// The tools that address no instance: all others take instance_id.
const UNROUTED = new Set([
  'list_instances', 'capture_summary', 'capture_page', 'capture_search', 'capture_event_bytes',
  'capture_events', 'capture_seek_time', 'export_capture',
]);
const JSON_TYPES = new Set(['string', 'integer', 'number', 'boolean', 'array', 'object']);
const REQUIRED = Symbol('required');

// Parameters, types and defaults that agents rely on, for a few tools that
// cover every type and both required and defaulted parameters.
const EXPECTED_PARAMS = {
  create_session: [
    ['name', 'string', REQUIRED], ['port', 'string', REQUIRED], ['baud', 'integer', 115200],
    ['data_bits', 'integer', 8], ['parity', 'string', 'none'], ['stop_bits', 'number', 1],
    ['flow', 'string', 'none'], ['rts', 'boolean', true], ['dtr', 'boolean', true],
  ],
  list_ports: [['fresh_probe', 'boolean', false]],
  update_session_config: [
    ['session_id', 'string', REQUIRED], ['changes', 'object', REQUIRED], ['expected_revision', 'string', REQUIRED],
  ],
  start_capture: [['session_ids', 'array', REQUIRED], ['direction', 'string', 'all'], ['path', 'string|null', null]],
  read_events: [
    ['after_id', 'integer', 0], ['limit', 'integer', 100], ['session_id', 'string|null', null],
    ['direction', 'string|null', null], ['epoch', 'string|null', null],
  ],
  read_record_range: [
    ['window_id', 'string', REQUIRED], ['record_id', 'integer', REQUIRED], ['field', 'string', 'text'],
    ['offset', 'integer', 0], ['length', 'integer', 4096], ['expected_view_key', 'string|null', null],
  ],
};

// "string", or "string|null" for a nullable parameter; undefined when the
// property is neither form.
function typeOf(property) {
  if (JSON_TYPES.has(property.type)) return property.type;
  const any = property.anyOf;
  if (Array.isArray(any) && any.length === 2 && JSON_TYPES.has(any[0].type) && any[1].type === 'null'
      && Object.keys(any[0]).length === 1 && Object.keys(any[1]).length === 1) {
    return `${any[0].type}|null`;
  }
  return undefined;
}

function checkSchema(ajv, tool) {
  const schema = tool.inputSchema;
  assert.equal(schema.type, 'object', `${tool.name}: inputSchema type`);
  assert.equal(typeof schema.properties, 'object', `${tool.name}: properties`);
  assert.ok(ajv.validateSchema(schema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
  ajv.compile(schema);  // strict mode: unknown keywords or required names without a property throw

  const withoutDefault = [];
  for (const [name, property] of Object.entries(schema.properties)) {
    const where = `${tool.name}.${name}`;
    assert.ok(typeOf(property), `${where}: no type in ${JSON.stringify(property)}`);
    assert.equal(typeof property.description, 'string', `${where}: description`);
    assert.ok(property.description.trim(), `${where}: empty description`);
    if ('default' in property) {
      const { default: value, ...rest } = property;
      assert.ok(ajv.validate(rest, value), `${where}: default ${JSON.stringify(value)} does not fit its type`);
    } else {
      withoutDefault.push(name);
    }
  }
  assert.deepEqual(schema.required ?? [], withoutDefault, `${tool.name}: required is the parameters without defaults`);
}

function paramsOf(tool) {
  return Object.entries(tool.inputSchema.properties).map(([name, property]) => (
    [name, typeOf(property), 'default' in property ? property.default : REQUIRED]
  ));
}

describe('NorvaneMCP without a running instance', { timeout: 4 * CALL_TIMEOUT_MS }, () => {
  let mcp;
  let tools;

  before(async () => {
    mcp = await McpSession.open();
    ({ tools } = await mcp.client.listTools(undefined, { timeout: CALL_TIMEOUT_MS }));
  });
  after(async () => {
    await mcp?.close();
  });

  it('introduces itself as Norvane with tools and nothing else', () => {
    assert.equal(mcp.negotiatedVersion, '2025-11-25');
    assert.equal(mcp.client.getServerVersion().name, 'Norvane');
    assert.match(mcp.client.getServerVersion().version, /^\d+\.\d+\.\d+/);
    assert.deepEqual(mcp.client.getServerCapabilities(), { tools: { listChanged: false } });
  });

  it('lists unique tools in the fixed order, all 36 once they are all built', () => {
    const names = tools.map((tool) => tool.name);
    assert.equal(new Set(names).size, names.length, `duplicate names in ${names}`);
    const known = names.filter((name) => TOOL_ORDER.includes(name));
    assert.deepEqual(names, known, 'tools outside the known set');
    assert.deepEqual(names, TOOL_ORDER.filter((name) => names.includes(name)), 'tools out of order');
    for (const name of ['list_instances', 'app_status', 'wait_for_bytes']) {
      assert.ok(names.includes(name), `${name} missing`);
    }
    if (names.length === TOOL_ORDER.length) {
      assert.equal(tools.filter((tool) => !UNROUTED.has(tool.name)).length, 28);
    }
  });

  it('describes every tool and gives it a valid input schema', () => {
    const ajv = new Ajv2020({ strict: true, strictRequired: true, allErrors: true });
    for (const tool of tools) {
      assert.equal(typeof tool.description, 'string', `${tool.name}: description`);
      assert.ok(tool.description.trim(), `${tool.name}: empty description`);
      checkSchema(ajv, tool);
    }
  });

  it('adds instance_id, nullable and last, to the routed tools only', () => {
    for (const tool of tools) {
      const params = paramsOf(tool);
      const routing = params.filter(([name]) => name === 'instance_id');
      if (UNROUTED.has(tool.name)) {
        assert.deepEqual(routing, [], `${tool.name} takes no instance_id`);
      } else {
        assert.deepEqual(params.at(-1), ['instance_id', 'string|null', null], `${tool.name}: instance_id`);
        assert.equal(routing.length, 1, `${tool.name}: one instance_id`);
      }
    }
  });

  it('declares the parameters agents rely on', () => {
    for (const [name, expected] of Object.entries(EXPECTED_PARAMS)) {
      const tool = tools.find((t) => t.name === name);
      assert.ok(tool, `${name} missing`);
      assert.deepEqual(paramsOf(tool).slice(0, -1), expected, name);
    }
    assert.deepEqual(paramsOf(tools.find((t) => t.name === 'list_instances')), []);
  });

  it('lists no instances and starts none', async () => {
    const { answer, result } = await mcp.answer('list_instances');
    assert.deepEqual(answer, { ok: true, instances: [] });
    assert.deepEqual(result.structuredContent, answer);
    assert.deepEqual((await mcp.answer('list_instances')).answer, answer, 'a second listing still finds none');
  });

  it('answers instance_not_running for a numbered instance that does not run', async () => {
    // One tool that may start the main instance and two that never do: a
    // numbered target is never started by either.
    for (const name of ['app_status', 'read_events', 'get_capture_status']) {
      const { answer, result } = await mcp.answer(name, { instance_id: '7' });
      assert.deepEqual(answer, { ok: false, error: 'instance_not_running', instance_id: '7' }, name);
      assert.equal(result.isError, false, `${name}: a failed answer is still a normal result`);
      assert.deepEqual(result.structuredContent, answer, name);
    }
    assert.deepEqual((await mcp.answer('list_instances')).answer.instances, []);
  });

  it('refuses instance ids that are not main or 2 to 999, without instance_id', async () => {
    for (const id of ['1', '1000', '02', '+5', ' 7', '7 ', 'abc', '', 'MAIN', '٣']) {
      for (const name of ['app_status', 'get_capture_status']) {
        const { answer } = await mcp.answer(name, { instance_id: id });
        assert.deepEqual(answer, { ok: false, error: 'invalid_instance_id' }, `${name} ${JSON.stringify(id)}`);
      }
    }
  });

  it('gives an error result for arguments of the wrong type or missing', async () => {
    const cases = [
      ['app_status', { instance_id: 7 }, 'instance_id'],
      ['app_status', { instance_id: ['7'] }, 'instance_id'],
      ['list_ports', { fresh_probe: 'yes' }, 'fresh_probe'],
      ['list_ports', { fresh_probe: 1 }, 'fresh_probe'],
      ['read_events', { after_id: '0' }, 'after_id'],
      ['read_events', { after_id: 1.5 }, 'after_id'],
      ['read_events', { limit: true }, 'limit'],
      ['read_events', { session_id: 3 }, 'session_id'],
      ['create_session', { name: 'a', port: 'b', baud: '9600' }, 'baud'],
      ['create_session', { name: 'a', port: 'b', stop_bits: '1' }, 'stop_bits'],
      ['update_session_config', { session_id: 's', changes: [], expected_revision: 'r' }, 'changes'],
      ['start_capture', { session_ids: 's' }, 'session_ids'],
      ['get_session_config', {}, 'session_id'],
      ['get_session_config', { session_id: null }, 'session_id'],
    ];
    for (const [name, args, param] of cases) {
      const what = `${name} ${JSON.stringify(args)}`;
      const result = await mcp.callTool(name, { instance_id: '7', ...args });
      assert.equal(result.isError, true, `${what}: ${JSON.stringify(result)}`);
      assert.equal(result.structuredContent, undefined, what);
      assert.equal(result.content.length, 1, what);
      assert.equal(result.content[0].type, 'text', what);
      assert.ok(result.content[0].text.includes(param), `${what}: "${result.content[0].text}" names no ${param}`);
    }
  });

  it('answers an unknown tool with a JSON-RPC invalid-params error', async () => {
    await assert.rejects(mcp.callTool('no_such_tool'), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, ErrorCode.InvalidParams);
      assert.match(error.message, /no_such_tool/);
      return true;
    });
    // The server goes on serving after the error.
    assert.deepEqual((await mcp.answer('list_instances')).answer.ok, true);
  });

  it('answers pings', async () => {
    assert.deepEqual(await mcp.client.ping({ timeout: CALL_TIMEOUT_MS }), {});
  });

  it('answers calls made at the same time, each with its own target', async () => {
    const ids = ['2', '7', '999', '1', 'x'];
    const answers = await Promise.all(ids.map((id) => mcp.answer('app_status', { instance_id: id })));
    assert.deepEqual(answers.map(({ answer }) => answer), [
      { ok: false, error: 'instance_not_running', instance_id: '2' },
      { ok: false, error: 'instance_not_running', instance_id: '7' },
      { ok: false, error: 'instance_not_running', instance_id: '999' },
      { ok: false, error: 'invalid_instance_id' },
      { ok: false, error: 'invalid_instance_id' },
    ]);
  });
});

describe('protocol version negotiation', { timeout: 4 * CALL_TIMEOUT_MS }, () => {
  // The version the client asks for, the one the server settles on, and
  // whether answers carry structuredContent under it.
  const cases = [
    ['2025-11-25', '2025-11-25', true],
    ['2025-06-18', '2025-06-18', true],
    ['2025-03-26', '2025-03-26', false],
    ['2024-11-05', '2024-11-05', false],
    ['2024-10-07', '2025-11-25', true],  // known to the SDK, not to the server
    ['1999-01-01', '2025-11-25', true],
  ];
  for (const [asked, settled, structured] of cases) {
    it(`settles on ${settled} when asked for ${asked}`, async () => {
      const mcp = await McpSession.open({ askedVersion: asked });
      try {
        assert.equal(mcp.negotiatedVersion, settled);
        const { answer, result } = await mcp.answer('list_instances');
        assert.deepEqual(answer, { ok: true, instances: [] });
        assert.equal('structuredContent' in result, structured);
      } finally {
        await mcp.close();
      }
    });
  }
});

describe('end of the program', { timeout: 4 * CALL_TIMEOUT_MS }, () => {
  it('exits 0 on its own when the client closes', async () => {
    const mcp = await McpSession.open();
    await mcp.client.ping({ timeout: CALL_TIMEOUT_MS });
    assert.deepEqual(await mcp.close(), { code: 0, signal: null }, mcp.stderr);
  });

  it('exits 0 when the client closes while calls are under way', async () => {
    const mcp = await McpSession.open();
    const pending = ['2', '7'].map((id) => mcp.answer('app_status', { instance_id: id }).catch(() => {}));
    assert.deepEqual(await mcp.close(), { code: 0, signal: null }, mcp.stderr);
    await Promise.all(pending);
  });
});
