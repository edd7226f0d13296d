// A page's side of the helper's loopback protocol, written from the protocol itself: the probe,
// pairing, the page session and control links, engine frames, and the status report.

import net from "node:net";
import { once } from "node:events";
import WebSocket from "ws";

import { loadFactor } from "./program.mjs";

export const PROTOCOL = 69;

/** One open link, with its messages in arrival order: JSON texts parsed, binaries as Buffers. */
export class Link {
  messages = [];
  waiters = [];
  closed = null;

  constructor(socket) {
    this.socket = socket;
    socket.on("message", (data, isBinary) => {
      this.deliver(isBinary ? { binary: Buffer.from(data) } : { json: JSON.parse(data.toString()) });
    });
    socket.on("close", (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.deliver(null);
    });
  }

  deliver(item) {
    if (item) this.messages.push(item);
    for (const wake of this.waiters.splice(0)) wake();
  }

  /**
   * The next message that matches, waiting at most `limitMs` of a quiet machine's time; taken off
   * the list.
   */
  async next(match = () => true, limitMs = 5000) {
    const deadline = Date.now() + limitMs * loadFactor();
    for (;;) {
      const index = this.messages.findIndex(match);
      if (index >= 0) return this.messages.splice(index, 1)[0];
      if (this.closed) throw new Error(`the link closed (${this.closed.code}) before the message`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error("no such message in time");
      // A timer left behind would hold the test file open for as long as the limit.
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  /** The next JSON message, of `type` when given. */
  async json(type, limitMs) {
    const found = await this.next((m) => m.json && (!type || m.json.type === type), limitMs);
    return found.json;
  }

  binaries() {
    return this.messages.filter((m) => m.binary);
  }

  send(value) {
    this.socket.send(typeof value === "string" ? value : JSON.stringify(value));
  }

  sendBinary(bytes) {
    this.socket.send(bytes, { binary: true });
  }

  async waitClosed(limitMs = 5000) {
    const deadline = Date.now() + limitMs * loadFactor();
    while (!this.closed) {
      if (Date.now() > deadline) throw new Error("the link stayed open");
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 50);
      });
    }
    return this.closed;
  }

  close() {
    this.socket.close();
  }
}

/** Opens a route of the helper as a page of `origin` would. */
export async function open(port, route, { origin, token, host = `127.0.0.1:${port}` } = {}) {
  const query = token === undefined ? "" : `?token=${token}`;
  const socket = new WebSocket(`ws://127.0.0.1:${port}${route}${query}`, {
    origin,
    headers: { host },
    perMessageDeflate: false,
  });
  const link = new Link(socket);
  await Promise.race([
    once(socket, "open"),
    once(socket, "unexpected-response").then(([, response]) => {
      throw Object.assign(new Error(`refused with ${response.statusCode}`), { response });
    }),
    once(socket, "error").then(([error]) => {
      throw error;
    }),
  ]);
  return link;
}

/** The probe's one message. */
export async function probe(port, origin) {
  const link = await open(port, "/probe", { origin });
  const message = await link.json("probe");
  await link.waitClosed();
  return message;
}

/** Pairs with the code and gives the session token. */
export async function pair(port, origin, code) {
  const link = await open(port, "/pair", { origin });
  link.send({ type: "pair", code });
  const answer = await link.json();
  if (answer.type !== "paired") throw new Error(`pairing refused: ${JSON.stringify(answer)}`);
  link.close();
  return answer.token;
}

/** The raw answer to a hand-written request head, until the helper closes or `limitMs` passes. */
export async function rawRequest(port, head, limitMs = 3000) {
  const socket = net.connect(port, "127.0.0.1");
  await once(socket, "connect");
  socket.write(head);
  const chunks = [];
  socket.on("data", (chunk) => chunks.push(chunk));
  await Promise.race([once(socket, "close"), new Promise((r) => setTimeout(r, limitMs))]);
  socket.destroy();
  return Buffer.concat(chunks).toString("latin1");
}

