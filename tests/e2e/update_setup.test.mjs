// The setup program under Wine: a silent install for the user alone, the installed helper running
// from it, a silent uninstall that removes the start with Windows entry and keeps the data, and
// both run while the helper runs: they ask it to quit first, and fail without a change when it
// does not, and start again what they stopped; a setup that stopped a helper starts it again. The
// uninstall entry's quiet command waits for the uninstall and tells how it ended, also after a
// self-update, which leaves the programs and the entry that the setup of its version leaves.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import {
  built, freePort, HELPER, loadFactor, nativePath, ON_WINDOWS, onTheDisplay, onTheRunValue, temporaryFolder, User, waitFor,
} from "./support/program.mjs";
import { install, processesOf, release, wineProcessesIn } from "./support/update_feed.mjs";

const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaHelper";
const SETUP = built("bin/norva-setup");

function reg(...args) {
  try {
    return execFileSync("wine", ["reg", ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

/** A value of the uninstall entry as `reg query` prints it, or null. */
function entryValue(name) {
  const found = new RegExp(`${name}\\s+REG_\\w+\\s+(.*)`).exec(reg("query", UNINSTALL_KEY, "/v", name) ?? "");
  return found ? found[1].trim() : null;
}

/** Every value of the uninstall entry, by name, as `reg query` prints them. */
function entryValues() {
  const values = {};
  for (const [, name, value] of (reg("query", UNINSTALL_KEY) ?? "").matchAll(/^\s+(\w+)\s+REG_\w+\s+(.*)$/gm)) {
    values[name] = value.trim();
  }
  return values;
}

/** Runs the setup program silently into `folder`. */
function runSetup(user, folder) {
  // NSIS reads /D= only unquoted, and Wine quotes an argument with a blank.
  return user.run(["/S", `/D=${nativePath(folder)}`], { program: SETUP });
}

function installFolder() {
  return path.join(temporaryFolder(), "NorvaHelper");
}

const readVersion = (folder) => JSON.parse(fs.readFileSync(path.join(folder, "install.json"), "utf8")).version;

/**
 * Makes what the setup installed into `folder` look like an older release: other program bytes
 * (an overlay that Windows does not read), an older version in install.json and in the entry.
 */
function makeOlder(folder) {
  const program = path.join(folder, "norva-helper.exe");
  fs.appendFileSync(program, Buffer.from("an older build\n"));
  const installed = JSON.parse(fs.readFileSync(path.join(folder, "install.json"), "utf8"));
  fs.writeFileSync(path.join(folder, "install.json"), JSON.stringify({ ...installed, version: "0.0.1" }));
  reg("add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "0.0.1", "/f");
  return { program: fs.readFileSync(program), installJson: fs.readFileSync(path.join(folder, "install.json")) };
}

/** Starts the helper installed in `folder` and waits until its tray, which setup asks, shows. */
async function startInstalled(user, folder) {
  const port = await freePort();
  const running = user.start(["--port", String(port)], { program: path.join(folder, "norva-helper.exe") });
  const shown = user.log.split("tray icon shown\n").length;
  await waitFor("the tray", () => user.log.split("tray icon shown\n").length > shown, 60_000);
  return { running, port };
}

/**
 * Installs into a new folder, puts in place of its helper a program that shows the helper's tray
 * and does not quit when asked (with `args` ["--no-tray"], that shows none), and starts that once
 * the installation looks older.
 */
async function startStubborn(user, args = []) {
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const program = path.join(folder, "norva-helper.exe");
  fs.copyFileSync(built("tests/stubborn_tray"), program);
  const before = makeOlder(folder);
  const stubborn = user.start(["120", ...args], { program });
  await waitFor("the stubborn program", () => stubborn.stdout.includes("running"), undefined, { program: stubborn });
  return { folder, program, before, stubborn };
}

test("the setup program installs silently, and uninstalling removes the Run value", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  // The helper's tray icon goes to the display that ./dev gives the prefix's desktop.
  const user = new User();
  const folder = installFolder();
  const setup = await runSetup(user, folder);
  assert.equal(setup.code, 0, `the setup failed; the log says:\n${user.log}`);
  assert.deepEqual(wineProcessesIn(folder), [], "a silent first install starts nothing");
  assert.deepEqual(
    fs.readdirSync(folder).sort(),
    ["install.json", "norva-helper.exe", "norva-update.exe", "packages", "uninstall.exe"],
  );
  const installed = JSON.parse(fs.readFileSync(path.join(folder, "install.json"), "utf8"));
  assert.equal(installed.id, "NorvaHelper");
  assert.equal(installed.channel, "windows-x64");
  assert.match(reg("query", UNINSTALL_KEY, "/v", "QuietUninstallString"), /norva-update\.exe" --uninstall \/S$/m);
  assert.equal(entryValue("DisplayVersion"), installed.version);
  // In KiB, as the system's list of programs shows it: the folder holds the two programs.
  const size = Number(entryValue("EstimatedSize"));
  const programs = fs.statSync(HELPER).size + fs.statSync(built("bin/norva-update")).size;
  assert.ok(size >= programs / 1024 && size < (programs / 1024) * 1.5, `EstimatedSize ${size}`);

  // The installed helper finds its installation and starts its update thread.
  const program = path.join(folder, "norva-helper.exe");
  const port = await freePort();
  const running = user.start(["--port", String(port)], { program });
  const started = new RegExp(`update: NorvaHelper ${installed.version.replaceAll(".", "\\.")} on the stable channel`);
  await waitFor("the installed helper", () => started.test(user.log), undefined, { program: running });
  await running.stop("SIGKILL");

  const command = `"${nativePath(program)}" --port ${port}`;
  reg("add", RUN_KEY, "/v", "NorvaHelper", "/d", command, "/f");
  assert.match(reg("query", RUN_KEY, "/v", "NorvaHelper") ?? "", /NorvaHelper/);

  const uninstall = await user.run(["/S", `_?=${nativePath(folder)}`], {
    program: path.join(folder, "uninstall.exe"),
  });
  assert.equal(uninstall.code, 0, `the uninstall failed; the log says:\n${user.log}`);
  assert.equal(reg("query", RUN_KEY, "/v", "NorvaHelper"), null);
  assert.equal(reg("query", UNINSTALL_KEY), null);
  assert.ok(!fs.existsSync(program));
  assert.match(user.log, /uninstall: start with Windows removed\n/);
  assert.ok(fs.existsSync(path.join(user.dataFolder, "logs", "helper.log")), "the data folder stays");
}));

test("the setup run over a running helper asks it to quit, replaces it and starts it again with its arguments", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const version = readVersion(folder);
  makeOlder(folder);
  const { running, port } = await startInstalled(user, folder);

  const setup = await runSetup(user, folder);
  assert.equal(setup.code, 0, `the setup failed; the log says:\n${user.log}`);
  assert.deepEqual(fs.readFileSync(path.join(folder, "norva-helper.exe")), fs.readFileSync(HELPER));
  assert.equal(readVersion(folder), version);
  assert.equal(entryValue("DisplayVersion"), version);
  assert.equal(await running.exited, 0, "the helper quit as from its tray");

  // What runs now is the new program, on the port it was given, and it knows its version.
  const started = `update: NorvaHelper ${version} on the stable channel`;
  await waitFor("the helper started again", () => user.log.includes(started), 60_000);
  assert.match(user.log, new RegExp(`claimed 127\\.0\\.0\\.1:${port}\n(.|\n)*claimed 127\\.0\\.0\\.1:${port}\n`));
  await waitFor("its tray", () => user.log.split("tray icon shown\n").length === 3, 60_000);
  assert.equal((await user.run([String(port)], { program: built("tests/quit_helper") })).code, 0);
  await waitFor("the helper to quit", () => wineProcessesIn(folder).length === 0, 60_000);
}));

// The setup says why: the helper was found and did not quit, or what runs the program could not be
// asked to. Meanwhile trays open and close, as those of helpers that start and quit beside it do.
test("a helper that does not quit, or a program that cannot be asked to, makes the setup fail and leaves the installation as it was", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const cases = [
    { args: [], why: /update: norva_installer ERROR: the helper \(process \d+\) did not quit: .*NorvaHelper is left as it is\n/ },
    {
      args: ["--no-tray"],
      why: /update: norva_installer ERROR: the program is in use by a process that could not be asked to quit: .*NorvaHelper is left as it is\n/,
    },
  ];
  for (const { args, why } of cases) {
    const user = new User();
    const { folder, program, before, stubborn } = await startStubborn(user, args);
    // The windows that come and go would fail the window searches of other test files.
    const setup = await onTheDisplay(async () => {
      const churn = user.start(["120"], { program: built("tests/tray_churn") });
      await waitFor("the trays that come and go", () => churn.stdout.includes("churning"), undefined, { program: churn });
      try {
        return await runSetup(user, folder);
      } finally {
        await churn.stop("SIGKILL");
      }
    });
    assert.equal(setup.code, 2, args.join(" "));
    assert.deepEqual(fs.readFileSync(program), before.program);
    assert.deepEqual(fs.readFileSync(path.join(folder, "install.json")), before.installJson);
    assert.equal(entryValue("DisplayVersion"), "0.0.1");
    assert.match(user.log, why);
    assert.equal(stubborn.ended, null, "the setup ended nothing");
    await stubborn.stop("SIGKILL");
  }
}));

