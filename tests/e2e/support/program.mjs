// Starts the built programs, on Linux or under Wine, for a user who lives in a temporary folder.
// NORVA_BUILD names the build: linux (the default), windows, asan or tsan.

import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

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
const children = new Set();

function killChildren() {
  for (const child of children) child.kill("SIGKILL");
}

// A test that fails can leave its programs running, and their pipes would keep the file's process
// waiting until the run's time is out.
if (process.env.NODE_TEST_CONTEXT) after(killChildren);

process.on("exit", () => {
  killChildren();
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

/** Resolves to the first truthy value of `condition`, which may be async. */
export async function waitFor(what, condition, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

/**
 * Runs `body` while no other test file shows a window on the test display, so that the keys sent to
 * one window cannot go to another's. A lock left by a process that ended is taken over.
 */
export async function onTheDisplay(body) {
  const lock = path.join(os.tmpdir(), `norva-display-${(process.env.DISPLAY ?? "").replace(/\W/g, "")}.lock`);
  const owner = path.join(lock, "owner");
  await waitFor("the test display", () => {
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

/** A running process with what it has printed. It is killed when the test file ends. */
export class Process {
  stdout = "";
  stderr = "";

  constructor(command, args, options = {}) {
    this.child = spawn(command, args, options);
    children.add(this.child);
    this.child.stdout?.setEncoding("utf8").on("data", (text) => (this.stdout += text));
    this.child.stderr?.setEncoding("utf8").on("data", (text) => (this.stderr += text));

    // Its own children can keep its pipes open, so the last output gets a moment and no more.
    const closed = new Promise((resolve) => this.child.on("close", resolve));
    /** Resolves to the exit code, or to the name of the signal that ended it. */
    this.exited = once(this.child, "exit").then(async ([code, signal]) => {
      children.delete(this.child);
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
