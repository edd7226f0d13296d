// A JACK server of the tests' own on its dummy driver, which the MIDI library reaches on Linux.
// The machine's JACK registry holds eight servers, and one that was killed keeps its entry until a
// server of the same name starts: a server is named after its test file and the test display, so
// that a later run takes back what an earlier one left.

import { Process, waitFor } from "./program.mjs";

export class JackServer {
  /** `label` tells this test file's server from the others'. */
  static async start(label) {
    const server = new JackServer();
    const display = (process.env.NORVA_TEST_DISPLAY ?? "").replace(/\W/g, "");
    server.name = display ? `norva-${label}-${display}` : `norva-${label}`;
    /** What a client of this server needs in its environment. */
    server.env = { JACK_DEFAULT_SERVER: server.name, JACK_NO_AUDIO_RESERVATION: "1", JACK_NO_START_SERVER: "1" };
    const env = { ...process.env, ...server.env };
    server.daemon = new Process("jackd", ["-n", server.name, "-r", "-d", "dummy", "-r", "48000", "-p", "256"], { env });
    // A server that cannot start, as when the registry is full, ends the wait with its reason.
    await waitFor(`the JACK server ${server.name}`, async () =>
      (await new Process("jack_wait", ["-w", "-t", "1", "-s", server.name], { env }).exited) === 0,
    20_000, { program: server.daemon });
    return server;
  }

  /** Ends the server as it asks to be ended, which frees its entry in the registry. */
  stop() {
    return this.daemon.stop("SIGTERM");
  }
}
