// A JACK server of the tests' own on its dummy driver, which the MIDI library reaches on Linux.
// The machine's JACK registry holds eight servers, and one that was killed keeps its entry until a
// server of the same name starts: a server is named after its test file and the test display, so
// that a later run takes back what an earlier one left, and a full registry is emptied of the
// servers that no longer run.

import fs from "node:fs";

import { Process, waitFor } from "./program.mjs";

const REGISTRY = "/dev/shm/jack-shm-registry";
const FULL = "Too many servers already active";

export class JackServer {
  /** `label` tells this test file's server from the others'; a cycle lasts `periodFrames`. */
  static async start(label, { periodFrames = 256 } = {}) {
    const display = (process.env.NORVA_TEST_DISPLAY ?? "").replace(/\W/g, "");
    const name = display ? `norva-${label}-${display}` : `norva-${label}`;
    try {
      return await JackServer.run(name, periodFrames);
    } catch (error) {
      if (!error.message.includes(FULL)) throw error;
      // Servers that were killed fill it: each is started again under its name and asked to end,
      // which frees its entry. One that another program starts meanwhile is left to it.
      for (const stale of await stoppedServers()) {
        await JackServer.run(stale).then((server) => server.stop(), () => {});
      }
      return JackServer.run(name, periodFrames);
    }
  }

  /** A server of this name; one that cannot start ends the wait with its reason. */
  static async run(name, periodFrames = 256) {
    const server = new JackServer();
    server.name = name;
    /** What a client of this server needs in its environment. */
    server.env = { JACK_DEFAULT_SERVER: name, JACK_NO_AUDIO_RESERVATION: "1", JACK_NO_START_SERVER: "1" };
    const env = { ...process.env, ...server.env };
    server.daemon = new Process("jackd", ["-n", name, "-r", "-d", "dummy", "-r", "48000", "-p", String(periodFrames)], { env });
    await waitFor(`the JACK server ${name}`, async () =>
      (await new Process("jack_wait", ["-w", "-t", "1", "-s", name], { env }).exited) === 0,
    20_000, { program: server.daemon });
    return server;
  }

  /** Ends the server as it asks to be ended, which frees its entry in the registry. */
  stop() {
    return this.daemon.stop("SIGTERM");
  }
}

/** The servers of this user that the registry names and that no longer run. */
async function stoppedServers() {
  const registry = fs.existsSync(REGISTRY) ? fs.readFileSync(REGISTRY, "latin1") : "";
  const names = [...registry.matchAll(new RegExp(`jack-${process.getuid()}:([^:\\0]+):`, "g"))].map((m) => m[1]);
  const stopped = [];
  for (const name of new Set(names)) {
    const check = new Process("jack_wait", ["-c", "-s", name], { env: { ...process.env, JACK_NO_START_SERVER: "1" } });
    await check.exited;
    if (check.stdout.startsWith("not running")) stopped.push(name);
  }
  return stopped;
}
