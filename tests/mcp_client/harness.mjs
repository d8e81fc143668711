// Starts NorvaneMCP under the official MCP SDK client, in a sandbox of its own.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ChildProcess } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// Above the pipe client's own limits (1 s to connect, 10 s for a reply), so a
// slow answer shows as the server's result rather than as a client timeout.
export const CALL_TIMEOUT_MS = 15_000;

export function programPath() {
  const path = process.env.NORVANE_MCP;
  if (!path) {
    throw new Error('NORVANE_MCP is not set: point it at the built NorvaneMCP program, '
      + 'e.g. NORVANE_MCP=build/sdk/NorvaneMCP node --test tests/mcp_client/');
  }
  try {
    accessSync(path, constants.X_OK);
  } catch {
    throw new Error(`NORVANE_MCP=${path} is not an executable program`);
  }
  return resolve(path);
}

const SANITIZER_SETTINGS = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

// Fresh data, shared and runtime folders, so that no instance of the user's
// is seen and nothing of the test is left behind.
export class Sandbox {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'norvane-mcp-'));
    this.home = join(this.root, 'home');
    this.shared = join(this.root, 'shared');
    this.runtime = join(this.root, 'runtime');
    for (const dir of [this.home, this.shared]) mkdirSync(dir);
    mkdirSync(this.runtime, { mode: 0o700 });
  }

  // The transport keeps only HOME, PATH and a few others of the test's own
  // environment, so everything the program reads is given here.
  env(extra = {}) {
    const env = {
      ...extra,
      HOME: this.root,
      KELDRIN_HOME: this.home,
      KELDRIN_SHARED_HOME: this.shared,
      XDG_RUNTIME_DIR: this.runtime,
      QT_QPA_PLATFORM: 'offscreen',
    };
    // A sanitizer build reports to the settings the test run was given.
    for (const name of SANITIZER_SETTINGS) {
      if (process.env[name]) env[name] = process.env[name];
    }
    return env;
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

// A transport that passes everything through to the stdio transport, asks
// for a chosen protocol version in `initialize`, and notes the version the
// client settled on.
class VersionTransport {
  constructor(inner, askedVersion) {
    this.inner = inner;
    this.askedVersion = askedVersion;
    this.negotiatedVersion = undefined;
  }

  async start() {
    this.inner.onmessage = (message, extra) => this.onmessage?.(message, extra);
    this.inner.onerror = (error) => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
    await this.inner.start();
  }

  send(message, options) {
    if (this.askedVersion && message.method === 'initialize') {
      message = { ...message, params: { ...message.params, protocolVersion: this.askedVersion } };
    }
    return this.inner.send(message, options);
  }

  setProtocolVersion(version) {
    this.negotiatedVersion = version;
  }

  close() {
    return this.inner.close();
  }
}

function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

// One NorvaneMCP process with a connected client.
export class McpSession {
  // `prepare(sandbox)` may set up files in the sandbox and returns settings
  // that join the program's environment.
  static async open({ askedVersion, prepare } = {}) {
    const session = new McpSession();
    try {
      await session._open(askedVersion, prepare);
    } catch (error) {
      await session.transport?.close();
      session.sandbox?.remove();
      throw new Error(`${error.message}\nNorvaneMCP stderr:\n${session.stderr ?? ''}`, { cause: error });
    }
    return session;
  }

  async _open(askedVersion, prepare) {
    this.sandbox = new Sandbox();
    const extra = prepare ? await prepare(this.sandbox) : {};
    this.stdio = new StdioClientTransport({
      command: programPath(),
      args: [],
      env: this.sandbox.env(extra),
      stderr: 'pipe',
    });
    this.stderr = '';
    this.stdio.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.transport = new VersionTransport(this.stdio, askedVersion);
    this.client = new Client({ name: 'norvane-e2e', version: '1.0.0' });
    await this.client.connect(this.transport, { timeout: CALL_TIMEOUT_MS });
    // The SDK offers only the pid of its child; the exit status needs the
    // process object itself, which must be taken before close() drops it.
    this.child = this.stdio._process;
    if (!(this.child instanceof ChildProcess)) {
      throw new Error('the SDK transport no longer keeps its child process in _process');
    }
    this.exited = exitOf(this.child);
  }

  get negotiatedVersion() {
    return this.transport.negotiatedVersion;
  }

  callTool(name, args = {}) {
    return this.client.callTool({ name, arguments: args }, undefined, { timeout: CALL_TIMEOUT_MS });
  }

  // The tool's answer: the JSON object in its one text content.
  async answer(name, args = {}) {
    const result = await this.callTool(name, args);
    if (result.isError) {
      throw new Error(`${name} failed: ${JSON.stringify(result.content)}`);
    }
    if (result.content.length !== 1 || result.content[0].type !== 'text') {
      throw new Error(`${name}: expected one text content, got ${JSON.stringify(result.content)}`);
    }
    return { answer: JSON.parse(result.content[0].text), result };
  }

  // Closes the client (which ends the program's input) and tells how the
  // program ended.
  async close() {
    try {
      await this.client.close();
      return await this.exited;
    } finally {
      this.sandbox.remove();
    }
  }
}
