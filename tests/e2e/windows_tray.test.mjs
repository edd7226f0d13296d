// The tray under Wine, driven by real clicks on the test display: the pairing line copies the
// code, "Start with Windows" writes and removes the Run value, a second start finds the helper,
// and Quit ends it with 0, as a close request to its window does. ./dev runs this file alone, so
// that its icon is the first in the tray.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import { built, chooseInTray, freePort, HELPER, nativePath, ON_WINDOWS, User, waitFor } from "./support/program.mjs";

const run = promisify(execFile);
const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Where Wine's tray shows the first icon, and the rows of the menu below the pointer that opened
// it: the pairing line, "Start with Windows" and "Quit".
const ICON = { x: 12, y: 32 };
const ROW = { pairing: 28, startWithWindows: 71, quit: 123 };

async function xdotool(...args) {
  await run("xdotool", args);
}

/** Clicks `row` of the tray's menu until `heard`. */
function choose(row, what, heard, program) {
  return chooseInTray(what, {
    open: () => xdotool("mousemove", String(ICON.x), String(ICON.y), "click", "3"),
    choose: () => xdotool("mousemove", String(ICON.x + 88), String(ICON.y + row), "click", "1"),
    heard,
    program,
  });
}

async function runValue(user) {
  try {
    const { stdout } = await run("wine", ["reg", "query", RUN_KEY, "/v", "NorvaHelper"], { env: user.env });
    return /REG_SZ\s+(.*)\r?\n/.exec(stdout)?.[1] ?? null;
  } catch {
    return null;
  }
}

test("the tray copies the code, starts with Windows and quits", { skip: !ON_WINDOWS }, async () => {
  const user = new User();
  const port = await freePort();
  await user.run(["unset"], { program: built("tests/start_at_login") });
  const helper = user.start(["--port", String(port)]);
  await waitFor("the tray", () => user.log.includes("tray icon shown\n"), undefined, { program: helper });
  const code = /^Pairing code: (\d{4}) (\d{4})$/m.exec(helper.stderr);
  assert.ok(code, helper.stderr);

  let copied = null;
  await choose(ROW.pairing, "the copied code", async () => {
    const clipboard = await user.run([], { program: built("tests/clipboard_text") });
    copied = clipboard.code === 0 && clipboard.stdout;
    return copied;
  }, helper);
  assert.equal(copied, code[1] + code[2], "the 8 digits without the blank");

  await choose(ROW.startWithWindows, "the entry", () => user.log.includes("start at login: true\n"), helper);
  assert.equal(await runValue(user), `"${nativePath(HELPER)}" --port ${port}`);
  await choose(ROW.startWithWindows, "the removal", () => user.log.includes("start at login: false\n"), helper);
  assert.equal(await runValue(user), null);

  const second = await user.run(["--port", String(port)]);
  assert.equal(second.code, 0, second.stderr);
  assert.match(user.log, new RegExp(`a Norva helper already runs on port ${port}: opening Norva\n`));

  await choose(ROW.quit, "the quit", () => helper.ended !== null, helper);
  assert.equal(await helper.exited, 0);
  assert.match(user.log, /quit from the tray\n.*\] stopped\n$/s);
});

// taskkill without /F, as the system's tools close a program, sends its windows WM_CLOSE: the tray
// window takes it as a request to quit, instead of going and leaving a helper that nothing can ask.
test("a close request to the tray's window ends the helper as Quit does", { skip: !ON_WINDOWS }, async () => {
  const user = new User();
  const port = await freePort();
  const helper = user.start(["--port", String(port)]);
  await waitFor("the tray", () => user.log.includes("tray icon shown\n"), undefined, { program: helper });
  // This file runs alone, so the helper is the only one of the display's Wine prefix.
  await run("wine", ["taskkill", "/IM", "norva-helper.exe"], { env: user.env });
  await waitFor("the helper to end", () => helper.ended !== null, 20_000);
  assert.equal(await helper.exited, 0);
  assert.match(user.log, /tray icon shown\n(.|\n)*\] stopped\n$/);
});

// Without the display that holds the notification area the shell refuses the icon, and sets no
// error that would say why.
test("a tray icon that the system refuses without a reason says so", { skip: !ON_WINDOWS }, async () => {
  const user = new User({ DISPLAY: ":999" });
  const helper = await user.run(["--port", String(await freePort())]);
  assert.equal(helper.code, 1);
  assert.match(user.log, /cannot create the tray icon: the system gave no reason\n/);
});
