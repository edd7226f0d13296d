// The helper started for a page's tests: on a free port, for one allowed origin, with the pairing
// code it prints and the session token it keeps.

import { freePort, ON_WINDOWS, User, waitFor } from "./program.mjs";
import { probe } from "./page_client.mjs";

export const ORIGIN = "http://127.0.0.1:5173";

export class RunningHelper {
  /** `before` may prepare the user's data folder before the helper starts. */
  static async start({ env = {}, origin = ORIGIN, args = [], before = () => {}, program } = {}) {
    const running = new RunningHelper();
    running.port = await freePort();
    running.origin = origin;
    running.user = new User(env);
    before(running.user);
    running.process = running.user.start(
      ["--port", String(running.port), "--allow-origin", origin, ...args],
      { program },
    );
    const helper = { program: running.process };
    await waitFor("the pairing code", () => running.code, undefined, helper);
    await waitFor("the probe", () => probe(running.port, origin).catch(() => false), undefined, helper);
    // Under Wine the tray comes last and, on a busy machine, after the first requests: a test that
    // reads the log gets it whole.
    if (ON_WINDOWS) await waitFor("the tray", () => running.log.includes("tray icon shown\n"), undefined, helper);
    return running;
  }

  /** The pairing code printed last. */
  get code() {
    const codes = [...this.process.stderr.matchAll(/Pairing code: (\d{4}) (\d{4})/g)];
    return codes.length ? codes.at(-1)[1] + codes.at(-1)[2] : undefined;
  }

  get codesPrinted() {
    return [...this.process.stderr.matchAll(/Pairing code: /g)].length;
  }

  get token() {
    return this.user.read("session-token").trim();
  }

  get log() {
    return this.process.stderr;
  }

  /** Quits the helper as the system asks a program to, and resolves to its exit code. */
  stop() {
    return this.user.quit(this.process, this.port);
  }
}
