// The MCP endpoint on its own port with a page side that the tests play: each agent.call that the
// endpoint sends comes out here, and the test answers it, closes the link or lets it wait.
// Agents connect to it with the official MCP client, over HTTP or through `norva-helper mcp`.

import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import readline from "node:readline";

import { built, freePort, HELPER, nativePath, Process, User, waitFor } from "./support/program.mjs";

export const FIXTURE = built("tests/mcp_fixture");
export const MODERN = { versionNegotiation: { mode: { pin: "2026-07-28" } } };
export const GENERATIONS = [
  ["the session generation", {}],
  ["the stateless generation", MODERN],
];

export class McpPage {
  messages = [];
  #waiting = [];

  /** A user whose data folder holds an MCP token, and the endpoint serving it. */
  static async start({ port, user, env = {} } = {}) {
    const page = new McpPage();
    page.user = user ?? new User();
    if (!user) await page.user.run(["mcp-token"]);
    page.token = page.user.read("mcp-token").trim();
    page.port = port ?? (await freePort());
    page.env = env;
    await page.#spawn();
    return page;
  }

  async #spawn() {
    const { command, args, env } = this.user.commandFor([String(this.port), nativePath(this.user.dataFolder)], {
      program: FIXTURE,
      env: this.env,
    });
    this.process = new Process(command, args, { env });
    readline.createInterface({ input: this.process.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line);
      this.messages.push(message);
      const index = this.#waiting.findIndex((waiter) => waiter.test(message));
      if (index >= 0) this.#waiting.splice(index, 1)[0].resolve(message);
    });
    await waitFor("the fixture", () => this.messages.some((m) => m.listening));
    this.messages = [];
  }

  async restart() {
    await this.process.stop("SIGKILL");
    await this.#spawn();
  }

  /** The next message of the given type that has not been taken yet. */
  next(type = "agent.call") {
    const seen = this.messages.findIndex((m) => m.type === type && !m.taken);
    if (seen >= 0) {
      this.messages[seen].taken = true;
      return Promise.resolve(this.messages[seen]);
    }
    return new Promise((resolve) =>
      this.#waiting.push({
        test: (m) => m.type === type && !m.taken && (m.taken = true),
        resolve,
      }),
    );
  }

  order(order) {
    this.process.child.stdin.write(JSON.stringify(order) + "\n");
  }

  /** Gives an order that the fixture confirms, and resolves once it holds. */
  #confirmed(order) {
    this.order(order);
    return this.next("done");
  }

  /** Opens the page's link. */
  open() {
    return this.#confirmed({ open: true });
  }

  /** Closes the page's link: the calls waiting on it are gone. */
  close() {
    return this.#confirmed({ close: true });
  }

  /** How many calls wait for the page. */
  async waiting() {
    this.order({ count: true });
    return (await this.next("count")).waiting;
  }

  answer(id, result) {
    this.order({ answer: id, result });
  }

  get log() {
    return this.process.stderr;
  }

  stop() {
    return this.process.stop();
  }

  get url() {
    return new URL(`http://127.0.0.1:${this.port}/mcp`);
  }

  /** An official client connected over HTTP. */
  async httpClient(options = {}, name = "e2e agent") {
    const client = new Client({ name, version: "1.0.0" }, options);
    const transport = new StreamableHTTPClientTransport(this.url, {
      requestInit: { headers: { Authorization: `Bearer ${this.token}` } },
    });
    await client.connect(transport);
    return client;
  }

  /** An official client connected through `norva-helper mcp`. */
  async stdioClient(options = {}, name = "e2e agent") {
    const { command, args, env } = this.user.commandFor(["mcp", "--port", String(this.port)], {
      program: HELPER,
    });
    const transport = new StdioClientTransport({ command, args, env, stderr: "pipe" });
    const client = new Client({ name, version: "1.0.0" }, options);
    await client.connect(transport);
    client.bridgeStderr = "";
    transport.stderr?.setEncoding("utf8").on("data", (text) => (client.bridgeStderr += text));
    return client;
  }
}

/** The error object that a failed tool call carries as its text. */
export function toolError(result) {
  return result.isError ? JSON.parse(result.content[0].text) : undefined;
}
