// Starts a build of the desktop program without a window and connects to its page session as
// the page does: the launch address gives the page's cookie, the host's two sockets carry the
// connect sequence. Shared by the tests that run against the program.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { WebSocket } from "ws";

import { type ServerConnection, connectOverTransport } from "../../src/app/connect";
import { MessageTransportAsync, type WebSocketLike, webSocketChannel } from "../../src/rpc/transport";

export const sourceRoot = fileURLToPath(new URL("../../../..", import.meta.url));

function launch(address: string): Promise<string> {
  return new Promise((resolve, reject) => {
    get(address, (res) => {
      res.resume();
      const set = res.headers["set-cookie"]?.[0];
      if (res.statusCode !== 303 || !set) reject(new Error(`launch answered ${res.statusCode}`));
      else resolve(set.split(";")[0]!);
    }).on("error", reject);
  });
}

export class ProgramHost {
  private child: ChildProcess | null = null;
  private work = "";
  origin = "";
  cookie = "";

  constructor(readonly program: string) {}

  async start(): Promise<void> {
    this.work = mkdtempSync(join(tmpdir(), "tavrelo-page-"));
    const child = spawn(this.program, ["--no-window", `-workdir=${this.work}/`], { stdio: ["ignore", "pipe", "inherit"] });
    this.child = child;
    const lines = createInterface({ input: child.stdout! });
    const address = await new Promise<string>((resolve, reject) => {
      lines.on("line", (l) => {
        const m = /^Tavrelo Vessa: (\S+)/.exec(l);
        if (m) resolve(m[1]!);
      });
      child.once("exit", (code) => reject(new Error(`the program ended (${code})`)));
    });
    this.origin = new URL(address).origin;
    this.cookie = await launch(address);
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    if (this.work) rmSync(this.work, { recursive: true, force: true });
  }

  private openSocket(path: string): Promise<WebSocket> {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`${this.origin.replace("http", "ws")}${path}`, { headers: { Cookie: this.cookie, Origin: this.origin } });
      ws.binaryType = "arraybuffer";
      ws.once("open", () => resolve(ws));
      ws.once("error", reject);
    });
  }

  async connect(): Promise<ServerConnection> {
    const main = await this.openSocket("/ws/socket");
    const note = await this.openSocket("/ws/notify");
    const transport = new MessageTransportAsync(
      webSocketChannel(main as unknown as WebSocketLike),
      webSocketChannel(note as unknown as WebSocketLike),
    );
    return connectOverTransport(transport, 300000);
  }
}
