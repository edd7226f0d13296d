// Starts the built programs, on Linux or under Wine, for a user who lives in a temporary folder.
// NORVA_BUILD names the build: linux (the default), windows, asan or tsan.

import { execFile, execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, afterEach, beforeEach } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

export const BUILD = process.env.NORVA_BUILD ?? "linux";
export const ON_WINDOWS = BUILD === "windows";
export const ROOT = fileURLToPath(new URL("../../..", import.meta.url));
export const EXE = ON_WINDOWS ? ".exe" : "";

/** The path of a built program, given below the build folder and without extension. */
export function built(name) {
  return path.join(ROOT, "build", BUILD, name + EXE);
}

export const HELPER = built("bin/norva-helper");

/** A path as the program under test spells it. */
export function nativePath(file) {
  return ON_WINDOWS ? `Z:${file.replaceAll("/", "\\")}` : file;
}

const temporaryFolders = [];
// The processes still running, and those that the current test started.
const children = new Set();
let startedByTest = null;

// Each is asked to end first: one killed outright leaves behind what it would have cleaned up, such
// as a JACK server its entry in the machine's registry, which holds eight.
const END_GRACE_MS = 3000;

async function end(processes) {
  const all = [...processes];
  for (const running of all) running.child.kill("SIGTERM");
  const ended = Promise.all(all.map((running) => running.exited));
  let grace;
  await Promise.race([ended, new Promise((resolve) => (grace = setTimeout(resolve, END_GRACE_MS)))]);
  clearTimeout(grace);
  for (const running of all) if (running.ended === null) running.child.kill("SIGKILL");
  await ended;
}

if (process.env.NODE_TEST_CONTEXT) {
  // A test that fails leaves its programs running: they go with it, so that no error box or
  // helper of it is still there for the next test to find.
  beforeEach(() => (startedByTest = new Set()));
  afterEach(async (t) => {
    const started = [...startedByTest].filter((running) => children.has(running));
    startedByTest = null;
    if (!t.passed) await end(started);
  });
  // The file's own hooks come after this one and find its programs ended, so none waits for one
  // that hangs.
  after(() => end(children));
  // Registered once the file has registered its own hooks, so this comes last. A server or socket
  // that a failed test left open would keep the file's process waiting until the run's time is
  // out: once everything ran, the process ends soon, whatever is left.
  setImmediate(() =>
    after(() => {
      setTimeout(() => {
        const left = process.getActiveResourcesInfo().filter((kind) => !/^(PipeWrap|TTYWrap|Timeout)$/.test(kind));
        process.stderr.write(`the test file still held ${left.join(", ") || "timers or pipes"} after its tests: ended\n`);
        process.exit();
      }, 2000).unref();
    }),
  );
}

process.on("exit", () => {
  for (const running of children) running.child.kill("SIGKILL");
  for (const folder of temporaryFolders) {
    fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  }
});

/** A new folder, with a name that is not ASCII, that is removed when the test file ends. */
export function temporaryFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "norva-é音-"));
  temporaryFolders.push(folder);
  return folder;
}

let frenchLocales;

/**
 * What makes a program started with it speak French. Wine takes its UI language from the locale
 * of messages, which must exist: this file compiles one of its own for it.
 */
export function frenchEnv() {
  if (!ON_WINDOWS) return { LANG: "fr_FR.UTF-8" };
  if (!frenchLocales) {
    frenchLocales = temporaryFolder();
    execFileSync("localedef", ["-i", "fr_FR", "-f", "UTF-8", path.join(frenchLocales, "fr_FR.UTF-8")]);
  }
  return { LOCPATH: frenchLocales, LC_MESSAGES: "fr_FR.UTF-8" };
}

