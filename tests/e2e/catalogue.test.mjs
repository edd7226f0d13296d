// The catalogue's schemas under an independent validator: all compile, real commands and answers
// pass, and each of them fails once a single thing in it is wrong.

import assert from "node:assert/strict";
import test from "node:test";

import Ajv2020 from "ajv/dist/2020.js";

import { built, User } from "./support/program.mjs";

const printed = await new User().run([], { program: built("tests/print_catalogue") });
assert.equal(printed.code, 0, printed.stderr);
const catalogue = JSON.parse(printed.stdout);

// The formats only tell a number's width, and the marks are annotations.
const widths = ["double", "int32", "int64", "uint8", "uint16", "uint32", "uint64"];
const ajv = new Ajv2020({
  strict: true,
  allowUnionTypes: true,
  formats: Object.fromEntries(widths.map((width) => [width, true])),
  keywords: ["x-kind", "x-undo", "x-destructive"],
  code: { optimize: false },
});

const ID = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
const note = { start: 0, pitch: 60, length: 960, velocity: 100 };
const media = { hash: "ab".repeat(32), sample_rate: 48000, channels: 2, frames: 9600, name: "a" };
const mixer = { gain_db: null, pan: 0, mute: false };
const page = { total: 1, offset: 0, next_offset: null };
const source = { builtin: { id: "norva.osc_synth", version: 1 } };
const device = { id: ID, role: "instrument", enabled: true, source, name: null };
const placement = { clip: ID, start: 0, span: { length: 3840, offset: 0 } };
const lane = { target: { mixer: { param: "pan" } }, points: { 960: { value: 1, shape: "step" } } };
const snapshot = { name: "Bass 1", length: 3840, looping: null, notes: [note] };
const track = {
  name: "Bass",
  order: "a0",
  kind: "midi",
  mixer,
  output: "master",
  devices: { [ID]: { order: "a0", role: "instrument", source, params: { gain: 0.5 } } },
  clips: { [ID]: { name: "Bass 1", slot: null, content: { length: 3840, notes: [note] } } },
  placements: { [ID]: placement },
  automation: { [ID]: lane },
};
const edit = {
  track: ID,
  put: [{ id: ID, clip: ID, start: 0, frames: { length: 9600, offset: 0 } }],
  remove: [],
  clips: [],
  audio_clips: [{ id: ID, snapshot: { name: "Kick", media, start: 0, frames: 9600 } }],
  remove_clips: [],
};