/** Presses the button `button` of the shown window whose caption is `caption`, once there is one. */
function press(user, caption, button) {
  return waitFor(`${button} of ${caption}`, async () =>
    (await user.run([caption, button], { program: built("tests/press_button") })).code === 0, 60_000);
}

test("with its window, the setup says that the helper did not quit and tries again when asked", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const { folder, program, before, stubborn } = await startStubborn(user);

  const setup = user.start([`/D=${nativePath(folder)}`], { program: SETUP });
  await press(user, "Norva helper Setup: Installation Folder", "&Install");
  // The box has the setup's caption, which its own window has left for "...: Installing".
  const box = await waitFor("the box", async () =>
    (await user.run(["Norva helper Setup"], { program: built("tests/box_text") })).stdout, 60_000);
  assert.match(box, /^The Norva helper is still running and did not quit\. Quit it from its icon/);
  assert.deepEqual(fs.readFileSync(program), before.program);

  await stubborn.stop("SIGKILL");
  await press(user, "Norva helper Setup", "&Retry");
  await press(user, "Norva helper Setup: Completed", "&Finish");
  assert.equal(await setup.exited, 0);
  assert.deepEqual(fs.readFileSync(program), fs.readFileSync(HELPER));
  // The setup started again what it had asked to quit, here with the stubborn program's arguments.
  for (const pid of wineProcessesIn(folder)) process.kill(pid, "SIGKILL");
}));

