// Two doors to the MCP endpoint for a client that can speak only plain streamable HTTP and sends no
// token of its own: one that relays each request to the endpoint with the bearer token, and one
// that carries each request through a `norva-helper mcp` bridge of its own, one bridge per session.

import { spawn } from "node:child_process";
import http from "node:http";
import readline from "node:readline";
import { randomUUID } from "node:crypto";

/** Listens on a free loopback port; resolves to the server with its `port`. */
async function listen(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.port = server.address().port;
  server.stop = () => new Promise((resolve) => server.close(resolve)).then(() => server.closeAllConnections?.());
  return server;
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

/**
 * Relays every request to the endpoint on `port` with `Authorization: Bearer <token>`. The Host
 * that names the relay is turned into the one that names the endpoint; any other Host, and every
 * Origin, goes on as it came, so that the endpoint judges them itself.
 */
export function tokenRelay(port, token) {
  return listen((incoming, outgoing) => {
    const headers = { ...incoming.headers, authorization: `Bearer ${token}` };
    const own = incoming.socket.localPort;
    for (const name of ["127.0.0.1", "localhost"]) {
      if (headers.host === `${name}:${own}`) headers.host = `${name}:${port}`;
    }
    const relayed = http.request(
      { host: "127.0.0.1", port, method: incoming.method, path: incoming.url, headers, agent: false },
      (answer) => {
        outgoing.writeHead(answer.statusCode, answer.headers);
        answer.pipe(outgoing);
      },
    );
    relayed.on("error", () => outgoing.destroy());
    incoming.pipe(relayed);
  });
}

/** One `norva-helper mcp` process, and the answers it prints, matched to requests by id. */
class Bridge {
  #waiting = new Map();

  constructor({ command, args, env }) {
    this.child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.resume();
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => this.#heard(JSON.parse(line)));
  }

  #heard(message) {
    // A batch is answered by one line that holds every answer of it.
    const key = Array.isArray(message) ? this.#batchKey(message) : JSON.stringify(message.id ?? null);
    const waiter = this.#waiting.get(key);
    if (waiter) {
      this.#waiting.delete(key);
      waiter(message);
    }
  }

  #batchKey(messages) {
    return "batch:" + JSON.stringify(messages.map((m) => m.id ?? null).filter((id) => id !== null).sort());
  }

  /** Sends `message`; resolves to its answer, or to nothing at once when none is to come. */
  send(message) {
    this.child.stdin.write(JSON.stringify(message) + "\n");
    const requests = (Array.isArray(message) ? message : [message]).filter((m) => m?.method && "id" in m);
    if (requests.length === 0) return Promise.resolve(undefined);
    const key = Array.isArray(message)
      ? "batch:" + JSON.stringify(requests.map((m) => m.id).sort())
      : JSON.stringify(message.id);
    return new Promise((resolve) => this.#waiting.set(key, resolve));
  }

  end() {
    this.child.stdin.end();
  }
}

/**
 * Serves streamable HTTP and carries each message through a bridge started by
 * `bridgeCommand()`: an initialize without a session starts a bridge, whose session the relay
 * names; DELETE ends it. Answers come as plain JSON.
 */
export async function bridgeRelay(bridgeCommand) {
  const bridges = new Map();
  const server = await listen(async (incoming, outgoing) => {
    const reply = (status, body, headers = {}) => {
      if (body === undefined) {
        outgoing.writeHead(status, headers).end();
      } else {
        outgoing.writeHead(status, { "content-type": "application/json", ...headers }).end(JSON.stringify(body));
      }
    };
    const named = incoming.headers["mcp-session-id"];
    if (incoming.method === "DELETE") {
      const bridge = bridges.get(named);
      bridges.delete(named);
      bridge?.end();
      return reply(bridge ? 200 : 404);
    }
    if (incoming.method !== "POST") return reply(405, undefined, { allow: "POST, DELETE" });
    let message;
    try {
      message = JSON.parse((await readBody(incoming)).toString("utf8"));
    } catch {
      return reply(400, { jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } });
    }
    let bridge = named && bridges.get(named);
    let session = named;
    if (!bridge) {
      if (named || message?.method !== "initialize") {
        return reply(named ? 404 : 400, { jsonrpc: "2.0", id: message?.id ?? null,
          error: { code: -32000, message: named ? "Session not found" : "no session" } });
      }
      session = randomUUID();
      bridge = new Bridge(bridgeCommand());
      bridges.set(session, bridge);
    }
    const answer = await bridge.send(message);
    return reply(answer === undefined ? 202 : 200, answer, { "mcp-session-id": session });
  });
  const stop = server.stop;
  server.stop = async () => {
    for (const bridge of bridges.values()) bridge.end();
    await stop();
  };
  return server;
}