export async function freePort() {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * How much slower than a quiet machine a program runs now: a machine with more runnable threads
 * than cores gives each a share of a core. At most 4, so that a hang is still seen in time.
 */
export function loadFactor() {
  return Math.min(4, Math.max(1, os.loadavg()[0] / os.availableParallelism()));
}

/**
 * Resolves to the first truthy value of `condition`, which may be async. The limit is time on a
 * quiet machine: each moment of the wait counts less while the machine is loaded. With `program`,
 * a Process that must bring the condition about, the wait fails as soon as it has ended.
 */
export async function waitFor(what, condition, limitMs = 30_000, { program } = {}) {
  const started = Date.now();
  let before = started;
  let waited = 0;
  let peak = 1;
  for (;;) {
    if (program && program.ended !== null) {
      // What it printed just before it ended may be what was waited for.
      await program.exited;
      const value = await condition();
      if (value) return value;
      throw new Error(`${program.name} ended (${program.ended}) before ${what}; it printed:\n${program.lastOutput()}`);
    }
    const value = await condition();
    if (value) return value;
    const now = Date.now();
    const factor = loadFactor();
    peak = Math.max(peak, factor);
    waited += (now - before) / factor;
    before = now;
    if (waited > limitMs) {
      const seconds = (ms) => (ms / 1000).toFixed(1);
      const load = peak > 1 ? `, the limit of ${limitMs / 1000} s stretched up to ${peak.toFixed(1)} times by the load` : "";
      const still = program
        ? `; ${program.name} still runs, its last output ${seconds(now - program.outputAt)} s ago:\n${program.lastOutput()}`
        : "";
      throw new Error(`timed out after ${seconds(now - started)} s waiting for ${what}${load}${still}`);
    }
    await sleep(20);
  }
}

/**
 * Runs `body` while no other test file of this display, and so of its Wine prefix, holds the lock
 * `name`. A lock left by a process that ended is taken over.
 */
export async function holding(name, body) {
  const lock = path.join(os.tmpdir(), `norva-${name}-${(process.env.DISPLAY ?? "").replace(/\W/g, "")}.lock`);
  const owner = path.join(lock, "owner");
  await waitFor(`the lock on ${name}`, () => {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(owner, String(process.pid));
      return true;
    } catch {
      try {
        process.kill(Number(fs.readFileSync(owner, "utf8")), 0);
      } catch (error) {
        if (error.code === "ESRCH") fs.rmSync(lock, { recursive: true, force: true });
      }
      return false;
    }
  }, 120_000);
  try {
    return await body();
  } finally {
    fs.rmSync(lock, { recursive: true, force: true });
  }
}

/**
 * Runs `body` while no other test file shows a window on the test display, so that the keys sent to
 * one window cannot go to another's.
 */
export function onTheDisplay(body) {
  return holding("display", body);
}

/**
 * Runs `body` while no other test file changes the user's Run value or uninstall entry, which all
 * the helpers of a Wine prefix share.
 */
export function onTheRunValue(body) {
  return holding("run-value", body);
}

const run = promisify(execFile);

// xdotool waits for nothing but a window's focus; a window that never takes it ends the call.
const XDOTOOL_LIMIT_MS = 10_000;

/** The first visible window of the test display whose name matches `pattern`, once it shows. */
export function visibleWindow(pattern, limitMs, options) {
  return waitFor(`a window named ${pattern}`, () => shownWindow(pattern), limitMs, options);
}

// How many times a search that failed is made again before it gives up.
const SEARCH_TRIES = 20;

/**
 * The first visible window whose name matches `pattern` now, false when none does, or null when
 * the searches failed. Only a search that ended saying nothing counts as not found: one that failed
 * (a window closed under it, or a busy machine made it slow) says nothing of the window, and is made
 * again.
 */
export async function shownWindow(pattern) {
  for (let tries = 1; tries <= SEARCH_TRIES; tries += 1) {
    try {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", pattern], { timeout: XDOTOOL_LIMIT_MS });
      return stdout.split("\n")[0];
    } catch (error) {
      if (error.code === 1 && !error.killed && !error.stderr) return false;
      await sleep(100);
    }
  }
  return null;
}

/**
 * Focuses the window named so and types `keys`; a window that went before it took the focus is
 * looked for again. The keys go to the focus, not to the window: a key that closes it would make
 * its own release fail with BadWindow.
 */
export async function keysTo(pattern, keys, { limitMs, ...options } = {}) {
  await waitFor(`the focus on a window named ${pattern}`, async () => {
    const window = await visibleWindow(pattern, limitMs, options);
    try {
      await run("xdotool", ["windowfocus", "--sync", window], { timeout: XDOTOOL_LIMIT_MS });
      return true;
    } catch {
      return false;
    }
  }, limitMs, options);
  await run("xdotool", ["key", ...keys], { timeout: XDOTOOL_LIMIT_MS });
}

