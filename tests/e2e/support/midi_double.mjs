// Under Wine, which has no MIDI device: copies of built programs beside the test's winmm.dll,
// which shows one input, "Norva test keys", that plays the given short messages over and over, one
// every 250 ms. A program started from the copy with `env` loads it instead of the system's.

import fs from "node:fs";
import path from "node:path";

import { BUILD, built, EXE, ROOT, temporaryFolder } from "./program.mjs";

export const DOUBLE_INPUT = "Norva test keys";

/** `names` are built programs, as `built` takes them; `messages` are hex texts of three bytes. */
export function withMidiDouble(names, messages) {
  const folder = temporaryFolder();
  fs.copyFileSync(path.join(ROOT, "build", BUILD, "tests/midi_double/winmm.dll"), path.join(folder, "winmm.dll"));
  const programs = {};
  for (const name of names) {
    programs[name] = path.join(folder, path.basename(name) + EXE);
    fs.copyFileSync(built(name), programs[name]);
  }
  const overrides = [process.env.WINEDLLOVERRIDES, "winmm=n,b"].filter(Boolean).join(";");
  return { programs, env: { WINEDLLOVERRIDES: overrides, NORVA_MIDI_DOUBLE_MESSAGES: messages.join(",") } };
}
