// Under Wine, the tray's "Restart to update to <version>": the downloaded release is swapped in and
// the helper comes back with its arguments. The tray needs a display from the Wine prefix's first
// start, so this test makes a prefix of its own.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { chooseInTray, freePort, HELPER, ON_WINDOWS, Process, temporaryFolder, User, waitFor } from "./support/program.mjs";
import { Feed, install, release, trustInWine, wineProcessesIn } from "./support/update_feed.mjs";

test("the tray restarts into a downloaded release with the same arguments", {
  skip: !ON_WINDOWS,
}, async () => {
  const display = new Process("Xvfb", ["-displayfd", "1", "-nolisten", "tcp"]);
  const number = await waitFor("the display", () => /^(\d+)\n/.exec(display.stdout)?.[1]);
  const wine = {
    WINEPREFIX: path.join(temporaryFolder(), "prefix"),
    DISPLAY: `:${number}`,
  };
  const env = { ...process.env, ...wine };
  execFileSync("wineboot", ["-i"], { env, stdio: "ignore" });
  execFileSync("wine", ["reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", "%TEST_APPDATA%", "/f"], { env, stdio: "ignore" });
  // As in the tests' own prefix: Wine would wait 2 s for a window manager at each hidden window.
  execFileSync("wine", ["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"],
    { env, stdio: "ignore" });

  const feed = await Feed.start();
  const program = fs.readFileSync(HELPER);
  const entry = release("0.2.0", program);
  feed.releases.stable = [entry];
  feed.files.set(entry.FileName, program);
  trustInWine(feed.certificate, env);
  const installed = install("0.1.0");
  const user = new User({ ...wine, NORVA_UPDATE_URL: feed.base });
  const port = await freePort();
  try {
    const helper = user.start(["--port", String(port)], { program: installed.helper });
    await waitFor("the download", () => {
      // A check that failed comes again only an hour later.
      const failed = /update: (check failed|download of .* failed).*/.exec(user.log);
      if (failed) throw new Error(`the helper did not get the release: ${failed[0]}`);
      return user.log.includes("update: 0.2.0 downloaded, applied at the next start");
    }, 60_000, { program: helper });
    await waitFor("the tray", () => user.log.includes("tray icon shown"), undefined, { program: helper });
    // The menu shows the restart item at its next turn; it is the one above Quit.
    await sleep(1000);
    const xdotool = (...args) => execFileSync("xdotool", args, { env });
    const asked = "update: restart to update asked from the tray\n";
    await chooseInTray("the restart item", {
      open: () => xdotool("mousemove", "12", "32", "click", "3"),
      choose: async () => {
        xdotool("key", "Up");
        await sleep(200);
        xdotool("key", "Up");
        await sleep(200);
        xdotool("key", "Return");
      },
      heard: () => user.log.includes(asked),
      program: helper,
      env,
    });

    await waitFor("the swap", () => installed.version === "0.2.0", 60_000);
    await waitFor("the restarted helper", () => user.log.includes("update: NorvaHelper 0.2.0 on the stable channel"), 60_000);
    assert.ok(user.log.includes(asked), user.log);
    assert.match(user.log, /update: norva_installer INFO: applying 0\.2\.0\n.*update: norva_installer INFO: 0\.2\.0 applied\n/s);
    assert.match(user.log, new RegExp(`claimed 127\\.0\\.0\\.1:${port}\\n(.|\\n)*claimed 127\\.0\\.0\\.1:${port}\\n`));
    assert.deepEqual(fs.readFileSync(installed.helper), program);
  } finally {
    for (const pid of wineProcessesIn(installed.root)) process.kill(pid, "SIGKILL");
    try {
      execFileSync("wineserver", ["-k"], { env, stdio: "ignore" });
    } catch {
      // The prefix's server had already gone.
    }
    await feed.stop();
    await display.stop();
  }
});
