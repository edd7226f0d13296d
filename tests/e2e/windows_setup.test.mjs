// The setup program under Wine over a helper whose tray menu is open: the menu runs a loop of its
// own, which must not lose the setup's request to quit. ./dev runs this file alone, so that the
// helper's icon is the first in the tray.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import {
  built, freePort, loadFactor, nativePath, ON_WINDOWS, onTheRunValue, temporaryFolder, User, waitFor,
} from "./support/program.mjs";
import { wineProcessesIn } from "./support/update_feed.mjs";

const run = promisify(execFile);
const SETUP = built("bin/norva-setup");

function runSetup(user, folder) {
  return user.run(["/S", `/D=${nativePath(folder)}`], { program: SETUP });
}

/** The helper's menu is a shown window of its program; its tray window never shows. */
async function menuShown() {
  try {
    await run("xdotool", ["search", "--onlyvisible", "--class", "norva-helper"], { timeout: 10_000 });
    return true;
  } catch {
    return false;
  }
}

test("a silent setup over a helper whose tray menu is open quits it and starts it again", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = path.join(temporaryFolder(), "NorvaHelper");
  assert.equal((await runSetup(user, folder)).code, 0);
  const port = await freePort();
  const helper = user.start(["--port", String(port)], { program: path.join(folder, "norva-helper.exe") });
  await waitFor("the tray", () => user.log.includes("tray icon shown\n"), 60_000, { program: helper });
  await waitFor("the menu", async () => {
    if (await menuShown()) return true;
    await run("xdotool", ["mousemove", "12", "32", "click", "3"]);
    await sleep(700 * loadFactor());
    return menuShown();
  }, 60_000, { program: helper });

  const started = Date.now();
  const setup = await runSetup(user, folder);
  const seconds = (Date.now() - started) / 1000;
  assert.equal(setup.code, 0, `the setup failed after ${seconds} s; the log says:\n${user.log}`);
  assert.equal(await helper.exited, 0, "the helper quit as from its tray");
  assert.ok(!user.log.includes("quit from the tray"), "the menu chose nothing");
  console.log(`the setup ended after ${seconds.toFixed(1)} s`);

  await waitFor("the helper started again", () => user.log.split("tray icon shown\n").length === 3, 60_000);
  assert.equal((await user.run([String(port)], { program: built("tests/quit_helper") })).code, 0);
  await waitFor("the helper to quit", () => wineProcessesIn(folder).length === 0, 60_000);
}));