// A row is a command, a good value, and faults: a path into that value with what to put there.
// `undefined` leaves the field out.
const INPUTS = [
  ["project.set_scale", { root: 11, mode: "chromatic" }, { root: 12, mode: "ionian" }],
  ["project.open_url", { url: "x".repeat(2048) }, { url: "x".repeat(2049) }],
  ["project.open_recent", { id: "x" }, { id: "" }],
  [
    "project.measure_audio",
    { from_bar: 1, to_bar: 4 },
    { from_bar: 0, to_bar: null, without: null },
  ],
  [
    "project.export_audio",
    { region: null, sample_rate: 96000 },
    { sample_rate: 44099, bit_depth: 24 },
  ],
  ["track.create", { kind: "midi", color: null }, { kind: "bus", color: "#12345" }],
  ["track.set_color", { track: ID, color: null }, { color: undefined, track: ID.toLowerCase() }],
  ["track.set_height", { track: ID, height: 176 }, { height: 177 }],
  [
    "track.restore",
    { track: ID, snapshot: track },
    {
      "snapshot/clips/first": {},
      "snapshot/mixer/solo": true,
      [`snapshot/placements/${ID}/span`]: undefined,
      [`snapshot/automation/${ID}/points/1.5`]: { value: 0, shape: "step" },
    },
  ],
  ["device.insert", { track: null, kind: "norva.filter", index: 0 }, { master: null, index: -1 }],
  ["device.set_sidechain", { device: ID, source: null }, { source: undefined }],
  [
    "preset.restore_device",
    { device: ID, params: { cutoff: 440 }, preset: { location: "factory", id: "a", name: "A" } },
    { "params/cutoff": "440", "preset/location": "cloud" },
  ],
  [
    "clip.create",
    { track: ID, at: { at: "slot", scene: ID } },
    { at: null, "at/at": "arrangement" },
  ],
  ["clip.import_audio", { track: ID, media: media.hash, at: null }, { media: "AB".repeat(32) }],
  [
    "clip.notes.add",
    { clip: ID, notes: [note, { ...note, cents: -50, chance: 0, repeat: 16 }] },
    { "notes/0/velocity": 0, "notes/0/pitch": 128, "notes/1/cents": -51, "notes/1/repeat": 0 },
  ],
  ["clip.notes.quantize", { clip: ID, notes: null, grid: 240, strength: 100 }, { strength: 50.5 }],
  ["scene.list", { limit: 5000 }, { offset: -1 }],
  ["launch.stop_all", {}, { track: ID }],
  [
    "arrangement.place",
    { clip: ID, start: 0, length: null },
    { if_occupied: null, start: undefined },
  ],
  [
    "arrangement.restore_time",
    {
      edits: [edit],
      transport: null,
      keys: { changes: [{ tick: 3840, scale: { root: 5, mode: "dorian" } }] },
      meter: [{ tick: 0, signature: { numerator: 6, denominator: 8 } }],
    },
    { "edits/0/remove": undefined, "keys/changes/0/scale/mode": "chromatic", lanes: null },
  ],
  [
    "automation.lane.create",
    { master: true, target: { device: { device: ID, param: "mix" } } },
    { "target/mixer": { param: "gain" }, target: { mixer: { param: "mute" } } },
  ],
  [
    "automation.points.add",
    { lane: ID, points: [{ tick: 0, value: -6 }] },
    { "points/0/shape": null },
  ],
  ["transport.set_tempo", { bpm: 20 }, { bpm: 999.5 }],
  ["transport.set_metronome", { gain_db: null }, { gain_db: -96.5, count_in_bars: 17 }],
  ["mixer.set_volume", { track: ID, gain_db: 6 }, { gain_db: undefined }],
  ["mixer.set_pan", { track: ID, pan: -1 }, { pan: 1.01 }],
  [
    "record.commit_take",
    { target: { at: "arrangement" }, tracks: [{ track: ID, notes: [{ ...note, start: -12 }] }] },
    { "tracks/0/notes/0/velocity": 0, quantize_strength: 101, shift_ms: null },
  ],
  [
    "record.restore",
    { clips: [{ track: ID, clip: ID, state: { snapshot, placements: [] } }] },
    { "clips/0/state/snapshot/id": ID },
  ],
  ["midi.select_input", { id: null }, { id: 5 }],
  ["live.note_on", { track: ID, note: 127, velocity: 0 }, { note: 128 }],
  ["history.undo", {}, { steps: 2 }],
  ["view.select_track", { track: null }, { track: undefined }],
  ["view.set_snap", { view: "piano_roll", snap: "half-beat" }, { snap: "third" }],
];