/**
 * Opens a tray icon's menu with `open`, makes a choice in it with `choose`, and does it again until
 * `heard` says that the helper acted on it: a loaded machine can show the menu after the choice
 * meant for it, which then goes nowhere. A menu left open by such a miss is closed first.
 */
export async function chooseInTray(what, { open, choose, heard, program, env }) {
  await waitFor(what, async () => {
    if (await heard()) return true;
    await run("xdotool", ["key", "Escape"], { env, timeout: XDOTOOL_LIMIT_MS });
    await open();
    await sleep(700 * loadFactor());
    await choose();
    return waitFor(what, heard, 3000).catch(() => false);
  }, 60_000, { program });
}

/**
 * A running process with what it has printed. It is killed when the test that started it fails,
 * and when the test file ends.
 */
export class Process {
  stdout = "";
  stderr = "";
  /** When it last printed, or started. */
  outputAt = Date.now();
  /** Its exit code or signal, once it has ended. */
  ended = null;

  constructor(command, args, options = {}) {
    this.child = spawn(command, args, options);
    this.name = [command, ...args].map((arg) => path.basename(arg)).join(" ");
    children.add(this);
    startedByTest?.add(this);
    this.child.stdout?.setEncoding("utf8").on("data", (text) => {
      this.stdout += text;
      this.outputAt = Date.now();
    });
    this.child.stderr?.setEncoding("utf8").on("data", (text) => {
      this.stderr += text;
      this.outputAt = Date.now();
    });

    // Its own children can keep its pipes open, so the last output gets a moment and no more.
    const closed = new Promise((resolve) => this.child.on("close", resolve));
    /** Resolves to the exit code, or to the name of the signal that ended it. */
    this.exited = once(this.child, "exit").then(async ([code, signal]) => {
      this.ended = code ?? signal;
      children.delete(this);
      await Promise.race([closed, sleep(500)]);
      this.child.stdout?.destroy();
      this.child.stderr?.destroy();
      return code ?? signal;
    });
  }

  stop(signal = "SIGTERM") {
    this.child.kill(signal);
    return this.exited;
  }

  /** The last lines that it printed, on standard error, else on standard output. */
  lastOutput(lines = 8) {
    return (this.stderr || this.stdout).trimEnd().split("\n").slice(-lines).join("\n");
  }
}

/** A user with a home and a data folder of their own. */
export class User {
  home = temporaryFolder();
  dataFolder = path.join(this.home, "norva");

  /** `env` is added to the environment of everything this user starts. */
  constructor(env = {}) {
    const folders = ON_WINDOWS
      ? { TEST_APPDATA: nativePath(this.home) }
      : { HOME: this.home, XDG_DATA_HOME: this.home, XDG_CONFIG_HOME: this.home };
    // Under Wine the tray needs the display that ./dev gives the tests; on Linux none is used.
    const display = ON_WINDOWS ? (process.env.DISPLAY ?? "") : "";
    this.env = { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "", ...folders, ...env };
  }

  /** The command, arguments and environment that start a built program as this user. */
  commandFor(args, { program = HELPER, env = {} } = {}) {
    const [command, ...rest] = ON_WINDOWS ? ["wine", program, ...args] : [program, ...args];
    return { command, args: rest, env: { ...this.env, ...env } };
  }

  start(args, options = {}) {
    const { command, args: all, env } = this.commandFor(args, options);
    return new Process(command, all, { env, stdio: options.stdio });
  }

  /** Runs a program to its end. */
  async run(args, options) {
    const running = this.start(args, options);
    const code = await running.exited;
    return { code, stdout: running.stdout, stderr: running.stderr };
  }

  /**
   * Quits the helper that this user started on `port` and resolves to its exit code: SIGTERM on
   * Linux; under Wine, where a signal would kill it, WM_QUIT to its tray's thread once it shows.
   */
  async quit(helper, port) {
    if (!ON_WINDOWS) return helper.stop("SIGTERM");
    let ended = false;
    helper.exited.then(() => (ended = true));
    await waitFor(`the helper on port ${port} to take WM_QUIT`, async () =>
      ended || (await this.run([String(port)], { program: built("tests/quit_helper") })).code === 0);
    return helper.exited;
  }

  /** A file of the data folder; empty while it is missing. */
  read(name) {
    const file = path.join(this.dataFolder, name);
    return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
  }

  get log() {
    return this.read("logs/helper.log");
  }
}