test("a setup with its window ends by starting the helper, as its last page offers", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  const setup = user.start([`/D=${nativePath(folder)}`], { program: SETUP });
  await press(user, "Norva helper Setup: Installation Folder", "&Install");
  await press(user, "Norva helper Setup: Completed", "&Finish");
  assert.equal(await setup.exited, 0);
  try {
    // With no arguments it takes the usual port, where another test's helper may already answer.
    await waitFor("the helper", () => /tray icon shown\n|a Norva helper already runs on port 47800/.test(user.log), 60_000);
  } finally {
    for (const pid of wineProcessesIn(folder)) process.kill(pid, "SIGKILL");
  }
}));

/** How many times the helpers of this user claimed `port`. */
function claimsOf(user, port) {
  return user.log.split(`claimed 127.0.0.1:${port}\n`).length - 1;
}

test("a setup that gives up while an agent's bridge holds the program starts again the helper it stopped, says to close the agent, and a setup run after it replaces and starts that helper", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const before = makeOlder(folder);
  const program = path.join(folder, "norva-helper.exe");
  const { port } = await startInstalled(user, folder);
  const bridge = user.start(["mcp", "--port", String(port)], { program });
  // Until Wine has loaded it, the program is not yet held.
  await sleep(3000 * loadFactor());
  assert.equal(bridge.ended, null, bridge.lastOutput());

  let started = Date.now();
  const refused = await runSetup(user, folder);
  const refusedAfter = (Date.now() - started) / 1000;
  assert.equal(refused.code, 2);
  assert.deepEqual(fs.readFileSync(program), before.program, "the installation stays as it was");
  assert.match(user.log, /another process of the program holds the instance lock: .*NorvaHelper is left as it is\n/);
  // The helper that it asked to quit runs again, on the port it was given.
  await waitFor("the stopped helper started again", () => claimsOf(user, port) === 2, 60_000);
  await waitFor("its tray", () => user.log.split("tray icon shown\n").length === 3, 60_000);

  // With its window, the setup says what to close, and tries again once it is closed.
  const windowed = user.start([`/D=${nativePath(folder)}`], { program: SETUP });
  await press(user, "Norva helper Setup: Installation Folder", "&Install");
  const box = await waitFor("the box", async () =>
    (await user.run(["Norva helper Setup"], { program: built("tests/box_text") })).stdout, 90_000);
  assert.match(box, /^The Norva helper is in use by an agent, through its bridge \(norva-helper mcp\)/);
  await waitFor("the helper started again before the box", () => claimsOf(user, port) === 3, 60_000);
  await bridge.stop("SIGKILL");
  started = Date.now();
  await press(user, "Norva helper Setup", "&Retry");
  await press(user, "Norva helper Setup: Completed", "&Finish");
  assert.equal(await windowed.exited, 0);
  const replacedAfter = (Date.now() - started) / 1000;
  assert.deepEqual(fs.readFileSync(program), fs.readFileSync(HELPER));
  await waitFor("the new helper on the same port", () => claimsOf(user, port) === 4, 60_000);
  console.log(`setup with a bridge: ${refused.code} after ${refusedAfter.toFixed(1)} s, the helper ran again; after Retry without it: installed in ${replacedAfter.toFixed(1)} s`);
  await waitFor("its tray", () => user.log.split("tray icon shown\n").length === 5, 60_000);
  assert.equal((await user.run([String(port)], { program: built("tests/quit_helper") })).code, 0);
  await waitFor("the helper to quit", () => wineProcessesIn(folder).length === 0, 60_000);
}));

