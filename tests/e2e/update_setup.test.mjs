// The setup program under Wine: a silent install for the user alone, the installed helper running
// from it, and a silent uninstall that removes the start with Windows entry and keeps the data.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import {
  built, freePort, nativePath, ON_WINDOWS, temporaryFolder, User, waitFor,
} from "./support/program.mjs";

const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaHelper";

function reg(...args) {
  try {
    return execFileSync("wine", ["reg", ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

test("the setup program installs silently, and uninstalling removes the Run value", {
  skip: !ON_WINDOWS,
}, async () => {
  // The helper's tray icon goes to the display that ./dev gives the prefix's desktop.
  const user = new User();
  // NSIS reads /D= only unquoted, and Wine quotes an argument with a blank.
  const folder = path.join(temporaryFolder(), "NorvaHelper");
  const setup = await user.run(["/S", `/D=${nativePath(folder)}`], { program: built("bin/norva-setup") });
  assert.equal(setup.code, 0);
  assert.deepEqual(
    fs.readdirSync(folder).sort(),
    ["install.json", "norva-helper.exe", "norva-update.exe", "packages", "uninstall.exe"],
  );
  const installed = JSON.parse(fs.readFileSync(path.join(folder, "install.json"), "utf8"));
  assert.equal(installed.id, "NorvaHelper");
  assert.equal(installed.channel, "windows-x64");
  assert.match(reg("query", UNINSTALL_KEY, "/v", "QuietUninstallString"), /uninstall\.exe" \/S/);

  // The installed helper finds its installation and starts its update thread.
  const program = path.join(folder, "norva-helper.exe");
  const port = await freePort();
  const running = user.start(["--port", String(port)], { program });
  const started = new RegExp(`update: NorvaHelper ${installed.version.replaceAll(".", "\\.")} on the stable channel`);
  await waitFor("the installed helper", () => started.test(user.log));
  await running.stop("SIGKILL");

  const command = `"${nativePath(program)}" --port ${port}`;
  reg("add", RUN_KEY, "/v", "NorvaHelper", "/d", command, "/f");
  assert.match(reg("query", RUN_KEY, "/v", "NorvaHelper") ?? "", /NorvaHelper/);

  const uninstall = await user.run(["/S", `_?=${nativePath(folder)}`], {
    program: path.join(folder, "uninstall.exe"),
  });
  assert.equal(uninstall.code, 0);
  assert.equal(reg("query", RUN_KEY, "/v", "NorvaHelper"), null);
  assert.equal(reg("query", UNINSTALL_KEY), null);
  assert.ok(!fs.existsSync(program));
  assert.match(user.log, /uninstall: start with Windows removed\n/);
  assert.ok(fs.existsSync(path.join(user.dataFolder, "logs", "helper.log")), "the data folder stays");
});
