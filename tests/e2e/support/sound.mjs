// A private sound server with one null sink, and recordings of what plays on it, for tests that
// listen to the helper. Needs pulseaudio and its utilities (parec, pactl).

import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { Process, temporaryFolder, waitFor } from "./program.mjs";

const run = promisify(execFile);

export class SoundServer {
  folder = temporaryFolder();
  socket = path.join(this.folder, "pulse.sock");
  /** What a client of this server needs in its environment. */
  env = { XDG_RUNTIME_DIR: this.folder, PULSE_SERVER: `unix:${this.socket}` };

  static async start({ rate = 48000 } = {}) {
    const server = new SoundServer();
    server.daemon = new Process(
      "pulseaudio",
      [
        "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
        "-L", `module-native-protocol-unix auth-anonymous=1 socket=${server.socket}`,
      ],
      { env: { ...process.env, ...server.env, HOME: server.folder } },
    );
    await waitFor("the sound server", () => fs.existsSync(server.socket), 10_000);
    await server.addSink(rate);
    return server;
  }

  async pactl(...args) {
    const { stdout } = await run("pactl", args, { env: { ...process.env, ...this.env } });
    return stdout.trim();
  }

  /** The sink "out", which becomes the default output. */
  async addSink(rate) {
    this.sinkModule = await this.pactl(
      "load-module", "module-null-sink", "sink_name=out", "format=float32le", `rate=${rate}`,
      "channels=2", "norewinds=1",
    );
    this.rate = rate;
  }

  /** The output device goes away, as when headphones are pulled out. */
  async removeSink() {
    await this.pactl("unload-module", this.sinkModule);
  }

  /** Starts recording the sink at its own rate; stop() gives the stereo frames. */
  record() {
    const file = path.join(this.folder, `heard-${Date.now()}.f32`);
    const out = fs.openSync(file, "w");
    const recorder = new Process(
      "parec",
      ["-d", "out.monitor", "--format=float32le", `--rate=${this.rate}`, "--channels=2",
        "--latency-msec=20", "--raw"],
      { env: { ...process.env, ...this.env }, stdio: ["ignore", out, "pipe"] },
    );
    const rate = this.rate;
    return {
      rate,
      async stop() {
        await recorder.stop();
        fs.closeSync(out);
        const bytes = fs.readFileSync(file);
        const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
        return { rate, left: samples.filter((_, i) => i % 2 === 0), right: samples.filter((_, i) => i % 2 === 1) };
      },
    };
  }

  async stop() {
    await this.daemon.stop();
  }
}

/**
 * Where a steady sine of `frequency` sounds in `samples`, and how many samples break it: each
 * sample of a sine is 2 cos(w) times the one before, less the one before that.
 */
export function sineRun(samples, rate, frequency, tolerance = 1e-3) {
  const first = samples.findIndex((v) => Math.abs(v) > 1e-6);
  if (first < 0) return { frames: 0, breaks: 0 };
  let last = samples.length - 1;
  while (Math.abs(samples[last]) <= 1e-6) last--;
  const c = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let breaks = 0;
  for (let i = first + 2; i < last - 1; i++) {
    if (Math.abs(samples[i + 1] + samples[i - 1] - c * samples[i]) > tolerance) breaks++;
  }
  return { frames: last - first, breaks };
}