/**
 * Runs the uninstall entry's command as the system's list of programs does. `reg` prints the
 * folder's name, which is not ASCII, in a code page of its own, so the program's path comes from
 * the folder.
 */
function runEntryCommand(user, folder, line) {
  const [, program, rest] = /^"[^"]*\\([^"\\]+)"\s*(.*)$/.exec(line);
  return user.run(rest.split(" "), { program: path.join(folder, program) });
}

test("the uninstall entry's quiet command waits for the uninstall and gives its exit code", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const quiet = entryValue("QuietUninstallString");
  const program = path.join(folder, "norva-helper.exe");

  // An agent's bridge holds the program and the instance lock: the uninstall gives up.
  const bridge = user.start(["mcp", "--port", String(await freePort())], { program });
  // Until Wine has loaded it, the program is not yet held.
  await sleep(3000 * loadFactor());
  assert.equal(bridge.ended, null, bridge.lastOutput());
  let started = Date.now();
  const refused = await runEntryCommand(user, folder, quiet);
  const refusedAfter = Date.now() - started;
  assert.ok(fs.existsSync(program) && reg("query", UNINSTALL_KEY) !== null, "the installation stays");
  assert.notEqual(refused.code, 0, `the uninstall said it worked after ${refusedAfter} ms`);
  await bridge.stop("SIGKILL");

  started = Date.now();
  const removed = await runEntryCommand(user, folder, quiet);
  const removedAfter = Date.now() - started;
  assert.equal(removed.code, 0, `the uninstall failed after ${refused.code} in ${refusedAfter} ms; it printed ${removed.stderr}; the log says:\n${user.log}`);
  // Gone when it returns, not later.
  assert.ok(!fs.existsSync(folder), "the folder is gone");
  assert.equal(reg("query", UNINSTALL_KEY), null, "the entry is gone");
  console.log(`quiet uninstall: ${refused.code} after ${refusedAfter} ms with a bridge, ${removed.code} after ${removedAfter} ms without`);
}));