const OUTPUTS = [
  [
    "project.measure_audio",
    {
      start_tick: 0,
      end_tick: 3840,
      duration_secs: 2,
      mix: { peak_db: null, rms_db: null, limiter_reduction_db: 0, silenced_frames: 0 },
      without: [],
      without_mix: null,
    },
    { "mix/peak_db": undefined, without: undefined },
  ],
  [
    "track.get",
    {
      track: {
        id: ID,
        name: "Bass",
        kind: "midi",
        mixer,
        height: 300,
        solo: false,
        armed: true,
        folded: false,
        device_count: 1,
        clip_count: 1,
      },
      devices: [device],
      clips: [{ id: ID, name: "Bass 1", kind: "midi" }],
      page,
      placement_count: 0,
      lane_count: 0,
    },
    { "track/height": 65536, "devices/0/role": "bus", "page/total": undefined },
  ],
  ["device.describe", { device, in_master: false, params: { gain: 0.5 } }, { params: undefined }],
  ["preset.save", { preset: { location: "library", id: ID } }, { "preset/id": "" }],
  ["clip.audio.set_gain", { previous: null }, { previous: undefined }],
  [
    "clip.get",
    {
      track: ID,
      summary: { id: ID, name: "Kick", kind: "audio", length: null, media_missing: false },
      content: { kind: "audio", media, start: 0, frames: 9600, looping: { start: 0, end: 4800 } },
      placements: [{ id: ID, placement }],
      page,
    },
    { "content/kind": "midi", "content/media/hash": undefined },
  ],
  [
    "scene.list",
    { scenes: [{ id: ID, name: "", clips: [{ track: ID, clip: ID }] }], page },
    { "scenes/0/clips/0/clip": null },
  ],
  ["launch.clip", {}, { launched: true }],
  ["arrangement.place", { placement: ID, overwritten: 0, clip: null }, { overwritten: undefined }],
  [
    "automation.lane.list",
    { lanes: [{ id: ID, track: null, target: lane.target, point_count: 1 }], page },
    { "lanes/0/points": [] },
  ],
  ["transport.set_loop", { previous: { start: 0, end: 3840 } }, { "previous/end": undefined }],
  [
    "mixer.levels",
    {
      playing: true,
      tracks: [{ track: ID, name: "Bass", peak_db: -6, rms_db: null }],
      master: { peak_db: 1.5, rms_db: -12 },
      silenced_frames: 0,
      latency_frames: 64,
      latency_ms: 1.3,
      latency_capped: false,
    },
    { "tracks/0/rms_db": undefined, latency_frames: -1 },
  ],
  [
    "record.commit_take",
    { clips: [{ track: ID, clip: ID, created: true, notes: 8 }], dropped: 0, replaced: 0 },
    { "clips/0/notes": [note] },
  ],
  ["midi.select_input", {}, { previous: 5 }],
  ["live.input_note_on", { tracks: [] }, { tracks: null }],
  ["history.undo", { name: "track.create", author: "agent:test" }, { author: 1 }],
  ["view.set_snap", { previous: "auto" }, { previous: null }],
];

function withFault(good, path, fault) {
  const copy = JSON.parse(JSON.stringify(good));
  const keys = path.split("/");
  const last = keys.pop();
  keys.reduce((parent, key) => parent[key], copy)[last] = fault;
  return JSON.parse(JSON.stringify(copy));
}

// The tool's own schema and the root, which wants the tag as well, must give the same verdicts.
function checkRows(rows, side, root) {
  const validateRoot = ajv.compile(root);

  for (const [type, good, faults] of rows) {
    const validate = ajv.compile(catalogue.commands[type][side]);
    assert.ok(validate(good), `${type}: ${ajv.errorsText(validate.errors)}`);
    assert.ok(validateRoot({ type, ...good }), `${type} in the root`);
    assert.ok(!validate({ type, ...good }), `${type} with its tag`);
    assert.ok(!validateRoot(good), `${type} in the root without its tag`);

    for (const [path, fault] of Object.entries(faults)) {
      const bad = withFault(good, path, fault);
      assert.ok(!validate(bad), `${type} with a wrong ${path}`);
      assert.ok(!validateRoot({ type, ...bad }), `${type} in the root with a wrong ${path}`);
    }
  }
}

test("every input and output schema compiles on its own", () => {
  const schemas = Object.values(catalogue.commands).flatMap(({ input, output }) => [input, output]);
  assert.equal(schemas.length, 356);
  for (const schema of schemas) {
    ajv.compile(schema);
  }
});

test("input schemas accept real commands and refuse faulty ones", () => {
  checkRows(INPUTS, "input", catalogue.command_root);
});

test("output schemas accept real answers and refuse faulty ones", () => {
  checkRows(OUTPUTS, "output", catalogue.output_root);
});