/** The head of a WebSocket opening. */
export function upgradeHead(target, { host, origin, extra = [] }) {
  const lines = [
    `GET ${target} HTTP/1.1`,
    ...(host === undefined ? [] : [`Host: ${host}`]),
    "Connection: Upgrade",
    "Upgrade: websocket",
    "Sec-WebSocket-Version: 13",
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
    ...(origin === undefined ? [] : [`Origin: ${origin}`]),
    ...extra,
  ];
  return lines.join("\r\n") + "\r\n\r\n";
}

// Engine frames: a 16-byte little-endian header (version 1, reserved 0, kind, epoch, reserved 0,
// payload length, index in the batch), the payload, then zeros up to a multiple of four.

/** One message: its kind and payload bytes. */
export const engine = {
  reset: (epoch) => ({ kind: 0, payload: Buffer.alloc(0), epoch }),
  setTransport(tempo, numerator = 4, denominator = 4, quantize = 3) {
    const payload = Buffer.alloc(11);
    payload.writeDoubleLE(tempo, 0);
    payload.writeUInt8(numerator, 8);
    payload.writeUInt8(denominator, 9);
    payload.writeUInt8(quantize, 10);
    return { kind: 1, payload };
  },
  addTrack(track, audio = false) {
    const payload = Buffer.alloc(5);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt8(audio ? 1 : 0, 4);
    return { kind: 10, payload };
  },
  /** A device of the given kind number in a chain slot, with the given [id, value] parameters. */
  insertDevice(track, slot, kind, params = []) {
    const payload = Buffer.alloc(10 + 8 * params.length);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt16LE(slot, 4);
    payload.writeUInt32LE(kind, 6);
    params.forEach(([id, value], j) => {
      payload.writeUInt32LE(id, 10 + 8 * j);
      payload.writeFloatLE(value, 14 + 8 * j);
    });
    return { kind: 20, payload };
  },
  /** Lane `lane` of a track's device parameter, through points {tick, value, shape}. */
  deviceLane(lane, track, slot, param, points) {
    const payload = Buffer.alloc(27 + 13 * points.length);
    payload.writeUInt32LE(lane, 0);
    payload.writeUInt32LE(track, 4);
    payload.writeUInt16LE(slot, 9);
    payload.writeUInt32LE(param, 11);
    payload.writeUInt32LE(points.length, 19);
    payload.writeUInt32LE(points.length, 23);
    points.forEach((point, i) => {
      const at = 27 + 13 * i;
      payload.writeBigInt64LE(BigInt(point.tick), at);
      payload.writeFloatLE(point.value, at + 8);
      payload.writeUInt8(point.shape ?? 0, at + 12);
    });
    return { kind: 60, payload };
  },
  play(tick = 0n) {
    const payload = Buffer.alloc(8);
    payload.writeBigInt64LE(BigInt(tick), 0);
    return { kind: 80, payload };
  },
  stopPlaying: () => ({ kind: 81, payload: Buffer.alloc(0) }),
  setTrackArm(track, on) {
    const payload = Buffer.alloc(5);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt8(on ? 1 : 0, 4);
    return { kind: 14, payload };
  },
  /** A MIDI clip that does not loop, its notes {start, length, pitch, velocity} in ticks. */
  setMidiClip(clip, length, notes) {
    const payload = Buffer.alloc(41 + 21 * notes.length);
    payload.writeUInt32LE(clip, 0);
    payload.writeBigInt64LE(BigInt(length), 4);
    payload.writeUInt32LE(notes.length, 33);
    payload.writeUInt32LE(notes.length, 37);
    notes.forEach((note, i) => {
      const at = 41 + 21 * i;
      payload.writeBigInt64LE(BigInt(note.start), at);
      payload.writeBigInt64LE(BigInt(note.length), at + 8);
      payload.writeUInt8(note.pitch, at + 16);
      payload.writeUInt8(note.velocity ?? 100, at + 17);
      payload.writeUInt8(100, at + 19);
      payload.writeUInt8(1, at + 20);
    });
    return { kind: 30, payload };
  },
  /** The track's arrangement: placements {id, clip, start, length} of MIDI clips, in ticks. */
  setTrackPlacements(track, placements) {
    const payload = Buffer.alloc(16 + 33 * placements.length);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt32LE(placements.length, 8);
    payload.writeUInt32LE(placements.length, 12);
    placements.forEach((placement, i) => {
      const at = 16 + 33 * i;
      payload.writeUInt32LE(placement.id, at);
      payload.writeUInt32LE(placement.clip, at + 4);
      payload.writeBigInt64LE(BigInt(placement.start), at + 8);
      payload.writeBigInt64LE(BigInt(placement.length), at + 25);
    });
    return { kind: 50, payload };
  },
  /** Take recording on or off, with the offset added to the output latency. */
  setRecording(on, offsetUs = 0) {
    const payload = Buffer.alloc(5);
    payload.writeUInt8(on ? 1 : 0, 0);
    payload.writeInt32LE(offsetUs, 1);
    return { kind: 84, payload };
  },
  noteOn(track, note, velocity) {
    const payload = Buffer.alloc(6);
    payload.writeUInt32LE(track, 0);
    payload.writeUInt8(note, 4);
    payload.writeUInt8(velocity, 5);
    return { kind: 90, payload };
  },
};