test("the uninstall run over a running helper stops it and removes its folder and entry", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const { running } = await startInstalled(user, folder);

  // As the system's list of programs runs it: the uninstaller goes on from a copy of itself.
  const uninstall = await user.run(["/S"], { program: path.join(folder, "uninstall.exe") });
  assert.equal(uninstall.code, 0, `the uninstall failed; the log says:\n${user.log}`);
  await waitFor("the folder to go", () => !fs.existsSync(folder), 60_000);
  await waitFor("the entry to go", () => reg("query", UNINSTALL_KEY) === null);
  assert.equal(await running.exited, 0);
}));

test("after a self-update the uninstall entry names the version that runs", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const program = fs.readFileSync(HELPER);
  fs.writeFileSync(path.join(folder, "packages", "9.0.0.package"), program);
  fs.writeFileSync(path.join(folder, "packages", "9.0.0.json"), JSON.stringify(release("9.0.0", program)));
  reg("add", UNINSTALL_KEY, "/v", "EstimatedSize", "/t", "REG_DWORD", "/d", "1", "/f");

  // Its start hands the kept release to the update program, which starts it again.
  const port = await freePort();
  const first = user.start(["--port", String(port)], { program: path.join(folder, "norva-helper.exe") });
  assert.equal(await first.exited, 0);
  await waitFor("the updated helper", () => user.log.includes("update: NorvaHelper 9.0.0 on the stable channel"), 60_000);
  assert.equal(readVersion(folder), "9.0.0");
  assert.equal(entryValue("DisplayVersion"), "9.0.0");
  // In KiB, the folder's files as they are now, the kept package among them.
  const files = fs.readdirSync(folder, { recursive: true }).map((name) => path.join(folder, name));
  const kib = Math.floor(files.reduce((sum, file) => sum + (fs.statSync(file).isFile() ? fs.statSync(file).size : 0), 0) / 1024);
  assert.ok(Math.abs(Number(entryValue("EstimatedSize")) - kib) <= 1, `EstimatedSize ${entryValue("EstimatedSize")}, the folder ${kib} KiB`);
  await waitFor("the tray", () => user.log.includes("tray icon shown\n"), 60_000);
  const quit = await user.run([String(port)], { program: built("tests/quit_helper") });
  assert.equal(quit.code, 0);
  await waitFor("the updated helper to quit", () => wineProcessesIn(path.dirname(folder)).length === 0, 60_000);
}));

/** The update programs that uninstalls and updates moved out into the temporary folder. */
function movedOutPrograms() {
  const temporary = path.join(process.env.WINEPREFIX, "drive_c", "users", os.userInfo().username, "Temp");
  return fs.readdirSync(temporary).filter((name) => /^norva-(update|uninstall)-[0-9a-f]{16}\.exe$/.test(name));
}