/** One batch of frames under `epoch`; a reset carries its own epoch. */
export function frames(epoch, messages) {
  const parts = messages.map((message, index) => {
    const padded = Math.ceil((16 + message.payload.length) / 4) * 4;
    const frame = Buffer.alloc(padded);
    frame.writeUInt8(1, 0);
    frame.writeUInt16LE(message.kind, 2);
    frame.writeUInt16LE(message.epoch ?? epoch, 4);
    frame.writeUInt32LE(message.payload.length, 8);
    frame.writeUInt32LE(index, 12);
    message.payload.copy(frame, 16);
    return frame;
  });
  return Buffer.concat(parts);
}

/** The header of a status report and its meaningful length. */
export function readStatus(bytes) {
  const word = (i) => bytes.readUInt32LE(4 * i);
  const state = word(0);
  const tracks = Math.min(word(10), 4096);
  const length =
    132 + 20 * tracks + 16 * Math.min(word(11), 2 * tracks) + 32 * Math.min(word(12), 256) +
    12 * Math.min(word(25), 128) + 396 * Math.min(word(27), 4);
  return {
    format: state & 0xff,
    transport: (state >> 8) & 0xff,
    epoch: state >>> 16,
    sequence: word(1),
    tick: bytes.readBigInt64LE(8),
    framePosition: bytes.readBigUInt64LE(16),
    trackMeters: word(10),
    voices: word(13),
    liveEventsDropped: word(7),
    take: { number: word(14), written: word(15), lost: word(16), active: word(17) !== 0 },
    recordedNotes: recordedNotes(bytes, word),
    samplePosition: bytes.readBigUInt64LE(92),
    meaningfulBytes: length,
  };
}

/** The take's notes that a report carries, each with its index in the take. */
function recordedNotes(bytes, word) {
  const tracks = Math.min(word(10), 4096);
  const count = Math.min(word(12), 256);
  const first = 132 + 20 * tracks + 16 * Math.min(word(11), 2 * tracks);
  const notes = [];
  for (let i = 0; i < count; i++) {
    const at = first + 32 * i;
    if (at + 32 > bytes.length) break;
    const packed = bytes.readUInt32LE(at + 24);
    notes.push({
      index: word(15) - count + i,
      track: bytes.readUInt32LE(at),
      startTick: bytes.readBigInt64LE(at + 8),
      length: bytes.readBigInt64LE(at + 16),
      pitch: packed & 0xff,
      velocity: (packed >> 8) & 0xff,
    });
  }
  return notes;
}