test("a self-update leaves the programs and the uninstall entry that the setup of its version leaves, so its quiet uninstall waits", {
  skip: !ON_WINDOWS,
}, () => onTheRunValue(async () => {
  const user = new User();
  const folder = installFolder();
  assert.equal((await runSetup(user, folder)).code, 0);
  const fresh = {
    entry: entryValues(),
    updateProgram: fs.readFileSync(path.join(folder, "norva-update.exe")),
    uninstaller: fs.readFileSync(path.join(folder, "uninstall.exe")),
  };
  assert.deepEqual(fresh.updateProgram, fs.readFileSync(built("bin/norva-update")));
  // As the setup of an older release left it: other programs, and its quiet command.
  makeOlder(folder);
  for (const name of ["norva-update.exe", "uninstall.exe"]) {
    fs.appendFileSync(path.join(folder, name), Buffer.from("an older build\n"));
  }
  reg("add", UNINSTALL_KEY, "/v", "QuietUninstallString", "/d", `"${nativePath(folder)}\\uninstall.exe" /S`, "/f");
  const program = fs.readFileSync(HELPER);
  fs.writeFileSync(path.join(folder, "packages", "9.0.0.package"), program);
  fs.writeFileSync(path.join(folder, "packages", "9.0.0.json"), JSON.stringify(release("9.0.0", program)));
  const movedBefore = movedOutPrograms();

  const port = await freePort();
  const first = user.start(["--port", String(port)], { program: path.join(folder, "norva-helper.exe") });
  assert.equal(await first.exited, 0);
  await waitFor("the updated helper", () => user.log.includes("update: NorvaHelper 9.0.0 on the stable channel"), 60_000);
  assert.deepEqual(fs.readFileSync(path.join(folder, "norva-update.exe")), fresh.updateProgram);
  assert.deepEqual(fs.readFileSync(path.join(folder, "uninstall.exe")), fresh.uninstaller);
  const { DisplayVersion, EstimatedSize, ...values } = entryValues();
  const { DisplayVersion: _, EstimatedSize: __, ...freshValues } = fresh.entry;
  assert.deepEqual(values, freshValues);
  assert.equal(DisplayVersion, "9.0.0");
  const movedByUpdate = movedOutPrograms().filter((name) => !movedBefore.includes(name));
  assert.equal(movedByUpdate.length, 1, "the update program that applied the release, which still ran");
  await waitFor("the tray", () => user.log.includes("tray icon shown\n"), 60_000);
  assert.equal((await user.run([String(port)], { program: built("tests/quit_helper") })).code, 0);
  await waitFor("the updated helper to quit", () => wineProcessesIn(folder).length === 0, 60_000);

  // Its quiet command now waits for the uninstall: one that gives up says so.
  const bridge = user.start(["mcp", "--port", String(port)], { program: path.join(folder, "norva-helper.exe") });
  await sleep(3000 * loadFactor());
  assert.equal(bridge.ended, null, bridge.lastOutput());
  const refused = await runEntryCommand(user, folder, entryValue("QuietUninstallString"));
  assert.equal(refused.code, 2, "the uninstall gave up");
  assert.ok(fs.existsSync(folder) && reg("query", UNINSTALL_KEY) !== null, "the installation stays");
  await bridge.stop("SIGKILL");
  const removed = await runEntryCommand(user, folder, entryValue("QuietUninstallString"));
  assert.equal(removed.code, 0, `the uninstall failed; the log says:\n${user.log}`);
  assert.ok(!fs.existsSync(folder), "the folder is gone");
  assert.equal(reg("query", UNINSTALL_KEY), null, "the entry is gone");
  // Each run removes what earlier runs moved out; the copy that runs last stays.
  const left = movedOutPrograms().filter((name) => !movedBefore.includes(name));
  assert.ok(!left.includes(movedByUpdate[0]) && left.length <= 1, `left in the temporary folder: ${left}`);
}));

// Linux has no setup program, but its update program asks the same way, with SIGTERM.
test("the update program asks the helper of an installation to quit, and only that one", {
  skip: ON_WINDOWS,
}, async () => {
  const installed = install("0.1.0");
  const user = new User();
  const port = await freePort();
  const running = user.start(["--port", String(port)], { program: installed.helper });
  const other = user.start(["--port", String(await freePort())]);
  await waitFor("both helpers", () => (running.stderr + other.stderr).split("Pairing code").length === 3);
  const quit = await user.run(["--quit-helper", installed.root], { program: built("bin/norva-update") });
  assert.equal(await running.exited, 0);
  // The other helper runs from elsewhere, but holds the same user's instance lock.
  assert.equal(quit.code, 3);
  assert.match(user.log, /update: norva_installer ERROR: another process of the program holds the instance lock: .* is left as it is\n/);
  // Giving up, it starts again the helper it stopped, as that was started.
  const claims = () => user.log.split(`claimed 127.0.0.1:${port}\n`).length - 1;
  await waitFor("the stopped helper started again", () => claims() === 2 && processesOf(installed.helper).length === 1);
  assert.equal(await other.stop(), 0);
  assert.equal((await user.run(["--quit-helper", installed.root], { program: built("bin/norva-update") })).code, 0);
  assert.deepEqual(processesOf(installed.helper), []);
});
